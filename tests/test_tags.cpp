// The reader's tag values, from ID3v2 tags of each version and encoding, ID3v1 and APEv2, built
// here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aulo.h"
#include "conformance.h"
#include "tags.h"
#include "tool_fixtures.h"

namespace {

using aulo_test::Bytes;

// The value of key, "" when there is none.
std::string value(const aulo::Tags &tags, const char *key) {
  // A null from get() becomes "", so a missing key and an empty value look alike here; a check
  // that must tell them apart goes through given().
  const char *v = tags.get(key);
  return v ? v : "";
}

// The value of key, "(none)" when there is none: an empty value is told from no value.
std::string given(const char *v) {
  if (!v) return "(none)";
  // The quotes keep a stored text "(none)" distinct from the bare (none) that stands for null, and
  // show an empty value as a pair of quotes.
  std::string quoted = "\"";
  quoted.append(v).push_back('"');
  return quoted;
}

// The bytes carry no terminator; a test that wants one adds it itself.
Bytes chars(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Strings with a zero byte between each two.
Bytes strings(std::initializer_list<const char *> list) {
  // A non-empty b stands for "not the first string", so the list must begin with a non-empty one.
  // No zero follows the last string.
  Bytes b;
  for (const char *s : list) {
    if (!b.empty()) b.push_back(0);
    aulo_test::append(b, chars(s));
  }
  return b;
}

// A frame of a version 2.2 (3-letter id, 3-byte size), 2.3 (4-byte size) or 2.4 (syncsafe
// size) tag.
Bytes frame(unsigned version, const char *id, const Bytes &content, uint16_t flags = 0) {
  // The id must hold at least three letters for version 2 and four for the others, since that many
  // are copied without a length check.
  Bytes f(id, id + (version == 2 ? 3 : 4));
  const size_t n = content.size();
  if (version == 2) {
    // Three whole bytes, high byte first: 300 is written 00 01 2c. Version 2.2 frames have no flag
    // bytes, so flags is ignored here.
    for (int i = 2; i >= 0; --i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else {
    // Version 2.4 puts seven bits in each size byte, 2.3 eight: 300 is 00 00 02 2c in 2.4 (2 x 128
    // + 44) and 00 00 01 2c in 2.3. Sizes up to 127 look the same in both, so only longer frames
    // show a mix-up.
    const unsigned shift = version == 4 ? 7 : 8;
    for (int i = 3; i >= 0; --i)
      f.push_back(static_cast<uint8_t>(n >> (shift * i) & (version == 4 ? 0x7f : 0xff)));
    f.push_back(static_cast<uint8_t>(flags >> 8));
    f.push_back(static_cast<uint8_t>(flags));
  }
  aulo_test::append(f, content);
  return f;
}

// Wraps frames in a ten-byte header and 20 bytes of zero padding. The tag's size is syncsafe in
// every version, even where the frame sizes are not, and leaves out the header itself.
Bytes tag(unsigned version, const Bytes &frames, uint8_t flags = 0) {
  const size_t n = frames.size() + 20;  // with padding
  Bytes t = {'I', 'D', '3', static_cast<uint8_t>(version), 0, flags,
             static_cast<uint8_t>(n >> 21 & 0x7f), static_cast<uint8_t>(n >> 14 & 0x7f),
             static_cast<uint8_t>(n >> 7 & 0x7f), static_cast<uint8_t>(n & 0x7f)};
  aulo_test::append(t, frames);
  t.resize(t.size() + 20, 0);
  return t;
}

// An ID3v2.4 tag with a footer and no padding, as it is appended at the end of a file.
Bytes tag_with_footer(const Bytes &frames) {
  // The size counts the frames alone, neither the header nor the footer; flag 0x10 announces the
  // footer.
  const size_t n = frames.size();
  Bytes head = {'I', 'D', '3', 4, 0, 0x10, static_cast<uint8_t>(n >> 21 & 0x7f),
                static_cast<uint8_t>(n >> 14 & 0x7f), static_cast<uint8_t>(n >> 7 & 0x7f),
                static_cast<uint8_t>(n & 0x7f)};
  Bytes t = head;
  aulo_test::append(t, frames);
  // The footer repeats the header with its id reversed, so head may only be changed once t has its
  // copy.
  head[0] = '3', head[1] = 'D', head[2] = 'I';
  aulo_test::append(t, head);
  return t;
}

// An APEv2 tag with a header and one text item.
Bytes ape_item(const std::string &key, const std::string &value) {
  Bytes items;
  // An item is the value's length, its flags, the key, a zero byte and the value. The length
  // covers the value alone, and the value has no terminator.
  aulo_test::append_le32(items, static_cast<uint32_t>(value.size()));
  aulo_test::append_le32(items, 0);
  aulo_test::append(items, chars(key));
  items.push_back(0);
  aulo_test::append(items, chars(value));
  // Builds the 32 bytes used at both ends of the tag. It reads items by reference, so it may only
  // be called once the item is complete. The size counts the items and the footer but not the
  // header, hence the 32 added; the resize fills the eight reserved bytes with zeros.
  auto head = [&](uint32_t flags) {
    Bytes h = chars("APETAGEX");
    aulo_test::append_le32(h, 2000);
    aulo_test::append_le32(h, static_cast<uint32_t>(items.size() + 32));
    aulo_test::append_le32(h, 1);
    aulo_test::append_le32(h, flags);
    h.resize(32, 0);
    return h;
  };
  // Bit 31 says that the tag has a header and bit 29 that this block is the header; the footer
  // below sets bit 31 only.
  Bytes t = head(0xa0000000u);
  aulo_test::append(t, items);
  aulo_test::append(t, head(0x80000000u));
  return t;
}

// Puts the encoding byte before the text: 0 is Latin-1, 1 UTF-16 with a byte order mark, 2 UTF-16
// big-endian without a mark, 3 UTF-8. The bytes must already be in that encoding, as nothing is
// converted. Empty bytes give a frame of one byte.
Bytes text(uint8_t encoding, const Bytes &bytes) {
  Bytes t = {encoding};
  aulo_test::append(t, bytes);
  return t;
}

// Each case reads one built tag into a new store and compares five keys. A key without a frame is
// expected as "", which value() also gives for a missing one.
TEST(Tags, Id3v2TextOfEveryVersionAndEncodingIsUtf8) {
  const Bytes latin1_e = {'C', 'a', 'f', 0xe9};                         // Café in Latin-1
  // The mark ff fe announces little-endian units; the last two zeros are a terminator, which must
  // not reach the value.
  const Bytes utf16le = {0xff, 0xfe, 'C', 0, 'a', 0, 'f', 0, 0xe9, 0, 0, 0};
  const Bytes utf16be = {0, 'C', 0, 'a', 0, 'f', 0, 0xe9};
  // 0x1d11e less 0x10000 is 0xd11e; its high ten bits give d834 and its low ten dd1e. The pair
  // must come out as one four-byte UTF-8 character, not as two of three bytes.
  const Bytes clef = {0xff, 0xfe, 0x34, 0xd8, 0x1e, 0xdd};            // U+1D11E as a pair
  const Bytes utf8 = {'C', 'a', 'f', 0xc3, 0xa9, 0};  // a terminator ends no value
  Bytes v23;
  aulo_test::append(v23, frame(3, "TIT2", text(1, utf16le)));
  aulo_test::append(v23, frame(3, "TPE1", text(0, latin1_e)));
  // The picture must be stepped over by its size to reach the frames after it. Its 300 is 01 2c;
  // read as seven-bit digits it would be 172 and the reading would go on inside the picture.
  aulo_test::append(v23, frame(3, "APIC", Bytes(300, 0xff)));
  aulo_test::append(v23, frame(3, "TALB", text(0, {'A', 'l', 'b', ' ', ' '})));
  aulo_test::append(v23, frame(3, "TYER", text(0, {'1', '9', '9', '9'})));
  aulo_test::append(v23, frame(3, "TRCK", text(0, {'3', '/', '9'})));
  Bytes v24;
  aulo_test::append(v24, frame(4, "TIT2", text(3, utf8)));
  aulo_test::append(v24, frame(4, "TPE1", text(2, utf16be)));
  aulo_test::append(v24, frame(4, "TALB", text(1, clef)));
  aulo_test::append(v24, frame(4, "TDRC", text(3, {'2', '0', '2', '4'})));
  Bytes v22;
  aulo_test::append(v22, frame(2, "TT2", text(0, {'O', 'l', 'd'})));
  aulo_test::append(v22, frame(2, "TP1", text(0, {'B', 'y'})));
  // Sizes of 2.2 frames are whole bytes, not syncsafe: a title of 300 letters.
  const std::string long_title(300, 'a');
  // With its encoding byte the content is 301 bytes, 00 01 2d. Read as syncsafe that would be 173,
  // so the three frames after it are found only if the size is read as whole bytes.
  Bytes v22_long = frame(2, "TT2", text(0, Bytes(long_title.begin(), long_title.end())));
  aulo_test::append(v22_long, frame(2, "TAL", text(0, {'L', 'p'})));
  aulo_test::append(v22_long, frame(2, "TYE", text(0, {'1', '9', '8', '8'})));
  aulo_test::append(v22_long, frame(2, "TRK", text(0, {'4'})));
  // An extended header (its size counts the six bytes after it in 2.3) before the frames.
  Bytes extended = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  // The extended header is four bytes of size and the six it counts, so the first frame starts ten
  // bytes in. Flag 0x40 in the tag header announces it.
  aulo_test::append(extended, frame(3, "TIT2", text(0, {'E', 'x'})));
  // Unsynchronisation takes out the 00 after an FF only: FF then another byte stays.
  const Bytes unsync = frame(3, "TIT2", text(0, {0xff, 0x00, 'y', 0xff, 'z'}));
  // Plain pointers: long_title must outlive the cases that point into it.
  struct Expected {
    const char *title, *artist, *album, *year, *track;
  };
  struct Case {
    const char *what;
    Bytes tag;
    Expected expected;
  } cases[] = {
      {"2.3: UTF-16 with mark, Latin-1, a picture between, blanks cut", tag(3, v23),
       {"Caf\xc3\xa9", "Caf\xc3\xa9", "Alb", "1999", "3/9"}},
      {"2.4: UTF-8, UTF-16BE, a surrogate pair", tag(4, v24),
       {"Caf\xc3\xa9", "Caf\xc3\xa9", "\xf0\x9d\x84\x9e", "2024", ""}},
      {"2.2: three-letter ids", tag(2, v22), {"Old", "By", "", "", ""}},
      {"2.2: a frame over 127 bytes, TAL, TYE and TRK", tag(2, v22_long),
       {long_title.c_str(), "", "Lp", "1988", "4"}},
      {"2.3: an extended header", tag(3, extended, 0x40), {"Ex", "", "", "", ""}},
      {"2.3, unsynchronised: FF then a byte other than 00", tag(3, unsync, 0x80),
       {"\xc3\xbfy\xc3\xbfz", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    // A new store for each case, because values already held would win over later ones.
    aulo::Tags tags;
    aulo::read_id3v2(c.tag.data(), c.tag.size(), tags);
    EXPECT_EQ(value(tags, "title"), c.expected.title) << c.what;
    EXPECT_EQ(value(tags, "artist"), c.expected.artist) << c.what;
    EXPECT_EQ(value(tags, "album"), c.expected.album) << c.what;
    EXPECT_EQ(value(tags, "year"), c.expected.year) << c.what;
    EXPECT_EQ(value(tags, "track"), c.expected.track) << c.what;
  }
}

TEST(Tags, DamagedOrCutTagsGiveWhatTheyHold) {
  Bytes frames = frame(3, "TIT2", text(0, {'O', 'k'}));
  aulo_test::append(frames, frame(3, "TPE1", text(0, {'C', 'u', 't', 't', 'i', 'n', 'g'})));
  const Bytes whole = tag(3, frames);
  aulo::Tags tags;
  // The 30 bytes given are the tag header (10), the whole first frame (13) and 7 bytes of the
  // second frame's header, while the tag header still claims 51 after itself. The reader has to
  // stop at the size it is given, not at the one claimed.
  aulo::read_id3v2(whole.data(), 10 + 12 + 8, tags);  // the second frame is cut
  EXPECT_EQ(value(tags, "title"), "Ok");
  EXPECT_EQ(value(tags, "artist"), "");

  // A frame size beyond the tag ends the reading, also when it passes the tag's end by less
  // than a frame header (the tag given in a block of its own size, for the sanitizers).
  for (const uint8_t claimed : {200, 3 + 5}) {
    Bytes lying = frame(3, "TIT2", text(0, {'X', 'Y', 'Z'}));
    // Byte 7 is the lowest byte of the frame size. The frame really holds 4 bytes; a claim of 8
    // ends 4 bytes past the tag, a claim of 200 far past it.
    lying[7] = claimed;
    // No padding follows, so the tag ends exactly with the frame; its 14 bytes fit in one syncsafe
    // digit.
    Bytes bad = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(lying.size())};
    aulo_test::append(bad, lying);
    // A heap block of the exact size lets a sanitizer catch a read of even one byte past the tag;
    // a vector's spare capacity could hide it.
    auto *exact = static_cast<unsigned char *>(std::malloc(bad.size()));
    std::memcpy(exact, bad.data(), bad.size());
    aulo::Tags none;
    aulo::read_id3v2(exact, bad.size(), none);
    std::free(exact);
    // get() is asked directly because value() would also pass an empty title.
    EXPECT_EQ(none.get("title"), nullptr) << "a frame of " << int{claimed} << " bytes";
  }

  Bytes unsync_frames = frame(3, "TIT2", text(0, {0xff, 0x00, 'y'}));
  unsync_frames[7] = 4;  // the size before the 00 was inserted is 4 bytes after the removal
  aulo::Tags unsync;
  const Bytes u = tag(3, unsync_frames, 0x80);
  aulo::read_id3v2(u.data(), u.size(), unsync);
  EXPECT_EQ(value(unsync, "title"), "\xc3\xbfy");
}

TEST(Tags, LongTextIsKeptWhole) {
  Bytes utf16 = {0xff, 0xfe};
  for (unsigned i = 0; i < 200; ++i) utf16.insert(utf16.end(), {0xe9, 0});  // 2 bytes in UTF-8
  Bytes utf8;
  for (unsigned i = 0; i < 200; ++i) utf8.insert(utf8.end(), {0xe2, 0x82, 0xac});  // the euro
  struct Case {
    const char *what;
    Bytes tag;
    // Bytes of UTF-8, not characters: 200 letters of 2 bytes make 400, and 200 euro signs of 3
    // bytes make 600.
    size_t length;
  } cases[] = {{"UTF-16", tag(3, frame(3, "TIT2", text(1, utf16))), 400},
               {"UTF-8", tag(4, frame(4, "TIT2", text(3, utf8))), 600}};
  for (const Case &c : cases) {
    aulo::Tags tags;
    aulo::read_id3v2(c.tag.data(), c.tag.size(), tags);
    EXPECT_EQ(value(tags, "title").size(), c.length) << c.what;
  }
}

TEST(Tags, Id3v1GivesItsFields) {
  const Bytes v1 = aulo_test::id3v1_tag("Title", "Artist", "Album", "1987", 7);
  aulo::Tags tags;
  // No size is passed, so the buffer must hold the whole 128-byte record.
  aulo::read_id3v1(v1.data(), tags);
  EXPECT_EQ(value(tags, "title"), "Title");
  EXPECT_EQ(value(tags, "artist"), "Artist");
  EXPECT_EQ(value(tags, "album"), "Album");
  EXPECT_EQ(value(tags, "year"), "1987");
  EXPECT_EQ(value(tags, "track"), "7");
}

// Tags read one after another into one store, in the order given: the first to give a key wins,
// but ID3v1's copies, cut to 30 bytes, only fill keys that no other tag gives, and a frame of no
// text yields to any text.
TEST(Tags, WhichTagsValueWins) {
  // The text has 38 characters; its first 30 end in "Byt", which is the cut title below.
  const std::string whole = "A Title Longer Than Thirty Bytes Whole";
  const Bytes v1 = aulo_test::id3v1_tag(whole.substr(0, 30).c_str(), "Artist", "", "1987", 7);
  const char *cut = "A Title Longer Than Thirty Byt";
  const Bytes v2 = tag(3, frame(3, "TIT2", text(0, chars("Front"))));
  const Bytes v2_empty = tag(3, frame(3, "TIT2", text(0, {})));
  const Bytes ape = ape_item("Title", whole);
  struct Read {
    const char *name;
    // Points at the tags above, which lets the check for ID3v1 below compare addresses.
    const Bytes *bytes;
  };
  struct Case {
    const char *what;
    std::vector<Read> reads;
    const char *title;
  } cases[] = {
      {"ID3v2, then ID3v1", {{"ID3v2", &v2}, {"ID3v1", &v1}}, "Front"},
      {"ID3v2, then APEv2", {{"ID3v2", &v2}, {"APEv2", &ape}}, "Front"},
      {"ID3v1, then APEv2 (the end, read back)", {{"ID3v1", &v1}, {"APEv2", &ape}}, whole.c_str()},
      {"APEv2, then ID3v1", {{"APEv2", &ape}, {"ID3v1", &v1}}, whole.c_str()},
      {"an empty title, then ID3v1", {{"ID3v2", &v2_empty}, {"ID3v1", &v1}}, cut},
      {"ID3v1, then an empty title", {{"ID3v1", &v1}, {"ID3v2", &v2_empty}}, cut},
      {"an empty title alone", {{"ID3v2", &v2_empty}}, ""},
  };
  for (const Case &c : cases) {
    aulo::Tags tags;
    for (const Read &read : c.reads)
      aulo::read_tag(read.name, read.bytes->data(), read.bytes->size(), tags);
    // given() matters for the last case: an empty title that nothing replaces must stay as an
    // empty value, not vanish.
    EXPECT_EQ(given(tags.get("title")), given(c.title)) << c.what;
    const bool v1_read = std::any_of(c.reads.begin(), c.reads.end(),
                                     [&](const Read &read) { return read.bytes == &v1; });
    // Only the ID3v1 tag carries an artist, so it must appear whenever that tag was read, even
    // where its title lost to another tag.
    EXPECT_EQ(value(tags, "artist"), v1_read ? "Artist" : "") << c.what << ": ID3v1 fills the rest";
  }
}

// The tags that end a file are read at open, whatever their order, and none is taken for audio.
TEST(Tags, EndTagsOfAFileAreReadAtOpen) {
  const Bytes audio = aulo_test::read_file(AULO_READER_DATA_DIR "/layer2.mp2");
  ASSERT_FALSE(audio.empty());
  const std::string whole = "A Title Longer Than Thirty Bytes Whole";
  const Bytes v1 = aulo_test::id3v1_tag(whole.substr(0, 30).c_str(), "Artist", "", "1987", 7);
  const Bytes ape = ape_item("Title", whole);
  const Bytes v24 = tag_with_footer(frame(4, "TIT2", text(3, chars("Appended"))));
  struct Case {
    const char *what;
    std::vector<const Bytes *> tags;
    const char *title, *artist;
  } cases[] = {
      {"APEv2, then ID3v1", {&ape, &v1}, whole.c_str(), "Artist"},
      {"ID3v2.4 with a footer", {&v24}, "Appended", "(none)"},
      {"ID3v2.4 with a footer, then ID3v1", {&v24, &v1}, "Appended", "Artist"},
      {"ID3v1, then ID3v2.4 with a footer", {&v1, &v24}, "Appended", "Artist"},
  };
  // The same audio without tags gives the length that each tagged copy must match.
  aulo_reader *plain = aulo_reader_open_memory(audio.data(), audio.size(), 0, nullptr);
  ASSERT_NE(plain, nullptr);
  const int64_t length = aulo_reader_length(plain);
  aulo_reader_close(plain);
  for (const Case &c : cases) {
    // The tags are appended in the order listed, so the last one ends the file and the one before
    // it is found only by stepping back over it.
    Bytes bytes = audio;
    for (const Bytes *t : c.tags) aulo_test::append(bytes, *t);
    aulo_reader *r = aulo_reader_open_memory(bytes.data(), bytes.size(), 0, nullptr);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(given(aulo_reader_tag(r, "title")), given(c.title)) << c.what;
    const char *artist = aulo_reader_tag(r, "artist");
    // The expected artist is written without quotes, so null is mapped to (none) here instead of
    // through given().
    EXPECT_EQ(artist ? artist : "(none)", std::string(c.artist)) << c.what;
    EXPECT_EQ(aulo_reader_length(r), length) << c.what << ": a tag taken for audio";
    aulo_reader_close(r);
  }
}

// What a frame's bytes give under a key; "(none)" is no value at all.
TEST(Tags, FramesGiveTheirValues) {
  // The language is three letters with no zero after it, so "eng" runs straight into the
  // description iTunNORM; the zero ends the description and the text follows.
  const Bytes itunes = text(0, strings({"engiTunNORM", " 0000031C 00000336"}));
  const Bytes plain = text(0, strings({"eng", "Plain"}));
  auto v24 = [](const char *id, const Bytes &content) { return tag(4, frame(4, id, content)); };
  auto v23 = [](const char *id, const Bytes &content) { return tag(3, frame(3, id, content)); };
  // The described comment comes first, so taking the first COMM frame as the plain comment would
  // fail.
  Bytes comments = frame(3, "COMM", itunes);
  aulo_test::append(comments, frame(3, "COMM", plain));
  // The two values have opposite byte orders, so the mark must be read anew for each; keeping the
  // first order would turn 00 42 into U+4200 instead of B.
  const Bytes two = {0xff, 0xfe, 'A', 0, 0, 0, 0xfe, 0xff, 0, 'B'};  // UTF-16, a mark each
  struct Case {
    const char *what;
    Bytes tag;
    // The expected text includes the quotes that given() adds.
    const char *key, *expected;
  } cases[] = {
      {"the plain comment, not one with a description", tag(3, comments), "comment", "\"Plain\""},
      {"a comment with a description under its own key", tag(3, comments), "COMM:iTunNORM",
       "\" 0000031C 00000336\""},
      {"(RX) is Remix", v23("TCON", text(0, chars("(RX)"))), "genre", "\"Remix\""},
      {"(CR) is Cover", v23("TCON", text(0, chars("(CR)"))), "genre", "\"Cover\""},
      {"2.4's RX is Remix", v24("TCON", text(3, chars("RX"))), "genre", "\"Remix\""},
      {"(13)Text is Text", v23("TCON", text(0, chars("(13)Text"))), "genre", "\"Text\""},
      {"2.4's genres, each by name", v24("TCON", text(3, strings({"17", "CR"}))),
       "genre", "\"Rock; Cover\""},
      {"a time stamp's year", v24("TDRC", text(3, chars("2001-05-06T10:00"))), "year", "\"2001\""},
      {"a time stamp whole as the date", v24("TDRC", text(3, chars("2001-05-06T10:00"))), "date",
       "\"2001-05-06T10:00\""},
      {"2.4's values joined", v24("TPE1", text(3, strings({"A", "B"}))), "artist",
       "\"A; B\""},
      {"2.4's UTF-16 values joined", v24("TPE1", text(1, two)), "artist", "\"A; B\""},
      {"2.4's user text values joined",
       v24("TXXX", text(3, strings({"K", "x", "y"}))), "TXXX:K",
       "\"x; y\""},
      {"2.3 holds one value", v23("TPE1", text(0, strings({"A", "B"}))), "artist",
       "\"A\""},
      {"a frame of its encoding alone is empty", v23("TPE1", text(0, {})), "artist", "\"\""},
      {"so in 2.4", v24("TIT2", text(3, {})), "title", "\"\""},
      {"no frame, no value", v23("TPE1", text(0, {})), "title", "(none)"},
  };
  for (const Case &c : cases) {
    aulo::Tags tags;
    aulo::read_id3v2(c.tag.data(), c.tag.size(), tags);
    EXPECT_EQ(given(tags.get(c.key)), c.expected) << c.what;
  }
}

TEST(Tags, GenresCommentsUserTextAndPictures) {
  Bytes frames = frame(3, "TCON", text(0, {'(', '1', '7', ')'}));
  aulo_test::append(frames, frame(3, "TXXX", text(0, {'K', 'e', 'y', 0, 'V', 'a', 'l'})));
  // The zero straight after the language is an empty description, which makes this the plain
  // comment.
  aulo_test::append(frames, frame(3, "COMM", text(0, {'e', 'n', 'g', 0, 'H', 'i'})));
  // In order: encoding, MIME type and its zero, picture type 3, description "d" and its zero, then
  // the three bytes of image data.
  aulo_test::append(frames, frame(3, "APIC", text(0, {'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g',
                                                      0, 3, 'd', 0, 1, 2, 3})));
  const Bytes t = tag(3, frames);
  aulo::Tags tags;
  aulo::read_id3v2(t.data(), t.size(), tags);
  EXPECT_EQ(value(tags, "genre"), "Rock");
  EXPECT_EQ(value(tags, "TXXX:Key"), "Val");
  EXPECT_EQ(value(tags, "comment"), "Hi");
  int type = 0;
  const char *mime = nullptr;
  const unsigned char *data = nullptr;
  size_t size = 0;
  // An assertion rather than an expectation, since the checks below read through mime and data,
  // which start null.
  ASSERT_TRUE(tags.picture(type, mime, data, size));
  EXPECT_EQ(type, 3);
  EXPECT_STREQ(mime, "image/png");
  EXPECT_EQ(Bytes(data, data + size), (Bytes{1, 2, 3}));
  EXPECT_STREQ(aulo::genre_name(0), "Blues");
  EXPECT_STREQ(aulo::genre_name(79), "Hard Rock");
  EXPECT_STREQ(aulo::genre_name(147), "Synthpop");
  // 147 is the last genre with a name; the next number must give null, not a read past the names.
  EXPECT_EQ(aulo::genre_name(148), nullptr);
}

}  // namespace
