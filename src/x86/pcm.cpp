// The reader's PCM conversions (kernels.h) on vectors: each step converts a register of each
// channel and interleaves the two; the samples left over go to the portable kernels. The
// roundings are those of the portable forms lane by lane: s16 shifts before it adds, so that
// nothing wraps, and packs with saturation; s32 shifts and then puts the limits where the
// sample lies beyond them; f32 converts to the nearest float (the default rounding) and scales
// by a power of two, which is exact.
#include "internal.h"

#ifdef AULO_X86

#include "pcm.h"
#include "x86/kernels.h"
#include "x86/lanes_x86.h"

namespace aulo::x86 {

namespace {

constexpr int32_t s32_high = (1 << 28) - 1, s32_low = -(1 << 28);
constexpr float f32_scale = 1.0f / 268435456.0f;

// ---- SSE2: four samples a register

AULO_SSE2 inline __m128i load4(const aulo_fixed_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
template <typename T>
AULO_SSE2 inline void store4(T *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

AULO_SSE2 inline __m128i s16_round(__m128i v) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(v, 12), _mm_set1_epi32(1)), 1);
}
AULO_SSE2 inline __m128i s16_of8(const aulo_fixed_t *p) {
  return _mm_packs_epi32(s16_round(load4(p)), s16_round(load4(p + 4)));
}
AULO_SSE2 inline __m128i s32_of4(const aulo_fixed_t *p) {
  const __m128i v = load4(p);
  const __m128i high = _mm_cmpgt_epi32(v, _mm_set1_epi32(s32_high));
  const __m128i low = _mm_cmplt_epi32(v, _mm_set1_epi32(s32_low));
  const __m128i limit = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi32(INT32_MAX)),
                                     _mm_and_si128(low, _mm_set1_epi32(INT32_MIN)));
  return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(high, low), _mm_slli_epi32(v, 3)), limit);
}
AULO_SSE2 inline __m128i f32_of4(const aulo_fixed_t *p) {
  return _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(load4(p)), _mm_set1_ps(f32_scale)));
}

// 32-bit samples of one or two channels, four a step: returns how many were done.
template <typename T, __m128i (*of)(const aulo_fixed_t *)>
AULO_SSE2 inline size_t words4(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                               T *out) {
  const size_t done = count & ~size_t{3};
  for (size_t i = 0; i < done; i += 4) {
    const __m128i l = of(left + i);
    if (!right) {
      store4(out + i, l);
      continue;
    }
    const __m128i r = of(right + i);
    store4(out + 2 * i, _mm_unpacklo_epi32(l, r));
    store4(out + 2 * i + 4, _mm_unpackhi_epi32(l, r));
  }
  return done;
}

// ---- AVX2: eight samples a register

AULO_AVX2 inline __m256i load8(const aulo_fixed_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <typename T>
AULO_AVX2 inline void store8(T *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

AULO_AVX2 inline __m256i s16_round8(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(v, 12), _mm256_set1_epi32(1)), 1);
}
// Sixteen samples packed within the 128-bit halves: 0..3, 8..11 | 4..7, 12..15.
AULO_AVX2 inline __m256i s16_of16(const aulo_fixed_t *p) {
  return _mm256_packs_epi32(s16_round8(load8(p)), s16_round8(load8(p + 8)));
}
AULO_AVX2 inline __m256i s32_of8(const aulo_fixed_t *p) {
  const __m256i v = load8(p);
  const __m256i high = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(s32_high));
  const __m256i low = _mm256_cmpgt_epi32(_mm256_set1_epi32(s32_low), v);
  const __m256i limit = _mm256_or_si256(_mm256_and_si256(high, _mm256_set1_epi32(INT32_MAX)),
                                        _mm256_and_si256(low, _mm256_set1_epi32(INT32_MIN)));
  return _mm256_or_si256(_mm256_andnot_si256(_mm256_or_si256(high, low), _mm256_slli_epi32(v, 3)),
                         limit);
}
AULO_AVX2 inline __m256i f32_of8(const aulo_fixed_t *p) {
  return _mm256_castps_si256(
      _mm256_mul_ps(_mm256_cvtepi32_ps(load8(p)), _mm256_set1_ps(f32_scale)));
}

template <typename T, __m256i (*of)(const aulo_fixed_t *)>
AULO_AVX2 inline size_t words8(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                               T *out) {
  const size_t done = count & ~size_t{7};
  for (size_t i = 0; i < done; i += 8) {
    const __m256i l = of(left + i);
    if (!right) {
      store8(out + i, l);
      continue;
    }
    // Within the halves, then the halves put in order.
    const __m256i r = of(right + i);
    const __m256i low = _mm256_unpacklo_epi32(l, r), high = _mm256_unpackhi_epi32(l, r);
    store8(out + 2 * i, _mm256_permute2x128_si256(low, high, 0x20));
    store8(out + 2 * i + 8, _mm256_permute2x128_si256(low, high, 0x31));
  }
  return done;
}

}  // namespace

AULO_SSE2 void s16_sse2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        int16_t *out) {
  const size_t done = count & ~size_t{7};
  for (size_t i = 0; i < done; i += 8) {
    const __m128i l = s16_of8(left + i);
    if (!right) {
      store4(out + i, l);
      continue;
    }
    const __m128i r = s16_of8(right + i);
    store4(out + 2 * i, _mm_unpacklo_epi16(l, r));
    store4(out + 2 * i + 8, _mm_unpackhi_epi16(l, r));
  }
  pcm_rest(pcm_s16, left, right, count, done, out);
}

AULO_SSE2 void s32_sse2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        int32_t *out) {
  pcm_rest(pcm_s32, left, right, count, words4<int32_t, s32_of4>(left, right, count, out), out);
}

AULO_SSE2 void f32_sse2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        float *out) {
  pcm_rest(pcm_f32, left, right, count, words4<float, f32_of4>(left, right, count, out), out);
}

AULO_AVX2 void s16_avx2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        int16_t *out) {
  const size_t done = count & ~size_t{15};
  for (size_t i = 0; i < done; i += 16) {
    const __m256i l = s16_of16(left + i);
    if (!right) {
      store8(out + i, _mm256_permute4x64_epi64(l, 0xd8));
      continue;
    }
    // Interleaving within the halves puts the packed order right: 0..7 | 8..15.
    const __m256i r = s16_of16(right + i);
    store8(out + 2 * i, _mm256_unpacklo_epi16(l, r));
    store8(out + 2 * i + 16, _mm256_unpackhi_epi16(l, r));
  }
  pcm_rest(pcm_s16, left, right, count, done, out);
}

AULO_AVX2 void s32_avx2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        int32_t *out) {
  pcm_rest(pcm_s32, left, right, count, words8<int32_t, s32_of8>(left, right, count, out), out);
}

AULO_AVX2 void f32_avx2(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                        float *out) {
  pcm_rest(pcm_f32, left, right, count, words8<float, f32_of8>(left, right, count, out), out);
}

}  // namespace aulo::x86

#endif  // AULO_X86
