// The library's PCM conversions: the rounding and clipping of every format, by every table this
// machine runs (the kernel harness, test_kernels.cpp, holds the vector forms to the portable
// bits).
#include <gtest/gtest.h>

#include <cstring>

#include "pcm.h"

namespace {

TEST(S16, RoundsToNearestAndClips) {
  // Inputs carry 28 fractional bits, so 1 << 28 is 1.0 and one s16 step is 8192. The expected
  // values are (in + 4096) >> 13, then clipped, so a tie goes up: 4096 gives 1, -4096 gives 0 and
  // -4097 gives -1. 268431360 rounds to 32768 and is clipped, while 268427263 reaches 32767
  // without clipping.
  struct Case {
    aulo_fixed_t in;
    int16_t out;
  } cases[] = {{0, 0},          {4095, 0},          {4096, 1},          {-4096, 0},
               {-4097, -1},     {8191, 1},          {1 << 28, 32767},   {-(1 << 28), -32768},
               {INT32_MAX, 32767}, {INT32_MIN, -32768}, {268431360, 32767}, {268427263, 32767}};
  // Each set from 0 up to the detected one is run, which relies on the isa values ascending and on
  // a machine running every set below its own.
  for (unsigned s = 0; s <= static_cast<unsigned>(aulo::detected_isa()); ++s) {
    const aulo::kernel_table &kernels = aulo::kernels_for(static_cast<aulo::isa>(s));
    for (const Case &c : cases) {
      // Sixteen copies, so that the widest vector step takes them.
      aulo_fixed_t in[16];
      int16_t out[16];
      for (aulo_fixed_t &v : in) v = c.in;
      // With no second channel, sixteen inputs give sixteen outputs.
      kernels.to_s16(in, nullptr, 16, out);
      for (int16_t v : out) EXPECT_EQ(v, c.out) << c.in << " by set " << s;
    }
  }
}

// Packed 24 bits, little-endian, rounded as s16 is and clipped, on every machine.
TEST(S24, RoundsToNearestClipsAndPacksLittleEndian) {
  // One s24 step is 32, so the expected value is (in + 16) >> 5, clipped: 47 gives 1 and 48 gives
  // 2. Near full scale, (1 << 28) - 16 rounds to 8388608 and is clipped, while 17 below needs no
  // clipping.
  struct Case {
    aulo_fixed_t in;
    int32_t out;
  } cases[] = {{0, 0},         {15, 0},           {16, 1},           {-16, 0},
               {-17, -1},      {47, 1},           {48, 2},           {1 << 28, 8388607},
               {-(1 << 28), -8388608}, {(1 << 28) - 16, 8388607}, {(1 << 28) - 17, 8388607},
               {(1 << 28) - 49, 8388606}, {INT32_MAX, 8388607}, {INT32_MIN, -8388608}};
  for (const Case &c : cases) {
    aulo_pcm pcm{};
    pcm.channels = 2;
    pcm.length = 2;
    pcm.samples[0][1] = c.in;
    pcm.samples[1][1] = -1;
    // Two channels of three bytes, and a marker byte that shows a write past the end.
    unsigned char out[6 + 1];
    out[6] = 0xa5;
    aulo::pcm_convert(aulo::kernels(), pcm, 1, 1, AULO_PCM_S24, out);
    // Unsigned, so the shifts take two's complement bytes: -1 becomes ff ff ff.
    const auto u = static_cast<uint32_t>(c.out);
    const unsigned char want[7] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                   static_cast<unsigned char>(u >> 16), 0, 0, 0, 0xa5};
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0) << c.in << ": the sample, then -1 as 0, "
                                                      << "then nothing written past them";
  }
  EXPECT_EQ(aulo::pcm_sample_bytes(AULO_PCM_S24), 3u);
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
  aulo::pcm_convert(aulo::kernels(), pcm, 0, 3, AULO_PCM_S32, s32);
  // Interleaved left, right; each value is multiplied by 8 and clipped, so 4096 gives 32768 and -1
  // gives -8.
  const int32_t want32[6] = {INT32_MAX, -8, INT32_MIN, INT32_MAX, 32768, -(1 << 30)};
  EXPECT_EQ(std::memcmp(s32, want32, sizeof s32), 0);
  float f32[6];
  aulo::pcm_convert(aulo::kernels(), pcm, 0, 3, AULO_PCM_F32, f32);
  // Exact comparison holds because these inputs divided by 2^28 are all representable as floats.
  EXPECT_EQ(f32[0], 1.0f);
  EXPECT_EQ(f32[5], -0.5f);
  EXPECT_EQ(f32[4], 4096.0f / 268435456.0f);
  aulo_fixed_t fixed[4];
  aulo::pcm_convert(aulo::kernels(), pcm, 1, 2, AULO_PCM_FIXED, fixed);
  // Starts at sample 1 and takes two; fixed output is not clipped, so the value below -1.0
  // survives.
  const aulo_fixed_t want_fixed[4] = {-(1 << 28) - 1, INT32_MAX, 4096, -(1 << 27)};
  EXPECT_EQ(std::memcmp(fixed, want_fixed, sizeof fixed), 0);
  // A host's own values convert as a mono frame's do.
  for (int format : {AULO_PCM_S16, AULO_PCM_S24, AULO_PCM_S32, AULO_PCM_F32, AULO_PCM_FIXED}) {
    aulo_pcm mono = pcm;
    mono.channels = 1;
    // Three samples of at most four bytes; narrower formats leave the rest unset, so only the
    // written bytes are compared.
    unsigned char frame[12], host[12];
    aulo::pcm_convert(aulo::kernels(), mono, 0, 3, format, frame);
    ASSERT_EQ(aulo_pcm_convert(left, 3, format, host), 0) << format;
    EXPECT_EQ(std::memcmp(frame, host, 3 * aulo::pcm_sample_bytes(format)), 0) << format;
  }
  unsigned char none[4];
  EXPECT_EQ(aulo_pcm_convert(left, 1, 0, none), -1) << "an unknown format";
  EXPECT_EQ(aulo_pcm_convert(nullptr, 1, AULO_PCM_S16, none), -1);
  EXPECT_EQ(aulo_pcm_convert(nullptr, 0, AULO_PCM_S16, nullptr), 0) << "nothing to convert";
  EXPECT_EQ(aulo::pcm_sample_bytes(0), 0u);
  EXPECT_EQ(aulo::pcm_sample_bytes(AULO_PCM_S16), 2u);
}

}  // namespace
