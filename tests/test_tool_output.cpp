// The output unit of aulo-decode: the vector s16 conversion against the portable reference on
// random input, and the RIFF WAVE header.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "output.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(S16, VectorFormGivesThePortableBits) {
  std::mt19937 random(11);
  struct Range {
    const char *what;
    int32_t low, high;
  } ranges[] = {
      {"full range", INT32_MIN, INT32_MAX},
      {"audio range, clipping at +-1.0", -(1 << 29), 1 << 29},
      {"rounding edges", -(1 << 14), 1 << 14},
  };
  for (const Range &r : ranges) {
    std::uniform_int_distribution<int32_t> value(r.low, r.high);
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1152u, 1153u}) {
      for (bool stereo : {false, true}) {
        std::vector<aulo_fixed_t> left(count), right(count);
        for (size_t i = 0; i < count; ++i) left[i] = value(random), right[i] = value(random);
        if (count >= 4) left[0] = INT32_MAX, left[1] = INT32_MIN, left[2] = 4095, left[3] = -4097;
        const size_t bytes = 2 * count * (stereo ? 2 : 1);
        Bytes portable(bytes + 4, 0xa5), vector(bytes + 4, 0xa5);
        tool::s16_portable(left.data(), stereo ? right.data() : nullptr, count, portable.data());
        tool::s16_samples(left.data(), stereo ? right.data() : nullptr, count, vector.data());
        EXPECT_EQ(vector, portable) << r.what << ", " << count << (stereo ? " stereo" : " mono");
      }
    }
  }
}

TEST(S16, RoundsToNearestAndClips) {
  struct Case {
    aulo_fixed_t in;
    int16_t out;
  } cases[] = {{0, 0},          {4095, 0},          {4096, 1},          {-4096, 0},
               {-4097, -1},     {8191, 1},          {1 << 28, 32767},   {-(1 << 28), -32768},
               {INT32_MAX, 32767}, {INT32_MIN, -32768}, {268431360, 32767}, {268427263, 32767}};
  for (const Case &c : cases) {
    EXPECT_EQ(tool::s16_of(c.in), c.out) << c.in;
    unsigned char out[2];
    tool::s16_samples(&c.in, nullptr, 1, out);
    EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), c.out) << c.in;
  }
}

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
