// The library's PCM conversions: the vector s16 form against the portable reference on random
// and edge input, and the rounding of every format.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pcm.h"

namespace {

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
        std::vector<int16_t> portable(bytes / 2 + 2, 0x5a5a), vector(bytes / 2 + 2, 0x5a5a);
        aulo::s16_portable(left.data(), stereo ? right.data() : nullptr, count, portable.data());
        aulo::s16_samples(left.data(), stereo ? right.data() : nullptr, count, vector.data());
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
    int16_t out;
    aulo::s16_samples(&c.in, nullptr, 1, &out);
    EXPECT_EQ(out, c.out) << c.in;
    aulo::s16_portable(&c.in, nullptr, 1, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Pcm, EveryFormatOfOneFrame) {
  aulo_pcm pcm{};
  pcm.channels = 2;
  pcm.length = 3;
  const aulo_fixed_t left[3] = {1 << 28, -(1 << 28) - 1, 4096};
  const aulo_fixed_t right[3] = {-1, INT32_MAX, -(1 << 27)};
  std::memcpy(pcm.samples[0], left, sizeof left);
  std::memcpy(pcm.samples[1], right, sizeof right);
  int32_t s32[6];
  aulo::pcm_convert(pcm, 0, 3, AULO_PCM_S32, s32);
  const int32_t want32[6] = {INT32_MAX, -8, INT32_MIN, INT32_MAX, 32768, -(1 << 30)};
  EXPECT_EQ(std::memcmp(s32, want32, sizeof s32), 0);
  float f32[6];
  aulo::pcm_convert(pcm, 0, 3, AULO_PCM_F32, f32);
  EXPECT_EQ(f32[0], 1.0f);
  EXPECT_EQ(f32[5], -0.5f);
  EXPECT_EQ(f32[4], 4096.0f / 268435456.0f);
  aulo_fixed_t fixed[4];
  aulo::pcm_convert(pcm, 1, 2, AULO_PCM_FIXED, fixed);
  const aulo_fixed_t want_fixed[4] = {-(1 << 28) - 1, INT32_MAX, 4096, -(1 << 27)};
  EXPECT_EQ(std::memcmp(fixed, want_fixed, sizeof fixed), 0);
  EXPECT_EQ(aulo::pcm_sample_bytes(0), 0u);
  EXPECT_EQ(aulo::pcm_sample_bytes(AULO_PCM_S16), 2u);
}

}  // namespace
