// The lane vocabulary of src/lanes.h for x86 vectors: four 32-bit lanes (SSE2, SSE4.1), eight
// (AVX2) or sixteen (AVX-512, the windowing's part only), with the same operations and the same
// bits lane by lane, and the ones the Layer III kernels add (masks, selection, subbands).
// Only files under src/x86/ include it: x86 intrinsics live there and nowhere else.
//
// The windowing's products w(x, d) = (x d) >> 16 are 64-bit: those of the even lanes and those
// of the odd lanes (moved down, with their coefficients) are summed in two vectors of 64-bit
// lanes, each product shifted right by 16 as it is added. The low 32 bits of a logical shift
// are those of the arithmetic one, and the low halves of 64-bit sums wrap as 32-bit sums do, so
// the low halves, put side by side, are the sums.
#pragma once

#include <immintrin.h>

#include "internal.h"
#include "lanes.h"

#ifndef AULO_X86
#error "src/x86/ is built for x86 only"
#endif

// The one spelling of the instruction-set attributes.
#define AULO_SSE2 [[gnu::target("sse2")]]
#define AULO_SSE41 [[gnu::target("sse4.1")]]
#define AULO_AVX2 [[gnu::target("avx2")]]
#define AULO_AVX512 [[gnu::target("avx2,avx512f,avx512bw,avx512dq,avx512vl")]]

// The lane types pass vectors by value between inlined functions only; GCC's note on the
// vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace aulo::x86 {

// The transforms' wrapping arithmetic on one subband per 32-bit lane. A product takes the
// 64-bit products of the even and of the odd lanes and keeps bits 28..59 of each: the low half
// of a 64-bit shift right by 28, which is the same for a logical and an arithmetic shift. The
// vector sits in a struct, so that no vector type crosses a call outside the kernels.
struct sse2_lanes {
  struct value {
    __m128i v;
  };
  static constexpr unsigned N = 4;
#define AULO_LANES AULO_SSE2 static
  AULO_LANES value add(value a, value b) { return {_mm_add_epi32(a.v, b.v)}; }
  AULO_LANES value sub(value a, value b) { return {_mm_sub_epi32(a.v, b.v)}; }
  AULO_LANES value neg(value a) { return {_mm_sub_epi32(_mm_setzero_si128(), a.v)}; }
  AULO_LANES value half(value a) {
    return {_mm_srai_epi32(_mm_add_epi32(a.v, _mm_srli_epi32(a.v, 31)), 1)};
  }
  // Unsigned products, then the high half made signed: less b where a < 0, less a where b < 0.
  AULO_LANES value mul(value a, value b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a.v, b.v), 28);
    const __m128i odd =
        _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32)), 28);
    const __m128i unsigned_product =
        _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
    const __m128i correction = _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a.v, 31), b.v),
                                             _mm_and_si128(_mm_srai_epi32(b.v, 31), a.v));
    return {_mm_sub_epi32(unsigned_product, _mm_slli_epi32(correction, 4))};
  }
  AULO_LANES value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  AULO_LANES value window(value a, aulo_fixed_t w) { return mul(a, w); }
  AULO_LANES value load(const aulo_fixed_t *p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
  }
  AULO_LANES void store(aulo_fixed_t *p, value a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
  }
  AULO_LANES value select(value mask, value a, value b) {  // b where mask is set, else a
    return {_mm_or_si128(_mm_andnot_si128(mask.v, a.v), _mm_and_si128(mask.v, b.v))};
  }
  AULO_LANES value sign_mask(value a) { return {_mm_srai_epi32(a.v, 31)}; }
  AULO_LANES value bits_xor(value a, value b) { return {_mm_xor_si128(a.v, b.v)}; }
  AULO_LANES value bits_and(value a, value b) { return {_mm_and_si128(a.v, b.v)}; }
  AULO_LANES value bits_or(value a, value b) { return {_mm_or_si128(a.v, b.v)}; }
  AULO_LANES value set1(int32_t v) { return {_mm_set1_epi32(v)}; }
  AULO_LANES value shift_right(value a, int n) { return {_mm_srli_epi32(a.v, n)}; }
  AULO_LANES value reverse(value a) { return {_mm_shuffle_epi32(a.v, 0x1b)}; }
  AULO_LANES value zero() { return {_mm_setzero_si128()}; }
  // Rows become columns: r[k] lane j becomes r[j] lane k.
  AULO_LANES void transpose(value r[4]) {
    const __m128i t0 = _mm_unpacklo_epi32(r[0].v, r[1].v), t1 = _mm_unpacklo_epi32(r[2].v, r[3].v);
    const __m128i t2 = _mm_unpackhi_epi32(r[0].v, r[1].v), t3 = _mm_unpackhi_epi32(r[2].v, r[3].v);
    r[0].v = _mm_unpacklo_epi64(t0, t1);
    r[1].v = _mm_unpackhi_epi64(t0, t1);
    r[2].v = _mm_unpacklo_epi64(t2, t3);
    r[3].v = _mm_unpackhi_epi64(t2, t3);
  }
  // X[k] lane j from p[18 j + k]: the 18 lines of N subbands from p on, a subband a lane.
  AULO_LANES void load_subbands(const aulo_fixed_t *p, value X[18]) {
    for (unsigned k = 0; k < 18; ++k)
      X[k] = {_mm_setr_epi32(p[k], p[18 + k], p[36 + k], p[54 + k])};
  }
  // The other way: p[18 j + k] from X[k] lane j.
  AULO_LANES void store_subbands(aulo_fixed_t *p, const value X[18]) {
    for (unsigned k = 0; k < 18; ++k) {
      alignas(16) aulo_fixed_t lanes[4];
      store(lanes, X[k]);
      for (unsigned j = 0; j < 4; ++j) p[18 * j + k] = lanes[j];
    }
  }
  AULO_LANES value odd_lanes() { return {_mm_setr_epi32(0, -1, 0, -1)}; }
  AULO_LANES bool any_greater(value a, value b) {
    return _mm_movemask_epi8(_mm_cmpgt_epi32(a.v, b.v)) != 0;
  }

  // The windowing. SSE2 multiplies unsigned numbers only: with x' = x + 2^31 (the sign bit
  // flipped) and d' = d + 2^17 both are unsigned, and x d = x' d' - 2^17 x' - 2^31 d' + 2^48,
  // whose terms after the first are multiples of 2^16; so w(x, d) = (x' d' >> 16) - 2 x - 2^15 d
  // modulo 2^32, exactly. The last two terms are summed in 32-bit lanes of their own.
  using coefficient = int32_t;
  static constexpr unsigned coefficient_at(unsigned i) { return i; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  struct window_sum {
    __m128i even, odd, rest;
  };
  AULO_LANES window_sum no_sum() { return {zero().v, zero().v, zero().v}; }
  template <bool subtract>
  AULO_LANES void taps(window_sum &s, value x, const int32_t *d) {
    const __m128i xu = _mm_xor_si128(x.v, _mm_set1_epi32(INT32_MIN)), dv = load(d).v;
    const __m128i du = _mm_add_epi32(dv, _mm_set1_epi32(1 << 17));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(xu, du), 16);
    const __m128i odd =
        _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(xu, 32), _mm_srli_epi64(du, 32)), 16);
    const __m128i rest = _mm_add_epi32(_mm_add_epi32(x.v, x.v), _mm_slli_epi32(dv, 15));
    if (subtract) {
      s.even = _mm_sub_epi64(s.even, even), s.odd = _mm_sub_epi64(s.odd, odd);
      s.rest = _mm_add_epi32(s.rest, rest);
    } else {
      s.even = _mm_add_epi64(s.even, even), s.odd = _mm_add_epi64(s.odd, odd);
      s.rest = _mm_sub_epi32(s.rest, rest);
    }
  }
  AULO_LANES void add_taps(window_sum &s, value x, const int32_t *d) { taps<false>(s, x, d); }
  AULO_LANES void sub_taps(window_sum &s, value x, const int32_t *d) { taps<true>(s, x, d); }
  AULO_LANES value sums(const window_sum &s) {
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    const __m128i products = _mm_or_si128(_mm_and_si128(s.even, low), _mm_slli_epi64(s.odd, 32));
    return {_mm_add_epi32(products, s.rest)};
  }
#undef AULO_LANES
};

struct sse41_lanes : sse2_lanes {
  AULO_SSE41 static value mul(value a, value b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(a.v, b.v), 28);
    const __m128i odd =
        _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32)), 4);
    return {_mm_blend_epi16(even, odd, 0xcc)};
  }
  AULO_SSE41 static value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  AULO_SSE41 static value window(value a, aulo_fixed_t w) { return mul(a, w); }

  // The windowing with signed products; the entries are 64-bit words, those of the even lanes
  // first, so that each product's coefficient already lies in the low half of its lane.
  using coefficient = int64_t;
  static constexpr unsigned coefficient_at(unsigned i) { return i % 2 * N / 2 + i / 2; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  struct window_sum {
    __m128i even, odd;
  };
  AULO_SSE41 static window_sum no_sum() { return {zero().v, zero().v}; }
  AULO_SSE41 static __m128i products(__m128i x, const int64_t *d) {
    return _mm_srli_epi64(_mm_mul_epi32(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(d))),
                          16);
  }
  AULO_SSE41 static void add_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm_add_epi64(s.even, products(x.v, d));
    s.odd = _mm_add_epi64(s.odd, products(_mm_srli_epi64(x.v, 32), d + N / 2));
  }
  AULO_SSE41 static void sub_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm_sub_epi64(s.even, products(x.v, d));
    s.odd = _mm_sub_epi64(s.odd, products(_mm_srli_epi64(x.v, 32), d + N / 2));
  }
  AULO_SSE41 static value sums(const window_sum &s) {
    return {_mm_blend_epi16(s.even, _mm_slli_epi64(s.odd, 32), 0xcc)};
  }
};

struct avx2_lanes {
  struct value {
    __m256i v;
  };
  static constexpr unsigned N = 8;
#define AULO_LANES AULO_AVX2 static
  AULO_LANES value add(value a, value b) { return {_mm256_add_epi32(a.v, b.v)}; }
  AULO_LANES value sub(value a, value b) { return {_mm256_sub_epi32(a.v, b.v)}; }
  AULO_LANES value neg(value a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }
  AULO_LANES value half(value a) {
    return {_mm256_srai_epi32(_mm256_add_epi32(a.v, _mm256_srli_epi32(a.v, 31)), 1)};
  }
  AULO_LANES value mul(value a, value b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a.v, b.v), 28);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_srli_epi64(a.v, 32), _mm256_srli_epi64(b.v, 32)), 4);
    return {_mm256_blend_epi32(even, odd, 0xaa)};
  }
  AULO_LANES value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  AULO_LANES value window(value a, aulo_fixed_t w) { return mul(a, w); }
  AULO_LANES value load(const aulo_fixed_t *p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))};
  }
  AULO_LANES void store(aulo_fixed_t *p, value a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a.v);
  }
  AULO_LANES value select(value mask, value a, value b) {
    return {_mm256_blendv_epi8(a.v, b.v, mask.v)};
  }
  AULO_LANES value sign_mask(value a) { return {_mm256_srai_epi32(a.v, 31)}; }
  AULO_LANES value bits_xor(value a, value b) { return {_mm256_xor_si256(a.v, b.v)}; }
  AULO_LANES value bits_and(value a, value b) { return {_mm256_and_si256(a.v, b.v)}; }
  AULO_LANES value bits_or(value a, value b) { return {_mm256_or_si256(a.v, b.v)}; }
  AULO_LANES value set1(int32_t v) { return {_mm256_set1_epi32(v)}; }
  AULO_LANES value shift_right(value a, int n) { return {_mm256_srli_epi32(a.v, n)}; }
  AULO_LANES value reverse(value a) {
    return {_mm256_permutevar8x32_epi32(a.v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0))};
  }
  AULO_LANES value zero() { return {_mm256_setzero_si256()}; }
  // Rows become columns: r[k] lane j becomes r[j] lane k.
  AULO_LANES void transpose(value r[8]) {
    __m256i t[8], u[8];
    for (unsigned i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_epi32(r[i].v, r[i + 1].v);
      t[i + 1] = _mm256_unpackhi_epi32(r[i].v, r[i + 1].v);
    }
    for (unsigned i = 0; i < 8; i += 4) {
      u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
      u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
      u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
      u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (unsigned i = 0; i < 4; ++i) {
      r[i].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
      r[i + 4].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
  }
  // As sse2_lanes: lines 0..15 by loads and transposes, 16 and 17 lane by lane.
  AULO_LANES void load_subbands(const aulo_fixed_t *p, value X[18]) {
    for (unsigned k = 0; k < 16; k += 8) {
      for (unsigned j = 0; j < 8; ++j) X[k + j] = load(p + 18 * j + k);
      transpose(X + k);
    }
    for (unsigned k = 16; k < 18; ++k)
      X[k] = {_mm256_setr_epi32(p[k], p[18 + k], p[36 + k], p[54 + k], p[72 + k], p[90 + k],
                                p[108 + k], p[126 + k])};
  }
  AULO_LANES void store_subbands(aulo_fixed_t *p, const value X[18]) {
    for (unsigned k = 0; k < 16; k += 8) {
      value r[8];
      for (unsigned j = 0; j < 8; ++j) r[j] = X[k + j];
      transpose(r);
      for (unsigned j = 0; j < 8; ++j) store(p + 18 * j + k, r[j]);
    }
    // Lines 16 and 17 of subband j side by side, one 64-bit store each.
    const __m256i low = _mm256_unpacklo_epi32(X[16].v, X[17].v);   // j = 0, 1 | 4, 5
    const __m256i high = _mm256_unpackhi_epi32(X[16].v, X[17].v);  // j = 2, 3 | 6, 7
    const __m128i pairs[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                              _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
    for (unsigned i = 0; i < 4; ++i) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 18 * (2 * i) + 16), pairs[i]);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 18 * (2 * i + 1) + 16),
                       _mm_unpackhi_epi64(pairs[i], pairs[i]));
    }
  }
  AULO_LANES value odd_lanes() { return {_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1)}; }
  AULO_LANES bool any_greater(value a, value b) {
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(a.v, b.v)) != 0;
  }

  // The windowing, as sse41_lanes.
  using coefficient = int64_t;
  static constexpr unsigned coefficient_at(unsigned i) { return i % 2 * N / 2 + i / 2; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  struct window_sum {
    __m256i even, odd;
  };
  AULO_LANES window_sum no_sum() { return {zero().v, zero().v}; }
  AULO_LANES __m256i products(__m256i x, const int64_t *d) {
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d));
    return _mm256_srli_epi64(_mm256_mul_epi32(x, dv), 16);
  }
  AULO_LANES void add_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm256_add_epi64(s.even, products(x.v, d));
    s.odd = _mm256_add_epi64(s.odd, products(_mm256_srli_epi64(x.v, 32), d + N / 2));
  }
  AULO_LANES void sub_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm256_sub_epi64(s.even, products(x.v, d));
    s.odd = _mm256_sub_epi64(s.odd, products(_mm256_srli_epi64(x.v, 32), d + N / 2));
  }
  AULO_LANES value sums(const window_sum &s) {
    return {_mm256_blend_epi32(s.even, _mm256_slli_epi64(s.odd, 32), 0xaa)};
  }
#undef AULO_LANES
};

// Sixteen lanes, with what the synthesis needs: its transform's arithmetic (as avx2_lanes),
// the moves and its windowing. The intrinsics are the zero-masked forms with every lane set:
// the plain ones start from an undefined vector, which GCC 12 warns of as maybe uninitialised.
struct avx512_lanes {
  struct value {
    __m512i v;
  };
  static constexpr unsigned N = 16;
#define AULO_LANES AULO_AVX512 static
  static constexpr __mmask16 all32 = 0xffff;
  static constexpr __mmask8 all64 = 0xff;
  AULO_LANES value add(value a, value b) { return {_mm512_add_epi32(a.v, b.v)}; }
  AULO_LANES value sub(value a, value b) { return {_mm512_sub_epi32(a.v, b.v)}; }
  AULO_LANES value mul(value a, aulo_fixed_t b) {
    const __m512i c = _mm512_set1_epi32(b);
    const __m512i even = _mm512_maskz_srli_epi64(all64, _mm512_maskz_mul_epi32(all64, a.v, c), 28);
    const __m512i odd = _mm512_maskz_slli_epi64(
        all64, _mm512_maskz_mul_epi32(all64, _mm512_maskz_srli_epi64(all64, a.v, 32), c), 4);
    return {_mm512_mask_blend_epi32(0xaaaa, even, odd)};
  }
  AULO_LANES value load(const aulo_fixed_t *p) { return {_mm512_loadu_si512(p)}; }
  AULO_LANES void store(aulo_fixed_t *p, value a) { _mm512_storeu_si512(p, a.v); }
  AULO_LANES value zero() { return {_mm512_setzero_si512()}; }
  AULO_LANES value reverse(value a) {
    const __m512i down =
        _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return {_mm512_maskz_permutexvar_epi32(all32, down, a.v)};
  }
  // Rows become columns: r[k] lane j becomes r[j] lane k. As avx2_lanes within 128-bit lanes,
  // then the 4 x 4 blocks of 128-bit lanes transposed.
  AULO_LANES void transpose(value r[16]) {
    __m512i t[16], u[16];
    for (unsigned i = 0; i < 16; i += 2) {
      t[i] = _mm512_maskz_unpacklo_epi32(all32, r[i].v, r[i + 1].v);
      t[i + 1] = _mm512_maskz_unpackhi_epi32(all32, r[i].v, r[i + 1].v);
    }
    for (unsigned i = 0; i < 16; i += 4) {
      u[i] = _mm512_maskz_unpacklo_epi64(all64, t[i], t[i + 2]);
      u[i + 1] = _mm512_maskz_unpackhi_epi64(all64, t[i], t[i + 2]);
      u[i + 2] = _mm512_maskz_unpacklo_epi64(all64, t[i + 1], t[i + 3]);
      u[i + 3] = _mm512_maskz_unpackhi_epi64(all64, t[i + 1], t[i + 3]);
    }
    // u[4 b + m]'s 128-bit lane L holds rows 4 b .. 4 b + 3 of column 4 L + m.
    for (unsigned m = 0; m < 4; ++m) {
      const __m512i v0 = _mm512_maskz_shuffle_i32x4(all32, u[m], u[4 + m], 0x44);
      const __m512i v1 = _mm512_maskz_shuffle_i32x4(all32, u[m], u[4 + m], 0xee);
      const __m512i v2 = _mm512_maskz_shuffle_i32x4(all32, u[8 + m], u[12 + m], 0x44);
      const __m512i v3 = _mm512_maskz_shuffle_i32x4(all32, u[8 + m], u[12 + m], 0xee);
      r[m].v = _mm512_maskz_shuffle_i32x4(all32, v0, v2, 0x88);
      r[4 + m].v = _mm512_maskz_shuffle_i32x4(all32, v0, v2, 0xdd);
      r[8 + m].v = _mm512_maskz_shuffle_i32x4(all32, v1, v3, 0x88);
      r[12 + m].v = _mm512_maskz_shuffle_i32x4(all32, v1, v3, 0xdd);
    }
  }

  using coefficient = int64_t;  // as avx2_lanes
  static constexpr unsigned coefficient_at(unsigned i) { return i % 2 * N / 2 + i / 2; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  struct window_sum {
    __m512i even, odd;
  };
  AULO_LANES window_sum no_sum() { return {_mm512_setzero_si512(), _mm512_setzero_si512()}; }
  AULO_LANES __m512i down32(__m512i a) { return _mm512_maskz_srli_epi64(all64, a, 32); }
  AULO_LANES __m512i products(__m512i x, const int64_t *d) {
    const __m512i dv = _mm512_loadu_si512(d);
    return _mm512_maskz_srli_epi64(all64, _mm512_maskz_mul_epi32(all64, x, dv), 16);
  }
  AULO_LANES void add_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm512_add_epi64(s.even, products(x.v, d));
    s.odd = _mm512_add_epi64(s.odd, products(down32(x.v), d + N / 2));
  }
  AULO_LANES void sub_taps(window_sum &s, value x, const int64_t *d) {
    s.even = _mm512_sub_epi64(s.even, products(x.v, d));
    s.odd = _mm512_sub_epi64(s.odd, products(down32(x.v), d + N / 2));
  }
  AULO_LANES value sums(const window_sum &s) {
    const __m512i odd_up = _mm512_maskz_slli_epi64(all64, s.odd, 32);
    return {_mm512_mask_blend_epi32(0xaaaa, s.even, odd_up)};
  }
#undef AULO_LANES
};

}  // namespace aulo::x86
