// The information-frame reader of aulo-decode: Xing, Info and VBRI tags in first frames built
// here field by field, the LAME tag behind a Xing tag, and the gapless trimming they give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frames.h"
#include "infoframe.h"

namespace {

using Bytes = std::vector<uint8_t>;
using aulo_test::HeaderFields;

// A Layer III header: MPEG-1 44100 Hz 128 kbit/s (417 bytes), or MPEG-2 22050 Hz 64 kbit/s
// (208 bytes), mono or stereo, with or without CRC.
struct Layout {
  const char *what;
  bool lsf, mono, protection;
  size_t side_info;  // bytes after the header and CRC word
};

// The header's protection bit is inverted, so a layout with a CRC gives 0. The same sample rate
// index serves both layouts: with `id` 0 it means 22050 Hz. The frame sizes follow from these
// fields: 144 * 128000 / 44100 gives 417 and 72 * 64000 / 22050 gives 208, both rounded down.
HeaderFields fields_of(const Layout &l) {
  HeaderFields h;
  h.layer = aulo_test::LAYER_FIELD_III;
  h.id = l.lsf ? 0 : 1;
  h.samplerate_index = aulo_test::RATE_FIELD_44100;
  h.bitrate_index = l.lsf ? 8 : 9;
  h.protection = l.protection ? 0 : 1;
  h.mode = l.mono ? aulo_test::MODE_FIELD_SINGLE : aulo_test::MODE_FIELD_JOINT;
  return h;
}

// The header record the library decodes from the frame.
aulo_header header_of(const Bytes &frame) {
  Bytes buffer = frame;
  buffer.resize(frame.size() + 8 + 4, 0);
  // The twelve added bytes are this four-byte header, repeating the frame's own last three header
  // bytes, and eight zero bytes behind it.
  buffer[frame.size()] = 0xff;  // a next header, so the frame's length is known
  buffer[frame.size() + 1] = frame[1];
  buffer[frame.size() + 2] = frame[2];
  buffer[frame.size() + 3] = frame[3];
  aulo_stream stream;
  aulo_stream_init(&stream);
  aulo_stream_buffer(&stream, buffer.data(), buffer.size());
  aulo_header header;
  aulo_header_init(&header);
  EXPECT_EQ(aulo_header_decode(&header, &stream), 0);
  return header;
}

// Big-endian, most significant byte first: 1234 is stored as 00 00 04 d2. The caller must leave
// four bytes of room at `at`, since nothing here checks the size.
void put_be32(Bytes &b, size_t at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A Xing tag at `at` with the given flags and fields, then a LAME tag naming `encoder`.
void put_xing(Bytes &frame, size_t at, const char *kind, uint32_t flags, uint32_t frames,
              uint32_t bytes, const char *encoder, unsigned delay, unsigned padding) {
  std::memcpy(frame.data() + at, kind, 4);
  put_be32(frame, at + 4, flags);
  // `p` runs over the optional fields, which are packed without gaps: a field whose flag is clear
  // takes no space and everything behind it moves up. With flags 15 the LAME tag starts 8 + 4 + 4
  // + 100 + 4 = 120 bytes after `at`, with flags 0 only 8 bytes after it.
  size_t p = at + 8;
  if (flags & 1) put_be32(frame, p, frames), p += 4;
  if (flags & 2) put_be32(frame, p, bytes), p += 4;
  if (flags & 4) {
    for (unsigned i = 0; i < 100; ++i) frame[p + i] = static_cast<uint8_t>(i * 2);
    p += 100;
  }
  if (flags & 8) put_be32(frame, p, 57), p += 4;
  // Without an encoder name the delay and padding are not written either, whatever the caller
  // passes.
  if (!encoder) return;
  std::memcpy(frame.data() + p, encoder, std::strlen(encoder));
  // Delay and padding share three bytes, twelve bits each, so both must stay below 4096. Delay 576
  // (0x240) and padding 1071 (0x42f) become 24 04 2f; a larger padding would spill into the
  // delay's low bits.
  frame[p + 21] = static_cast<uint8_t>(delay >> 4);
  frame[p + 22] = static_cast<uint8_t>((delay & 0xf) << 4 | padding >> 8);
  frame[p + 23] = static_cast<uint8_t>(padding);
}

// With no CRC the tag belongs at 4 + `side_info`: byte 36, 21, 21 or 13 for the four layouts.
// Flags 15 puts every optional field in front of the LAME tag, so its values come out right only
// if the reader steps over all of them.
TEST(InfoFrame, XingAndLameTagsAreReadWhereTheSideInformationEnds) {
  const Layout layouts[] = {
      {"MPEG-1 stereo", false, false, false, 32},
      {"MPEG-1 mono", false, true, false, 17},
      {"MPEG-2 stereo", true, false, false, 17},
      {"MPEG-2 mono", true, true, false, 9},
  };
  for (const Layout &l : layouts) {
    Bytes frame = aulo_test::header_frame(fields_of(l), l.lsf ? 208 : 417);
    const aulo_header header = header_of(frame);
    ASSERT_EQ(header.layer, AULO_LAYER_III) << l.what;
    put_xing(frame, 4 + l.side_info, "Xing", 15, 1234, 567890, "LAME3.100", 576, 1071);
    aulo::InfoFrame info;
    ASSERT_TRUE(aulo::find_info_frame(header, frame.data(), frame.data() + frame.size(), info))
        << l.what;
    EXPECT_STREQ(info.kind, "Xing") << l.what;
    EXPECT_EQ(info.frames, 1234u) << l.what;
    EXPECT_EQ(info.bytes, 567890u) << l.what;
    EXPECT_STREQ(info.encoder, "LAME3.100") << l.what;
    EXPECT_EQ(info.delay, 576u) << l.what;
    EXPECT_EQ(info.padding, 1071u) << l.what;
  }
}

TEST(InfoFrame, TagsAreTakenOnlyWhereEncodersPutThem) {
  // The cases below write at literal offsets and `side_info` is not read here: 36 is header plus
  // side information, 38 the same behind a two-byte CRC word.
  const Layout stereo{"", false, false, false, 32}, crc{"", false, false, true, 32};
  struct Case {
    const char *what;
    Layout layout;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Bytes &);
    bool found;
    const char *kind;
    uint32_t frames;
    const char *encoder;
  } cases[] = {
      {"Info, as lame writes for CBR", stereo,
       [](Bytes &f) { put_xing(f, 36, "Info", 1, 99, 0, "LAME3.99r", 0, 0); }, true, "Info", 99,
       "LAME3.99r"},
      {"protected: at the side information's end as if no CRC word", crc,
       [](Bytes &f) { put_xing(f, 36, "Xing", 1, 7, 0, nullptr, 0, 0); }, true, "Xing", 7, ""},
      {"protected: behind the CRC word", crc,
       [](Bytes &f) { put_xing(f, 38, "Xing", 1, 8, 0, nullptr, 0, 0); }, true, "Xing", 8, ""},
      {"unprotected: two bytes too late", stereo,
       [](Bytes &f) { put_xing(f, 38, "Xing", 1, 8, 0, nullptr, 0, 0); }, false, "", 0, ""},
      {"side information not empty: audio holding the letters", stereo,
       [](Bytes &f) {
         put_xing(f, 36, "Xing", 1, 8, 0, nullptr, 0, 0);
         // Byte 20 lies inside the side information, bytes 4 to 35, and a single nonzero byte
         // there is enough to refuse the tag.
         f[20] = 1;
       },
       false, "", 0, ""},
      {"the first two bytes after the header may hold anything", stereo,
       [](Bytes &f) {
         put_xing(f, 36, "Xing", 1, 8, 0, nullptr, 0, 0);
         f[4] = 0x12;
         f[5] = 0x34;
       },
       true, "Xing", 8, ""},
      {"no frame count: the LAME tag moves up", stereo,
       [](Bytes &f) { put_xing(f, 36, "Xing", 0, 0, 0, "LAME3.100", 100, 200); }, true, "Xing", 0,
       "LAME3.100"},
      {"a LAME tag starting with a zero byte is none", stereo,
       [](Bytes &f) { put_xing(f, 36, "Xing", 1, 5, 0, "\0AME", 1, 2); }, true, "Xing", 5, ""},
      {"another encoder's name, trailing blanks cut, unprintables shown as ?", stereo,
       [](Bytes &f) { put_xing(f, 36, "Xing", 1, 5, 0, "Lavf\x01  ", 1, 2); }, true, "Xing", 5,
       "Lavf?"},
      {"VBRI, 32 bytes after the header, with its frame count", stereo,
       [](Bytes &f) {
         std::memcpy(f.data() + 36, "VBRI", 4);
         // The VBRI frame count sits 14 bytes into the tag, big-endian, at bytes 50 to 53 of the
         // frame.
         put_be32(f, 36 + 14, 321);
       },
       true, "VBRI", 321, ""},
  };
  for (const Case &c : cases) {
    Bytes frame = aulo_test::header_frame(fields_of(c.layout), 417);
    const aulo_header header = header_of(frame);
    c.change(frame);
    aulo::InfoFrame info;
    // The fields are compared after a refusal too: a fresh `info` must still have an empty kind
    // and encoder and a count of 0.
    EXPECT_EQ(aulo::find_info_frame(header, frame.data(), frame.data() + frame.size(), info),
              c.found)
        << c.what;
    EXPECT_STREQ(info.kind, c.kind) << c.what;
    EXPECT_EQ(info.frames, c.frames) << c.what;
    EXPECT_STREQ(info.encoder, c.encoder) << c.what;
  }
}

// The tag at byte 36 has its flags up to byte 44, the frame count up to 48, and the LAME tag from
// 156 up to 180. Each length ends exactly at such a boundary or one byte before it.
TEST(InfoFrame, FieldsTheFrameCutsShortAreAbsent) {
  const Layout stereo{"", false, false, false, 32};
  Bytes frame = aulo_test::header_frame(fields_of(stereo), 417);
  const aulo_header header = header_of(frame);
  put_xing(frame, 36, "Xing", 15, 10, 20, "LAME3.100", 576, 1000);
  struct Case {
    size_t length;
    uint32_t frames;
    bool lame;
  } cases[] = {{36 + 8, 0, false}, {36 + 12, 10, false}, {36 + 120 + 23, 10, false},
               {36 + 120 + 24, 10, true}};
  for (const Case &c : cases) {
    aulo::InfoFrame info;
    // The end pointer alone moves and the full tag stays in memory behind it, so a read past the
    // end would show up as a count of 10 or an encoder name.
    ASSERT_TRUE(aulo::find_info_frame(header, frame.data(), frame.data() + c.length, info));
    EXPECT_EQ(info.frames, c.frames) << c.length;
    EXPECT_EQ(info.encoder[0] != 0, c.lame) << c.length;
  }
  aulo::InfoFrame info;
  // With 43 bytes the flags word is one byte short, and then there is no tag at all rather than
  // one with absent fields.
  EXPECT_FALSE(aulo::find_info_frame(header, frame.data(), frame.data() + 36 + 7, info));

  aulo_test::HeaderFields layer2 = fields_of(stereo);
  layer2.layer = aulo_test::LAYER_FIELD_II;
  layer2.bitrate_index = 8;  // 128 kbit/s: 417 bytes as well
  Bytes other = aulo_test::header_frame(layer2, 417);
  put_xing(other, 36, "Xing", 1, 10, 0, nullptr, 0, 0);
  EXPECT_FALSE(aulo::find_info_frame(header_of(other), other.data(), other.data() + 417, info))
      << "only Layer III frames carry the tag";
}

// lame's own figures for a 22050 Hz file of 22 frames: delay 576, padding 1071.
TEST(InfoFrame, TrimKeepsTheEncodedSamplesOnly) {
  aulo::InfoFrame info;
  std::memcpy(info.kind, "Xing", 4);
  info.frames = 22;
  info.delay = 576;
  info.padding = 1071;
  struct Case {
    const char *what;
    uint32_t frames;
    unsigned padding;
    const char *kind;
    bool half;
    bool active;
    uint64_t begin, end;
  } cases[] = {
      {"full rate", 22, 1071, "Xing", false, true, 1105, 12130},
      {"half rate: every index halves", 22, 1071, "Xing", true, true, 552, 6065},
      {"no frame count: nothing to trim", 0, 1071, "Xing", false, false, 0, 0},
      {"VBRI: no gapless playback", 22, 1071, "VBRI", false, false, 0, 0},
      {"padding beyond the audio: nothing played", 1, 5000, "Info", false, true, 1105, 1105},
  };
  for (const Case &c : cases) {
    aulo::InfoFrame i = info;
    i.frames = c.frames;
    i.padding = c.padding;
    std::memcpy(i.kind, c.kind, 4);
    const aulo::Trim t = aulo::trim_of(i, 576, c.half);
    EXPECT_EQ(t.active, c.active) << c.what;
    // An inactive trim has no meaningful range, so the zeros in those rows are not compared.
    if (!c.active) continue;
    EXPECT_EQ(t.begin, c.begin) << c.what;
    EXPECT_EQ(t.end, c.end) << c.what;
  }

  // The loop above changed copies, so `info` still holds 22 frames and padding 1071.
  const aulo::Trim t = aulo::trim_of(info, 576, false);
  struct Frame {
    uint64_t index;
    unsigned first, last;
  } frames[] = {{0, 0, 0}, {1, 529, 576}, {2, 0, 576}, {21, 0, 34}, {22, 0, 576}};
  uint64_t total = 0;
  // Frame 0 gives nothing, frame 1 gives 47 samples, frames 2 to 20 give 576 each and frame 21
  // gives 34, which adds up to 12130 - 1105 = 11025.
  for (uint64_t i = 0; i < 22; ++i) {
    const aulo::Span s = aulo::played_span(t, i, i * 576, 576);
    total += s.last - s.first;
  }
  EXPECT_EQ(total, 11025u) << "the encoded length";
  // Frame 1 starts at sample 576, so its first played sample is 1105 - 576 = 529; frame 21 starts
  // at 12096 and stops at 12130 - 12096 = 34. Frame 22 lies beyond the tag's count and is played
  // whole, although it starts after the trim's end.
  for (const Frame &f : frames) {
    const aulo::Span s = aulo::played_span(t, f.index, f.index * 576, 576);
    EXPECT_EQ(s.first, f.first) << "frame " << f.index;
    EXPECT_EQ(s.last, f.last) << "frame " << f.index;
  }
}

}  // namespace
