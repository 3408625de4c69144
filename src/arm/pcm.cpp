// The reader's PCM conversions (kernels.h) on NEON, eight samples of each channel a step (four
// for the 32-bit formats), interleaved by NEON's structure stores; the samples left over go to
// the portable kernels. Lane by lane they are the portable roundings: s16 is a rounding shift
// by 13 ((v + 2^12) >> 13 without wrapping, which equals ((v >> 12) + 1) >> 1) and a saturating
// narrow; s32 is a saturating shift by 3, which clips exactly beyond +-1.0; f32 converts to
// the nearest float and scales by a power of two, which is exact.
#include "internal.h"

#ifdef AULO_NEON

#include <arm_neon.h>

#include "arm/kernels.h"
#include "pcm.h"

namespace aulo::arm {

namespace {

inline int16x8_t s16_of8(const aulo_fixed_t *p) {
  return vcombine_s16(vqmovn_s32(vrshrq_n_s32(vld1q_s32(p), 13)),
                      vqmovn_s32(vrshrq_n_s32(vld1q_s32(p + 4), 13)));
}
inline int32x4_t s32_of4(const aulo_fixed_t *p) { return vqshlq_n_s32(vld1q_s32(p), 3); }
inline float32x4_t f32_of4(const aulo_fixed_t *p) {
  return vmulq_n_f32(vcvtq_f32_s32(vld1q_s32(p)), 1.0f / 268435456.0f);
}

}  // namespace

void s16_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out) {
  const size_t done = count & ~size_t{7};
  for (size_t i = 0; i < done; i += 8) {
    if (right)
      vst2q_s16(out + 2 * i, (int16x8x2_t{{s16_of8(left + i), s16_of8(right + i)}}));
    else
      vst1q_s16(out + i, s16_of8(left + i));
  }
  pcm_rest(pcm_s16, left, right, count, done, out);
}

void s32_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int32_t *out) {
  const size_t done = count & ~size_t{3};
  for (size_t i = 0; i < done; i += 4) {
    if (right)
      vst2q_s32(out + 2 * i, (int32x4x2_t{{s32_of4(left + i), s32_of4(right + i)}}));
    else
      vst1q_s32(out + i, s32_of4(left + i));
  }
  pcm_rest(pcm_s32, left, right, count, done, out);
}

void f32_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out) {
  const size_t done = count & ~size_t{3};
  for (size_t i = 0; i < done; i += 4) {
    if (right)
      vst2q_f32(out + 2 * i, (float32x4x2_t{{f32_of4(left + i), f32_of4(right + i)}}));
    else
      vst1q_f32(out + i, f32_of4(left + i));
  }
  pcm_rest(pcm_f32, left, right, count, done, out);
}

}  // namespace aulo::arm

#endif  // AULO_NEON
