// The input scanner of aulo-decode over streams built here: frames from the Layer I writer,
// with tags, junk, cuts and other containers around and between them. The scanner is driven
// as the tool's reader drives it, through windows of two sizes that must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "scan.h"
#include "layer1_writer.h"
#include "tool_fixtures.h"

namespace {

using aulo_test::append;
using aulo_test::Bytes;

// `count` frames of a steady tone, 44100 Hz (rate index 0) or 48000 Hz (1), 416 or 384 bytes.
Bytes frames(unsigned count, unsigned rate_index = 0, bool mono = false) {
  aulo_test::Layer1Format format;
  format.mode = mono ? AULO_MODE_SINGLE_CHANNEL : AULO_MODE_STEREO;
  format.samplerate_index = rate_index;
  format.bitrate_index = 12;
  aulo_test::Layer1Samples samples{};
  for (unsigned ch = 0; ch < format.channels(); ++ch)
    for (unsigned s = 0; s < 12; ++s) samples[ch][s][1] = s % 2 ? 0.4 : -0.4;
  const Bytes frame =
      aulo_test::write_layer1_frame(format, aulo_test::quantise_layer1(format, samples));
  Bytes out;
  for (unsigned i = 0; i < count; ++i) append(out, frame);
  return out;
}

// The kind a container error names ("Ogg"), with a colon; "" for no error.
std::string container_name(int error) {
  if (!error) return "";
  const std::string text = aulo_errorstr(error);  // "a NAME file, not MPEG audio", or "an"
  const size_t name = text.find(' ') + 1;
  return text.substr(name, text.find(" file, not") - name) + ":";
}

// The items of `input` as "kind:length" words, runs of like frames as "frame:length*count"
// and with their rate when it is not 44100 Hz; junk split by the window is joined.
std::string scan(const Bytes &input, size_t window) {
  aulo::Scanner scanner;
  std::vector<std::string> words;
  std::string last_frame;
  unsigned run = 0;
  size_t junk = 0;
  auto flush = [&] {
    if (run) words.push_back(last_frame + (run > 1 ? "*" + std::to_string(run) : ""));
    if (junk) words.push_back("junk:" + std::to_string(junk));
    run = 0;
    junk = 0;
  };
  size_t pos = 0;
  for (unsigned guard = 0; guard < 100000; ++guard) {
    const size_t n = std::min(window, input.size() - pos);
    const bool at_end = pos + n == input.size();
    Bytes buffer(input.begin() + static_cast<long>(pos),
                 input.begin() + static_cast<long>(pos + n));
    buffer.resize(n + AULO_BUFFER_GUARD, 0);
    const aulo::Item item = scanner.next(buffer.data(), n, at_end);
    if (item.kind == aulo::Found::end) break;
    if (item.kind == aulo::Found::more) {
      EXPECT_EQ(n, window) << "more asked for with room in the window";
      if (run) flush();
      junk += item.length ? item.length : 1;  // as the tool does with a full window
      pos += item.length ? item.length : 1;
      continue;
    }
    std::string word;
    switch (item.kind) {
      case aulo::Found::frame:
        word = "frame:" + std::to_string(item.length);
        if (item.header.samplerate != 44100) word += "@" + std::to_string(item.header.samplerate);
        if (item.header.mode == AULO_MODE_SINGLE_CHANNEL) word += "/mono";
        if (junk || word != last_frame) flush();
        last_frame = word;
        ++run;
        break;
      case aulo::Found::junk:
        if (run) flush();
        junk += item.length;
        break;
      default:
        flush();
        word = item.kind == aulo::Found::tag         ? "tag:"
               : item.kind == aulo::Found::truncated ? "truncated:"
                                                     : "container:";
        words.push_back(word + (item.name ? std::string(item.name) + ":" : "") +
                        container_name(item.error) + std::to_string(item.length));
        break;
    }
    if (item.kind == aulo::Found::container) {  // the tool stops there
      pos = input.size();
      break;
    }
    EXPECT_GT(item.length, 0u);
    // A tag that claims more than is left ends the input (the reader reads on and finds none).
    if (item.length >= input.size() - pos) {
      pos = input.size();
      break;
    }
    pos += static_cast<size_t>(item.length);
  }
  flush();
  EXPECT_EQ(pos, input.size()) << "the items do not reach the end";
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct Case {
  const char *what;
  Bytes input;
  std::string items;
};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) append(out, p);
  return out;
}

// A RIFF/WAVE file holding MPEG audio, with a chunk of `list` bytes before its data.
Bytes wave_with_list(size_t list, const Bytes &mpeg) {
  Bytes b = {'R', 'I', 'F', 'F'};
  aulo_test::append_le32(b, static_cast<uint32_t>(4 + 24 + 8 + list + 8 + mpeg.size()));
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  aulo_test::append_le32(b, 16);
  b.insert(b.end(), {0x55, 0, 2, 0, 0x44, 0xac, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0});
  for (char c : std::string("LIST")) b.push_back(static_cast<uint8_t>(c));
  aulo_test::append_le32(b, static_cast<uint32_t>(list));
  b.resize(b.size() + list, 0);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  aulo_test::append_le32(b, static_cast<uint32_t>(mpeg.size()));
  append(b, mpeg);
  return b;
}

// A RIFF/WAVE file whose one chunk claims `size` bytes, with 64 zero bytes.
Bytes wave_with_junk_chunk(uint32_t size) {
  Bytes b = {'R', 'I', 'F', 'F'};
  aulo_test::append_le32(b, 76);
  for (char c : std::string("WAVEJUNK")) b.push_back(static_cast<uint8_t>(c));
  aulo_test::append_le32(b, size);
  b.resize(84, 0);
  return b;
}

// An APEv2 header or footer of `size` bytes and `count` items.
Bytes ape_head(uint32_t size, uint32_t count, uint32_t flags) {
  Bytes h = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  aulo_test::append_le32(h, 2000);
  aulo_test::append_le32(h, size);
  aulo_test::append_le32(h, count);
  aulo_test::append_le32(h, flags);
  h.resize(32, 0);
  return h;
}

TEST(Scanner, FindsTheFramesAmongTagsJunkAndCuts) {
  const Bytes tag = aulo_test::id3v2_tag(u"Title");  // its bytes hold ff fe 54 00
  const Bytes cut = frames(6);
  const size_t frame = frames(1).size();
  ASSERT_EQ(frame, 416u);
  const std::string f8 = "frame:416*8";
  const Bytes fake_header_between =
      join({frames(4), {0xff, 0xfe, 0x54, 0x00}, Bytes(100, 0x55), frames(4)});
  const Case cases[] = {
      {"plain frames", frames(8), f8},
      {"an ID3v2 tag with a byte-order mark first", join({tag, frames(8)}),
       "tag:ID3v2:" + std::to_string(tag.size()) + " " + f8},
      {"two tagged files joined", join({tag, frames(4), tag, frames(4)}),
       "tag:ID3v2:" + std::to_string(tag.size()) + " frame:416*4 tag:ID3v2:" +
           std::to_string(tag.size()) + " frame:416*4"},
      {"junk with fake headers first", join({aulo_test::junk(1000), frames(8)}),
       "junk:1000 " + f8},
      {"a fake header of another rate between frames is junk, not a new format",
       fake_header_between, "frame:416*4 junk:104 frame:416*4"},
      {"one frame of another rate alone is junk", join({frames(4), frames(1, 1), frames(4)}),
       "frame:416*4 junk:384 frame:416*4"},
      {"after junk, three frames (a header only two confirm) are junk too",
       join({aulo_test::junk(1000), frames(3), Bytes(100, 0x55), frames(8)}),
       "junk:" + std::to_string(1000 + 3 * frame + 100) + " " + f8},
      {"three frames of another rate between frames are junk",
       join({frames(4), frames(3, 1), frames(4)}), "frame:416*4 junk:1152 frame:416*4"},
      {"a new rate that frames confirm is taken", join({frames(6), frames(6, 1)}),
       "frame:416*6 frame:384@48000*6"},
      {"the mode may change without confirmation", join({frames(3), frames(3, 0, true), frames(3)}),
       "frame:416*3 frame:416/mono*3 frame:416*3"},
      {"a cut last frame", Bytes(cut.begin(), cut.end() - 100),
       "frame:416*5 truncated:" + std::to_string(frame - 100)},
      {"APEv2 with a header, then ID3v1, at the end",
       join({frames(8), aulo_test::ape_tag(true), aulo_test::id3v1_tag("T", "A", "B", "2001", 3)}),
       f8 + " tag:APEv2:" + std::to_string(aulo_test::ape_tag(true).size() + 128)},
      {"an APEv2 footer alone, Lyrics3 and ID3v1 at the end",
       join({frames(8), aulo_test::ape_tag(false), aulo_test::lyrics3_tag(),
             aulo_test::id3v1_tag("T", "A", "B", "2001", 3)}),
       f8 + " tag:APEv2:" +
           std::to_string(aulo_test::ape_tag(false).size() + aulo_test::lyrics3_tag().size() +
                          128)},
      {"an ID3v1 tag between joined files",
       join({frames(4), aulo_test::id3v1_tag("T", "A", "B", "1999", 1), frames(4)}),
       "frame:416*4 tag:ID3v1:128 frame:416*4"},
      {"an ID3v1 tag after junk, its head in the small window's last 128 bytes",
       join({Bytes(4096 - 60, 0x55), aulo_test::id3v1_tag("T", "A", "B", "1999", 1), frames(8)}),
       "junk:4036 tag:ID3v1:128 " + f8},
      {"two frames: the end of the input confirms them", frames(2), "frame:416*2"},
      {"one frame", frames(1), "frame:416"},
      {"a WAV file", aulo_test::wave_file(2000), "tag:RIFF/WAVE header:12 container:RIFF/WAVE:0"},
      {"a WAV file holding MPEG audio", aulo_test::wave_file(0, &cut),
       "tag:RIFF/WAVE header:12 tag:RIFF/WAVE header:24 tag:RIFF/WAVE header:8 frame:416*6"},
      {"no audio at all", aulo_test::junk(5000, 3), "junk:5000"},
      // Sizes from the input are summed in 64 bits: no chunk or tag size wraps around.
      {"a RIFF chunk of 0xFFFFFFF7 bytes", wave_with_junk_chunk(0xfffffff7u),
       "tag:RIFF/WAVE header:12 tag:RIFF/WAVE header:4294967296"},
      {"a RIFF chunk of 0xFFFFFFF8 bytes", wave_with_junk_chunk(0xfffffff8u),
       "tag:RIFF/WAVE header:12 tag:RIFF/WAVE header:4294967296"},
      {"a RIFF/WAVE data chunk past 64 KiB", wave_with_list(70000, cut),
       "tag:RIFF/WAVE header:12 tag:RIFF/WAVE header:24 tag:RIFF/WAVE header:70008 "
       "tag:RIFF/WAVE header:8 frame:416*6"},
      {"an APE header whose size passes the end is no tag",
       join({ape_head(0xfffffff0u, 0, 0xa0000000u), frames(4)}), "junk:32 frame:416*4"},
      {"an APE footer whose size reaches into the audio takes no frame",
       join({frames(8), ape_head(2032, 1, 0)}), f8 + " tag:APEv2:32"},
      {"the first frame and one byte of the next", join({frames(1), {0xff}}),
       "frame:416 junk:1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(scan(c.input, 64 * 1024), c.items) << c.what;
    EXPECT_EQ(scan(c.input, 4 * 1024), c.items) << c.what << " (small window)";
  }
}

// Damage anywhere: the items still tile the input, whatever the window, and a stream of
// frames is found again after the damage.
TEST(Scanner, RandomDamageNeverLosesTheWayThroughTheInput) {
  Bytes clean = aulo_test::id3v2_tag(u"Title");
  append(clean, frames(12));
  append(clean, aulo_test::id3v2_tag(u"Two"));
  append(clean, frames(12, 1));
  append(clean, aulo_test::id3v1_tag("T", "A", "B", "2000", 2));
  std::mt19937 random(5);
  for (unsigned round = 0; round < 200; ++round) {
    Bytes input = clean;
    for (unsigned hits = 1 + random() % 4; hits > 0; --hits) {
      const size_t at = random() % input.size();
      const size_t n = std::min<size_t>(1 + random() % 40, input.size() - at);
      for (size_t i = 0; i < n; ++i) input[at + i] = static_cast<uint8_t>(random());
    }
    const std::string items = scan(input, 64 * 1024);
    EXPECT_EQ(items, scan(input, 4 * 1024)) << "round " << round;
    EXPECT_NE(items.find("frame:384@48000"), std::string::npos) << "round " << round << ": "
                                                                 << items;
  }
}

TEST(Scanner, ContainersAreNamedOnlyAtTheStart) {
  struct Kind {
    const char *magic;
    size_t at;
    const char *name;
  } kinds[] = {{"OggS", 0, "Ogg"}, {"fLaC", 0, "FLAC"}, {"ftypM4A ", 4, "MP4"},
               {"\x1a\x45\xdf\xa3", 0, "Matroska/WebM"}, {"FORM\0\0\0\0AIFF", 0, "AIFF"}};
  for (const Kind &k : kinds) {
    Bytes input(200, 0);
    const size_t n = k.name == std::string("AIFF") ? 12 : std::strlen(k.magic);  // holds zeros
    std::memcpy(input.data() + k.at, k.magic, n);
    EXPECT_EQ(scan(input, 64 * 1024), "container:" + std::string(k.name) + ":0") << k.name;
  }
  // The same bytes within a stream are junk there.
  Bytes inside = frames(4);
  append(inside, Bytes{'O', 'g', 'g', 'S'});
  append(inside, frames(4));
  EXPECT_EQ(scan(inside, 64 * 1024), "frame:416*4 junk:4 frame:416*4");
}

// Before an input's end is known, frames are judged only by the bytes before a tag that may
// turn out to end it: the first head whose run of tags the bytes at hand cannot show to stop
// short of the end.
TEST(Scanner, EndTagsMayBeginWhereTheBytesCannotDenyThem) {
  const Bytes frame = frames(1);
  const size_t f = frame.size();
  const Bytes v1 = aulo_test::id3v1_tag("T", "A", "B", "2000", 1);
  const Bytes footed = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 1, 0,
                        '3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 1};
  Bytes lost_footer = footed;
  lost_footer[13] = 'X';
  const Bytes unfooted = aulo_test::id3v2_tag(u"Ti");
  const Bytes ape = aulo_test::ape_tag(true);
  Bytes ape_disagrees = ape;
  ape_disagrees[ape.size() - 32 + 12] ^= 1;  // the footer's size
  const struct Case {
    const char *what;
    Bytes input;
    size_t from, begin;
  } cases[] = {
      {"frames alone", frames(3), 0, 3 * f},
      {"ID3v1 after a frame", join({frame, v1}), 0, f},
      {"two ID3v1 tags after two bytes", join({frame, {0x20, 0x20}, v1, v1}), 0, f + 2},
      {"ID3v1 between frames", join({frame, v1, frame}), 0, 2 * f + 128},
      {"two ID3v1 tags between frames", join({frame, v1, v1, frame}), 0, 2 * f + 256},
      {"the first letters of ID3v1 last", join({frame, {'T', 'A'}}), 0, f},
      {"ID3v2 with its footer", join({frame, footed}), 0, f},
      {"ID3v2 with its footer, ID3v1", join({frame, footed, v1}), 0, f},
      {"ID3v2 with its footer between frames", join({frame, footed, frame}), 0, 2 * f + 21},
      {"ID3v2 whose footer is lost", join({frame, lost_footer}), 0, f + 21},
      {"ID3v2 without a footer", join({frame, unfooted}), 0, f + unfooted.size()},
      {"APEv2 with its header", join({frame, ape}), 0, f},
      // What is left is the ID3v1 head within "APETAGEX", which more bytes may bear out.
      {"APEv2 whose footer disagrees", join({frame, ape_disagrees}), 0, f + 3},
      {"Lyrics3, whose length is at its end", join({frame, aulo_test::lyrics3_tag()}), 0, f},
      {"a run from the first byte judged, the next tag", join({v1, v1}), 1, 128},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo::end_tags_may_begin(c.input.data(), c.input.size(), c.from), c.begin)
        << c.what;
}

TEST(Scanner, Id3v2LengthCountsHeaderBodyAndFooter) {
  struct Case {
    Bytes header;
    size_t length;
  } cases[] = {
      {{'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, 10 + 257},
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, 10 + 5 + 10},  // with a footer
      {{'I', 'D', '3', 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f}, 10 + 0x0fffffff},
      {{'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, 0},  // a size byte with its top bit set
      {{'I', 'D', '3', 0xff, 0, 0, 0, 0, 0, 0}, 0},
      {{'I', 'D', '2', 4, 0, 0, 0, 0, 0, 1}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo::id3v2_length(c.header.data(), c.header.size()), c.length);
}

}  // namespace
