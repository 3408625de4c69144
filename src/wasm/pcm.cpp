// The reader's PCM conversions (kernels.h) on SIMD128, a register of each channel a step,
// interleaved by shuffles; the samples left over go to the portable kernels. Lane by lane they
// are the portable roundings: s16 shifts before it adds, so that nothing wraps, and narrows with
// saturation; s32 shifts and puts the limits where the sample lies beyond them; f32 converts to
// the nearest float and scales by a power of two, which is exact.
#include "internal.h"

#ifdef AULO_SIMD128

#include <wasm_simd128.h>

#include "pcm.h"
#include "wasm/kernels.h"

namespace aulo::wasm {

namespace {

inline v128_t s16_round(v128_t v) {
  return wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_shr(v, 12), wasm_i32x4_splat(1)), 1);
}
inline v128_t s16_of8(const aulo_fixed_t *p) {
  return wasm_i16x8_narrow_i32x4(s16_round(wasm_v128_load(p)), s16_round(wasm_v128_load(p + 4)));
}
inline v128_t s32_of4(const aulo_fixed_t *p) {
  const v128_t v = wasm_v128_load(p);
  const v128_t high = wasm_i32x4_gt(v, wasm_i32x4_splat((1 << 28) - 1));
  const v128_t low = wasm_i32x4_lt(v, wasm_i32x4_splat(-(1 << 28)));
  const v128_t clipped =
      wasm_v128_bitselect(wasm_i32x4_splat(INT32_MAX), wasm_i32x4_shl(v, 3), high);
  return wasm_v128_bitselect(wasm_i32x4_splat(INT32_MIN), clipped, low);
}
inline v128_t f32_of4(const aulo_fixed_t *p) {
  return wasm_f32x4_mul(wasm_f32x4_convert_i32x4(wasm_v128_load(p)),
                        wasm_f32x4_splat(1.0f / 268435456.0f));
}

// 32-bit samples of one or two channels, four a step: returns how many were done.
template <typename T, v128_t (*of)(const aulo_fixed_t *)>
size_t words4(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, T *words) {
  const size_t done = count & ~size_t{3};
  for (size_t i = 0; i < done; i += 4) {
    const v128_t l = of(left + i);
    if (!right) {
      wasm_v128_store(words + i, l);
      continue;
    }
    const v128_t r = of(right + i);
    wasm_v128_store(words + 2 * i, wasm_i32x4_shuffle(l, r, 0, 4, 1, 5));
    wasm_v128_store(words + 2 * i + 4, wasm_i32x4_shuffle(l, r, 2, 6, 3, 7));
  }
  return done;
}

}  // namespace

void s16_simd128(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out) {
  const size_t done = count & ~size_t{7};
  for (size_t i = 0; i < done; i += 8) {
    const v128_t l = s16_of8(left + i);
    if (!right) {
      wasm_v128_store(out + i, l);
      continue;
    }
    const v128_t r = s16_of8(right + i);
    wasm_v128_store(out + 2 * i, wasm_i16x8_shuffle(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 2 * i + 8, wasm_i16x8_shuffle(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
  }
  pcm_rest(pcm_s16, left, right, count, done, out);
}

void s32_simd128(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int32_t *out) {
  pcm_rest(pcm_s32, left, right, count, words4<int32_t, s32_of4>(left, right, count, out), out);
}

void f32_simd128(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out) {
  pcm_rest(pcm_f32, left, right, count, words4<float, f32_of4>(left, right, count, out), out);
}

}  // namespace aulo::wasm

#endif  // AULO_SIMD128
