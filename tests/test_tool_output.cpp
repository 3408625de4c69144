// The output unit of aulo-decode: the RIFF WAVE header.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "output.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

TEST(WavHeader, SizesAndFormatFollowTheData) {
  struct Case {
    const char *what;
    tool::SampleFormat format;
    unsigned channels;
    uint64_t data;
    bool streaming;
    size_t length;
    uint32_t riff, data_size;
    uint16_t tag, bits;
  } cases[] = {
      {"s16 stereo", tool::SampleFormat::s16, 2, 4000, false, 44, 4036, 4000, 1, 16},
      {"s24 mono, odd data padded", tool::SampleFormat::s24, 1, 3001, false, 44, 3038, 3001, 1, 24},
      {"f32 with its fact chunk", tool::SampleFormat::f32, 2, 800, false, 58, 850, 800, 3, 32},
      {"streaming", tool::SampleFormat::s16, 2, 0, true, 44, 0xffffffffu, 0xffffffffu, 1, 16},
      {"beyond 4 GiB", tool::SampleFormat::s32, 2, 0x100000000ull, false, 44, 0xffffffffu,
       0xffffffffu, 1, 32},
  };
  for (const Case &c : cases) {
    unsigned char h[64];
    ASSERT_EQ(tool::wav_header(h, c.format, c.channels, 44100, c.data, c.streaming), c.length)
        << c.what;
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(le32(h + 4), c.riff) << c.what;
    EXPECT_EQ(h[20] | h[21] << 8, c.tag) << c.what;
    EXPECT_EQ(h[22], c.channels) << c.what;
    EXPECT_EQ(le32(h + 24), 44100u) << c.what;
    EXPECT_EQ(le32(h + 28), 44100u * c.channels * c.bits / 8) << c.what;
    EXPECT_EQ(h[34], c.bits) << c.what;
    EXPECT_EQ(std::memcmp(h + c.length - 8, "data", 4), 0) << c.what;
    EXPECT_EQ(le32(h + c.length - 4), c.data_size) << c.what;
  }
}

}  // namespace
