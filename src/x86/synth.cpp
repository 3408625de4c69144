// The synthesis's vector kernels (kernels.h): the transform of four slots (SSE2) or eight
// (AVX2) at once, one slot a lane, through the one DCT recursion of lane_kernels.h, and the
// windowing of four or eight taps a register. Same products and sums as synth.cpp's portable
// kernels, so the same bits.
#include "internal.h"

#ifdef AULO_X86

#include <cstring>
#include "lane_kernels.h"
#include "synth_tables.h"
#include "x86/kernels.h"
#include "x86/lanes_x86.h"

namespace aulo::x86 {

using synth_tables::D;

namespace {

// One channel's history unrolled in time for the length of a frame: slot u lies at
// [plane][u & 1][row][u >> 1], the record's 16 slots at u = phase .. phase + 15 and the frame's
// slot s at u = phase + 16 + s. The eight taps of a parity are then eight neighbours, oldest
// first, and each lane of the window has one coefficient whatever the phase.
constexpr unsigned timeline_length = 40;  // u >> 1 up to u = 15 + 16 + 39, 36 slots in batches of 8
struct timeline {
  int32_t v[2][2][16][timeline_length];
};

// Copies the record's 16 slots from u = base on into the timeline, or back from it. Of each
// parity the eight from the first position on are the record's eight columns, rotated: line
// first + j is column (first + j) & 7. A row is rotated as a block, read from its doubled copy.
template <bool into_timeline>
void copy_history(channel_filter &filter, uint32_t base, timeline &t) {
  constexpr size_t row_bytes = 8 * sizeof(int32_t);
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned p = 0; p < 2; ++p) {
      const unsigned first = (base + ((base ^ p) & 1)) >> 1;
      const unsigned turn = into_timeline ? first & 7 : -first & 7;
      for (unsigned r = 0; r < 16; ++r) {
        int32_t *line = &t.v[plane][p][r][first], *columns = filter[plane][p][r];
        int32_t twice[16];
        const int32_t *from = into_timeline ? columns : line;
        std::memcpy(twice, from, row_bytes);
        std::memcpy(twice + 8, from, row_bytes);
        std::memcpy(into_timeline ? line : columns, twice + turn, row_bytes);
      }
    }
}

// Where slot u's outputs read, as in transform_slot: the eight taps of row r of E (the even ages,
// the slot itself newest), of O (the odd ages) and of Z (row 0 of plane 0 at the odd ages).
struct slot_rows {
  const int32_t (&even_plane)[16][timeline_length], (&odd_plane)[16][timeline_length];
  const int32_t *Z;
  unsigned even, odd;  // positions of the oldest taps
  const int32_t *e(unsigned r) const { return &even_plane[r][even]; }
  const int32_t *o(unsigned r) const { return &odd_plane[r][odd]; }
};

slot_rows rows_of(const timeline &t, uint32_t u) {
  const unsigned p = u & 1, even = (u >> 1) - 7, odd = ((u - 1) >> 1) - 7;
  return {t.v[0][p], t.v[1][p ^ 1], &t.v[0][p ^ 1][0][odd], even, odd};
}

// The window by lane: lane m of E is age 14 - 2m, lane m of O age 15 - 2m; the a side weighs an
// age with D[r][age], the mirrored b side with D[r][15 - age]. Each entry is offset by `bias`.
enum lanes : unsigned { even_a, even_b, odd_a, odd_b };
struct window_lanes_table {
  int32_t rows[17][4][8];
  int32_t pad;  // the odd taps' coefficients are read one entry on, so one past the last
};

constexpr window_lanes_table lanes_of_window(int32_t bias) {
  window_lanes_table table{};
  for (unsigned r = 0; r < 17; ++r)
    for (unsigned m = 0; m < 8; ++m) {
      table.rows[r][even_a][m] = D[r][14 - 2 * m] + bias;
      table.rows[r][even_b][m] = D[r][1 + 2 * m] + bias;
      table.rows[r][odd_a][m] = D[r][15 - 2 * m] + bias;
      table.rows[r][odd_b][m] = D[r][2 * m] + bias;
    }
  return table;
}

constexpr window_lanes_table W = lanes_of_window(0);
static_assert(W.rows[0][even_a][0] == D[0][14] && W.rows[16][odd_b][7] == D[16][14]);

// ---- SSE2 and SSE4.1: four taps a register -----------------------------------------------------

AULO_SSE2 inline __m128i load4(const int32_t *p) { return sse2_lanes::load(p).v; }

// The window products of eight taps, w(x[k], d[k]), as two 64-bit lanes whose low halves add up
// to their sum: 32 x 32 -> 64-bit products of the even lanes, then of the odd lanes moved down
// (their coefficients read one entry on), each shifted right by 16. The low 32 bits of the
// logical shift are those of the arithmetic one, and the low halves of 64-bit sums wrap as
// 32-bit sums do.
struct signed_products {  // SSE4.1's pmuldq
  AULO_SSE2 static __m128i product(__m128i x, __m128i d) {
    // Written as the instruction so that this kernel shares the SSE2-compiled windowing.
    __asm__("pmuldq %1, %0" : "+x"(x) : "x"(d));
    return x;
  }
  AULO_SSE2 static __m128i taps(const int32_t *x, unsigned r, lanes kind) {
    const int32_t *d = W.rows[r][kind];
    __m128i sum = _mm_setzero_si128();
    for (unsigned h = 0; h < 8; h += 4) {
      const __m128i v = load4(x + h);
      const __m128i even = product(v, load4(d + h));
      const __m128i odd = product(_mm_srli_epi64(v, 32), load4(d + h + 1));
      sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_srli_epi64(even, 16), _mm_srli_epi64(odd, 16)));
    }
    return sum;
  }
};

// SSE2 multiplies unsigned numbers only. With x' = x + 2^31 (the sign bit flipped) and
// d' = d + 2^17 (every coefficient is below 2^17 in magnitude) both are unsigned, and
// x d = x' d' - 2^17 x' - 2^31 d' + 2^48, whose terms after the first are multiples of 2^16; so
// w(x, d) = (x' d' >> 16) - 2 x - 2^15 d modulo 2^32, exactly. The x terms are summed in the
// 64-bit lanes; the d terms of eight taps are one constant.
constexpr int32_t unsigned_bias = 1 << 17;
constexpr window_lanes_table W_unsigned = lanes_of_window(unsigned_bias);

constexpr bool offsets_are_unsigned() {
  for (const auto &row : W_unsigned.rows)
    for (const auto &lane : row)
      for (int32_t d : lane)
        if (d < 0) return false;
  return true;
}
static_assert(offsets_are_unsigned());

constexpr std::array<std::array<uint32_t, 4>, 17> scaled_window_sums() {
  std::array<std::array<uint32_t, 4>, 17> sums{};
  for (unsigned r = 0; r < 17; ++r)
    for (unsigned kind = 0; kind < 4; ++kind)
      for (int32_t d : W.rows[r][kind]) sums[r][kind] += static_cast<uint32_t>(d) << 15;
  return sums;
}
constexpr auto window_sums = scaled_window_sums();

struct unsigned_products {
  AULO_SSE2 static __m128i taps(const int32_t *x, unsigned r, lanes kind) {
    const int32_t *d = W_unsigned.rows[r][kind];
    const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    __m128i sum = _mm_cvtsi32_si128(static_cast<int32_t>(0u - window_sums[r][kind]));
    for (unsigned h = 0; h < 8; h += 4) {
      const __m128i v = _mm_xor_si128(load4(x + h), sign), v_odd = _mm_srli_epi64(v, 32);
      const __m128i even = _mm_mul_epu32(v, load4(d + h));
      const __m128i odd = _mm_mul_epu32(v_odd, load4(d + h + 1));
      sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_srli_epi64(even, 16), _mm_srli_epi64(odd, 16)));
      const __m128i x_sum = _mm_add_epi64(v, v_odd);  // 2 x' is 2 x modulo 2^32
      sum = _mm_sub_epi64(sum, _mm_add_epi64(x_sum, x_sum));
    }
    return sum;
  }
};

// Four outputs from their four pairs of 64-bit lanes: the low halves gathered, then added.
AULO_SSE2 inline __m128i sum4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
  const __m128 p01 = _mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), 0x88);
  const __m128 p23 = _mm_shuffle_ps(_mm_castsi128_ps(v2), _mm_castsi128_ps(v3), 0x88);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(p01, p23, 0x88)),
                       _mm_castps_si128(_mm_shuffle_ps(p01, p23, 0xdd)));
}

AULO_SSE2 inline __m128i reversed4(__m128i v) { return _mm_shuffle_epi32(v, 0x1b); }

AULO_SSE2 inline void store4(aulo_fixed_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// The sums of the windowing, as in synth_full: out[r] (a) and out[32 - r] (b) of one row,
// which read the same history, then out[0] and out[16].
struct row_sums4 {
  __m128i a, b;
};

template <class P>
struct sse_sums {
  const slot_rows &s;
  AULO_SSE2 row_sums4 row(unsigned r) const {
    return {_mm_sub_epi64(P::taps(s.e(r), r, even_a), P::taps(s.o(r - 1), r, odd_a)),
            _mm_add_epi64(P::taps(s.e(r), r, even_b), P::taps(s.o(r - 1), r, odd_b))};
  }
  AULO_SSE2 __m128i first() const {
    return _mm_sub_epi64(P::taps(s.e(0), 0, even_a), P::taps(s.Z, 0, odd_a));
  }
  AULO_SSE2 __m128i middle() const {
    return _mm_sub_epi64(_mm_setzero_si128(), P::taps(s.o(15), 16, odd_a));
  }
};

// Rows in order, each row's two sums stored with their neighbours while its history is at hand.
template <class P, bool half>
AULO_SSE2 void window_sse(const slot_rows &s, aulo_fixed_t *out) {
  const sse_sums<P> w{s};
  if constexpr (half) {
    const auto r2 = w.row(2), r4 = w.row(4), r6 = w.row(6), r8 = w.row(8);
    store4(out, sum4(w.first(), r2.a, r4.a, r6.a));
    store4(out + 12, reversed4(sum4(r2.b, r4.b, r6.b, r8.b)));
    const auto r10 = w.row(10), r12 = w.row(12), r14 = w.row(14);
    store4(out + 4, sum4(r8.a, r10.a, r12.a, r14.a));
    store4(out + 8, reversed4(sum4(r10.b, r12.b, r14.b, w.middle())));
  } else {
    const auto r1 = w.row(1), r2 = w.row(2), r3 = w.row(3), r4 = w.row(4);
    store4(out, sum4(w.first(), r1.a, r2.a, r3.a));
    store4(out + 28, reversed4(sum4(r1.b, r2.b, r3.b, r4.b)));
    const auto r5 = w.row(5), r6 = w.row(6), r7 = w.row(7), r8 = w.row(8);
    store4(out + 4, sum4(r4.a, r5.a, r6.a, r7.a));
    store4(out + 24, reversed4(sum4(r5.b, r6.b, r7.b, r8.b)));
    const auto r9 = w.row(9), r10 = w.row(10), r11 = w.row(11), r12 = w.row(12);
    store4(out + 8, sum4(r8.a, r9.a, r10.a, r11.a));
    store4(out + 20, reversed4(sum4(r9.b, r10.b, r11.b, r12.b)));
    const auto r13 = w.row(13), r14 = w.row(14), r15 = w.row(15);
    store4(out + 12, sum4(r12.a, r13.a, r14.a, r15.a));
    store4(out + 16, reversed4(sum4(r13.b, r14.b, r15.b, w.middle())));
  }
}

// The transforms of `count` (1 to 4) slots from u on, slot u + j in lane j; lanes past `count`
// transform silence into positions no slot of the frame reads.
AULO_SSE2 void transform4(timeline &t, uint32_t u, const aulo_fixed_t (*in)[32], unsigned count) {
  using L = sse2_lanes;
  L::value x[32], X[32];
  for (unsigned k = 0; k < 32; k += 4) {
    for (unsigned j = 0; j < 4; ++j) x[k + j] = j < count ? L::load(&in[j][k]) : L::zero();
    L::transpose(x + k);
  }
  dct<32, L>(x, X);
  // Lanes 0 and 2 go to parity u & 1 from u >> 1 on, lanes 1 and 3 to the other from
  // (u + 1) >> 1 on.
  const unsigned p = u & 1, even = u >> 1, odd = (u + 1) >> 1;
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned r = 0; r < 16; ++r) {
      const __m128i v = _mm_shuffle_epi32(X[plane ? 15 - r : 16 + r].v, 0xd8);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(&t.v[plane][p][r][even]), v);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(&t.v[plane][p ^ 1][r][odd]),
                       _mm_unpackhi_epi64(v, v));
    }
}

// ---- AVX2: eight taps a register, and the transform of eight slots at once ----------------------

AULO_AVX2 inline __m256i load8(const int32_t *p) { return avx2_lanes::load(p).v; }

// As signed_products::taps, in four 64-bit lanes.
AULO_AVX2 inline __m256i taps8(const int32_t *x, unsigned r, lanes kind) {
  const int32_t *d = W.rows[r][kind];
  const __m256i v = load8(x);
  const __m256i even = _mm256_mul_epi32(v, load8(d));
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), load8(d + 1));
  return _mm256_add_epi64(_mm256_srli_epi64(even, 16), _mm256_srli_epi64(odd, 16));
}

AULO_AVX2 inline __m256i low_halves(__m256i a, __m256i b) {
  const __m256 low = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88);
  return _mm256_castps_si256(low);
}

// Four outputs from their four 64-bit lanes each: the sums of lanes 0 and 1 in the low half, of
// lanes 2 and 3 in the high half.
AULO_AVX2 inline __m256i quad(__m256i v0, __m256i v1, __m256i v2, __m256i v3) {
  return _mm256_hadd_epi32(low_halves(v0, v1), low_halves(v2, v3));
}

// Eight outputs from two quads.
AULO_AVX2 inline __m256i join(__m256i q0, __m256i q1) {
  return _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20),
                          _mm256_permute2x128_si256(q0, q1, 0x31));
}

AULO_AVX2 inline __m256i reversed8(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

AULO_AVX2 inline void store8(int32_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// As sse_sums.
struct row_sums8 {
  __m256i a, b;
};

struct avx2_sums {
  const slot_rows &s;
  AULO_AVX2 row_sums8 row(unsigned r) const {
    return {_mm256_sub_epi64(taps8(s.e(r), r, even_a), taps8(s.o(r - 1), r, odd_a)),
            _mm256_add_epi64(taps8(s.e(r), r, even_b), taps8(s.o(r - 1), r, odd_b))};
  }
  AULO_AVX2 __m256i first() const {
    return _mm256_sub_epi64(taps8(s.e(0), 0, even_a), taps8(s.Z, 0, odd_a));
  }
  AULO_AVX2 __m256i middle() const {
    return _mm256_sub_epi64(_mm256_setzero_si256(), taps8(s.o(15), 16, odd_a));
  }
};

// Rows in order, each row's two sums taken into their quads while its history is at hand.
template <bool half>
AULO_AVX2 void window_avx2(const slot_rows &s, aulo_fixed_t *out) {
  const avx2_sums w{s};
  if constexpr (half) {
    const auto r2 = w.row(2), r4 = w.row(4), r6 = w.row(6), r8 = w.row(8);
    const __m256i even = quad(w.first(), r2.a, r4.a, r6.a), odd = quad(r2.b, r4.b, r6.b, r8.b);
    const auto r10 = w.row(10), r12 = w.row(12), r14 = w.row(14);
    store8(out, join(even, quad(r8.a, r10.a, r12.a, r14.a)));
    store8(out + 8, reversed8(join(odd, quad(r10.b, r12.b, r14.b, w.middle()))));
  } else {
    const auto r1 = w.row(1), r2 = w.row(2), r3 = w.row(3), r4 = w.row(4);
    const __m256i low = quad(w.first(), r1.a, r2.a, r3.a), high = quad(r1.b, r2.b, r3.b, r4.b);
    const auto r5 = w.row(5), r6 = w.row(6), r7 = w.row(7), r8 = w.row(8);
    store8(out, join(low, quad(r4.a, r5.a, r6.a, r7.a)));
    store8(out + 24, reversed8(join(high, quad(r5.b, r6.b, r7.b, r8.b))));
    const auto r9 = w.row(9), r10 = w.row(10), r11 = w.row(11), r12 = w.row(12);
    const __m256i mid_a = quad(r8.a, r9.a, r10.a, r11.a), mid_b = quad(r9.b, r10.b, r11.b, r12.b);
    const auto r13 = w.row(13), r14 = w.row(14), r15 = w.row(15);
    store8(out + 8, join(mid_a, quad(r12.a, r13.a, r14.a, r15.a)));
    store8(out + 16, reversed8(join(mid_b, quad(r13.b, r14.b, r15.b, w.middle()))));
  }
}

// The transforms of `count` (1 to 8) slots from u on, slot u + j in lane j; lanes past `count`
// transform silence into positions no slot of the frame reads.
AULO_AVX2 void transform8(timeline &t, uint32_t u, const aulo_fixed_t (*in)[32], unsigned count) {
  using L = avx2_lanes;
  L::value x[32], X[32];
  for (unsigned k = 0; k < 32; k += 8) {
    for (unsigned j = 0; j < 8; ++j) x[k + j] = j < count ? L::load(&in[j][k]) : L::zero();
    L::transpose(x + k);
  }
  dct<32, L>(x, X);
  // Even lanes go to parity u & 1 from u >> 1 on, odd lanes to the other from (u + 1) >> 1 on.
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const unsigned p = u & 1, even = u >> 1, odd = (u + 1) >> 1;
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned r = 0; r < 16; ++r) {
      const __m256i v = _mm256_permutevar8x32_epi32(X[plane ? 15 - r : 16 + r].v, split);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(&t.v[plane][p][r][even]),
                       _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(&t.v[plane][p ^ 1][r][odd]),
                       _mm256_extracti128_si256(v, 1));
    }
}

// ---- The kernels ---------------------------------------------------------------------------

// One channel's frame: its history into the timeline, the transforms `lanes` slots at a time,
// the windowing slot by slot, and the last 16 slots back into the record.
template <unsigned lanes, auto transform, auto window, unsigned outputs>
[[gnu::always_inline]] inline void synth_lanes(channel_filter &filter, uint32_t phase,
                                  const aulo_fixed_t sbsample[][32], unsigned ns,
                                  aulo_fixed_t *samples) {
  timeline t;
  copy_history<true>(filter, phase, t);
  for (unsigned s = 0; s < ns; s += lanes) transform(t, phase + 16 + s, sbsample + s, ns - s);
  for (unsigned s = 0; s < ns; ++s, samples += outputs) window(rows_of(t, phase + 16 + s), samples);
  copy_history<false>(filter, phase + ns, t);
}

}  // namespace

AULO_ALIGN_STACK void synth_full_sse2(channel_filter &filter, uint32_t phase,
                                      const aulo_fixed_t sbsample[][32], unsigned ns,
                                      aulo_fixed_t *samples) {
  synth_lanes<4, transform4, window_sse<unsigned_products, false>, 32>(filter, phase, sbsample,
                                                                       ns, samples);
}
AULO_ALIGN_STACK void synth_half_sse2(channel_filter &filter, uint32_t phase,
                                      const aulo_fixed_t sbsample[][32], unsigned ns,
                                      aulo_fixed_t *samples) {
  synth_lanes<4, transform4, window_sse<unsigned_products, true>, 16>(filter, phase, sbsample,
                                                                      ns, samples);
}
AULO_ALIGN_STACK void synth_full_sse41(channel_filter &filter, uint32_t phase,
                                       const aulo_fixed_t sbsample[][32], unsigned ns,
                                       aulo_fixed_t *samples) {
  synth_lanes<4, transform4, window_sse<signed_products, false>, 32>(filter, phase, sbsample,
                                                                     ns, samples);
}
AULO_ALIGN_STACK void synth_half_sse41(channel_filter &filter, uint32_t phase,
                                       const aulo_fixed_t sbsample[][32], unsigned ns,
                                       aulo_fixed_t *samples) {
  synth_lanes<4, transform4, window_sse<signed_products, true>, 16>(filter, phase, sbsample, ns,
                                                                    samples);
}
AULO_AVX2 AULO_ALIGN_STACK void synth_full_avx2(channel_filter &filter, uint32_t phase,
                                                const aulo_fixed_t sbsample[][32], unsigned ns,
                                                aulo_fixed_t *samples) {
  synth_lanes<8, transform8, window_avx2<false>, 32>(filter, phase, sbsample, ns, samples);
}
AULO_AVX2 AULO_ALIGN_STACK void synth_half_avx2(channel_filter &filter, uint32_t phase,
                                                const aulo_fixed_t sbsample[][32], unsigned ns,
                                                aulo_fixed_t *samples) {
  synth_lanes<8, transform8, window_avx2<true>, 16>(filter, phase, sbsample, ns, samples);
}

}  // namespace aulo::x86

#endif  // AULO_X86
