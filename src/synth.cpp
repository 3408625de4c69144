// Polyphase synthesis: 32 subband samples per slot and channel become 32 PCM samples (16 at half
// rate) through a 32-point cosine transform, a 16-slot history and the 512-tap window. The x86
// vector kernels after the portable ones form the same products and sums, several at a time.
#include <cstring>
#include <type_traits>

#include "internal.h"

#ifdef AULO_X86
#include <immintrin.h>
#endif

namespace aulo {

// ---- Window table ----------------------------------------------------------------------------

namespace {

// D(32j + i) x 65536 of the standard's synthesis window, row i = 0..16, column j = 0..15. Rows 17
// to 31 follow from these by the window's antisymmetry D(512 - n) = -D(n).
constexpr int32_t window_rows[17][16] = {
  { 0,  -29, 213,  -459, 2037, -5153,  6574, -37489, 75038, 37489, 6574, 5153, 2037,  459, 213, 29},
  {-1,  -31, 218,  -519, 2000, -5517,  5959, -39336, 74992, 35640, 7134, 4788, 2063,  401, 208, 26},
  {-1,  -35, 222,  -581, 1952, -5879,  5288, -41176, 74856, 33791, 7640, 4425, 2080,  347, 202, 24},
  {-1,  -38, 225,  -645, 1893, -6237,  4561, -43006, 74630, 31947, 8092, 4063, 2087,  294, 196, 21},
  {-1,  -41, 227,  -711, 1822, -6589,  3776, -44821, 74313, 30112, 8492, 3705, 2085,  244, 190, 19},
  {-1,  -45, 228,  -779, 1739, -6935,  2935, -46617, 73908, 28289, 8840, 3351, 2075,  197, 183, 17},
  {-1,  -49, 228,  -848, 1644, -7271,  2037, -48390, 73415, 26482, 9139, 3004, 2057,  153, 176, 16},
  {-2,  -53, 227,  -919, 1535, -7597,  1082, -50137, 72835, 24694, 9389, 2663, 2032,  111, 169, 14},
  {-2,  -58, 224,  -991, 1414, -7910,    70, -51853, 72169, 22929, 9592, 2330, 2001,   72, 161, 13},
  {-2,  -63, 221, -1064, 1280, -8209,  -998, -53534, 71420, 21189, 9750, 2006, 1962,   36, 154, 11},
  {-2,  -68, 215, -1137, 1131, -8491, -2122, -55178, 70590, 19478, 9863, 1692, 1919,    2, 147, 10},
  {-3,  -73, 208, -1210,  970, -8755, -3300, -56778, 69679, 17799, 9935, 1388, 1870,  -29, 139,  9},
  {-3,  -79, 200, -1283,  794, -8998, -4533, -58333, 68692, 16155, 9966, 1095, 1817,  -57, 132,  8},
  {-4,  -85, 189, -1356,  605, -9219, -5818, -59838, 67629, 14548, 9959,  814, 1759,  -83, 125,  7},
  {-4,  -91, 177, -1428,  402, -9416, -7154, -61289, 66494, 12980, 9916,  545, 1698, -106, 117,  7},
  {-5,  -97, 163, -1498,  185, -9585, -8540, -62684, 65290, 11455, 9838,  288, 1634, -127, 111,  6},
  {-5, -104, 146, -1567,  -45, -9727, -9975, -64019, 64019,  9975, 9727,   45, 1567, -146, 104,  5},
};

// Columns 16 to 31 repeat 0 to 15, so eight taps two columns apart never wrap.
constexpr window_table repeat_columns() {
  window_table table{};
  for (unsigned i = 0; i < 17; ++i)
    for (unsigned j = 0; j < 32; ++j) table[i][j] = window_rows[i][j % 16];
  return table;
}

}  // namespace

constexpr window_table D = repeat_columns();
static_assert(D[0][8] == 75038 && D[1][1] == -31 && D[8][6] == 70 && D[16][7] == -64019);
static_assert(D[16][31] == D[16][15] && D[16][15] == 5 && D[0][16] == 0);

// ---- dct32 -----------------------------------------------------------------------------------

// cos64[k] = cos(k pi / 64) x 2^28 rounded to nearest; entry 0 (1.0) only keeps the index k.
constexpr std::array<aulo_fixed_t, 32> cos64 = {
  0x10000000, 0x0FFB10F2, 0x0FEC46D2, 0x0FD3AAC0,
  0x0FB14BE8, 0x0F853F7E, 0x0F4FA0AB, 0x0F109082,
  0x0EC835E8, 0x0E76BD7A, 0x0E1C5979, 0x0DB941A3,
  0x0D4DB315, 0x0CD9F024, 0x0C5E4036, 0x0BDAEF91,
  0x0B504F33, 0x0ABEB49A, 0x0A267993, 0x0987FBFE,
  0x08E39D9D, 0x0839C3CD, 0x078AD74E, 0x06D74402,
  0x061F78AA, 0x0563E69D, 0x04A5018C, 0x03E33F2F,
  0x031F1708, 0x0259020E, 0x01917A6C, 0x00C8FB30,
};
static_assert(cos64[1] == 0x0FFB10F2 && cos64[2] == 0x0FEC46D2 && cos64[8] == 0x0EC835E8 &&
              cos64[16] == 0x0B504F33 && cos64[24] == 0x061F78AA && cos64[31] == 0x00C8FB30);

namespace {

// Unnormalised DCT-II of size N: the even outputs are the transform of the folded sums, the odd
// ones come from the transform of the weighted differences, X[2r + 1] = 2 H[r] - X[2r - 1].
template <unsigned N>
inline void dct(const aulo_fixed_t *x, aulo_fixed_t *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    aulo_fixed_t g[half], h[half], G[half], H[half];
    for (unsigned n = 0; n < half; ++n) {
      g[n] = wrap_add(x[n], x[N - 1 - n]);
      h[n] = aulo_f_mul(wrap_sub(x[n], x[N - 1 - n]), cos64[(2 * n + 1) * 32 / N]);
    }
    dct<half>(g, G);
    dct<half>(h, H);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = G[r];
    X[1] = H[0];
    for (unsigned r = 1; r < half; ++r) X[2 * r + 1] = wrap_sub(wrap_add(H[r], H[r]), X[2 * r - 1]);
  }
}

}  // namespace

void dct32(const aulo_fixed_t in[32], unsigned column, aulo_fixed_t plane0[16][8],
           aulo_fixed_t plane1[16][8]) {
  aulo_fixed_t X[32];
  dct<32>(in, X);
  for (unsigned r = 0; r < 16; ++r) {
    plane0[r][column] = X[16 + r];
    plane1[r][column] = X[15 - r];
  }
}

// ---- Windowing -------------------------------------------------------------------------------

namespace {

// The window as the portable code reads it: in 64-bit words where the machine has them, so that
// each product is one multiply with a memory operand; in 32-bit ones elsewhere, where the
// widening 32 x 32 multiply is the single instruction.
using window_word = std::conditional_t<(sizeof(void *) >= 8), int64_t, int32_t>;
using wide_window_table = std::array<std::array<window_word, 32>, 17>;
constexpr wide_window_table widen(const window_table &table) {
  wide_window_table wide{};
  for (unsigned i = 0; i < 17; ++i)
    for (unsigned j = 0; j < 32; ++j) wide[i][j] = table[i][j];
  return wide;
}
constexpr wide_window_table D_words = widen(D);

// Window product: 28 + 16 fraction bits back to 28, truncated; unsigned so that sums wrap.
inline uint32_t w(int64_t x, int64_t d) { return static_cast<uint32_t>((x * d) >> 16); }

// The sum of w(row[k], window[start + a(k)]) over the eight taps, a(k) = (16 - 2k) AND 15, given
// d = &window[start + 16]: the columns repeat, so every tap is at a fixed offset, d[-2k].
inline uint32_t sum_a(const aulo_fixed_t (&row)[8], const window_word *d) {
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += w(row[k], d[-2 * k]);
  return sum;
}

// The sums of both sides of a row: sum_a from a, and the sum of w(row[k], window[b(k) - start])
// over the eight taps, b(k) = 15 + 2k, given b = &window[15 - start]. Each tap is read once.
struct side_sums {
  uint32_t a, b;
};
inline side_sums sums_ab(const aulo_fixed_t (&row)[8], const window_word *a, const window_word *b) {
  side_sums sum = {0, 0};
  for (int k = 0; k < 8; ++k) {
    const int64_t x = row[k];
    sum.a += w(x, a[-2 * k]);
    sum.b += w(x, b[2 * k]);
  }
  return sum;
}

constexpr aulo_fixed_t fixed(uint32_t sum) { return static_cast<aulo_fixed_t>(sum); }

// What one slot's outputs read after its transform: plane 0 of the current parity (E, the even
// ages), plane 1 of the other parity (O, the odd ages) and row 0 of plane 0 there (Z), and the
// window columns that the a and b sides start from for the two parities (e + 16, o + 16, 15 - e,
// 15 - o), computed once per slot.
struct Taps {
  const aulo_fixed_t (&E)[16][8];
  const aulo_fixed_t (&O)[16][8];
  const aulo_fixed_t (&Z)[8];
  size_t ae, ao, be, bo;
};

inline Taps transform_slot(channel_filter &filter, uint32_t phase, const aulo_fixed_t in[32]) {
  const unsigned p = phase & 1;
  dct32(in, phase >> 1, filter[0][p], filter[1][p]);
  const size_t e = phase & 14, o = ((phase - 1) & 14) | 1;
  return {filter[0][p], filter[1][p ^ 1], filter[0][p ^ 1][0], e + 16, o + 16, 15 - e, 15 - o};
}

}  // namespace

// Row r of the a side gives out[r], of the b side out[32 - r].
void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 32, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D_words[0][t.ae]) - sum_a(t.Z, &D_words[0][t.ao]));
    for (unsigned r = 1; r < 16; ++r) {
      const side_sums e = sums_ab(t.E[r], &D_words[r][t.ae], &D_words[r][t.be]);
      const side_sums o = sums_ab(t.O[r - 1], &D_words[r][t.ao], &D_words[r][t.bo]);
      samples[r] = fixed(e.a - o.a);
      samples[32 - r] = fixed(e.b + o.b);
    }
    samples[16] = fixed(0u - sum_a(t.O[15], &D_words[16][t.ao]));
  }
}

// Only the even outputs: out[2m] for m = 0..15, from the even rows and their mirrors.
void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 16, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D_words[0][t.ae]) - sum_a(t.Z, &D_words[0][t.ao]));
    for (unsigned r = 2; r < 16; r += 2) {
      const side_sums e = sums_ab(t.E[r], &D_words[r][t.ae], &D_words[r][t.be]);
      const side_sums o = sums_ab(t.O[r - 1], &D_words[r][t.ao], &D_words[r][t.bo]);
      samples[r / 2] = fixed(e.a - o.a);
      samples[16 - r / 2] = fixed(e.b + o.b);
    }
    samples[8] = fixed(0u - sum_a(t.O[15], &D_words[16][t.ao]));
  }
}

// ---- Vector kernels --------------------------------------------------------------------------

#ifdef AULO_X86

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
// parity the eight from the first position on are the record's eight columns, rotated.
template <bool into_timeline>
void copy_history(channel_filter &filter, uint32_t base, timeline &t) {
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned p = 0; p < 2; ++p) {
      const unsigned first = (base + ((base ^ p) & 1)) >> 1;
      for (unsigned r = 0; r < 16; ++r)
        for (unsigned i = first; i < first + 8; ++i) {
          int32_t &line = t.v[plane][p][r][i], &column = filter[plane][p][r][i & 7];
          if constexpr (into_timeline)
            line = column;
          else
            column = line;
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

#define AULO_SSE2 __attribute__((target("sse2")))

AULO_SSE2 inline __m128i load4(const int32_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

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

// aulo_f_mul of every lane by one positive constant c with unsigned products: with x' = x + 2^31,
// x c = x' c - 2^31 c, so the product is (x' c >> 28) - 8 c, exactly; x' c is below 2^60, so the
// shifted even products leave their high halves clear for the odd ones.
AULO_SSE2 inline __m128i f_mul4(__m128i x, aulo_fixed_t factor) {
  const __m128i c = _mm_set1_epi32(factor);
  const __m128i v = _mm_xor_si128(x, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, c), AULO_F_FRACBITS);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), c), AULO_F_FRACBITS);
  return _mm_sub_epi32(_mm_or_si128(even, _mm_slli_epi64(odd, 32)), _mm_set1_epi32(8 * factor));
}

// dct<N> with one slot a lane: the same sums and the same products.
template <unsigned N>
AULO_SSE2 inline void dct4(const __m128i *x, __m128i *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    __m128i g[half], h[half], G[half], H[half];
    for (unsigned n = 0; n < half; ++n) {
      g[n] = _mm_add_epi32(x[n], x[N - 1 - n]);
      h[n] = f_mul4(_mm_sub_epi32(x[n], x[N - 1 - n]), cos64[(2 * n + 1) * 32 / N]);
    }
    dct4<half>(g, G);
    dct4<half>(h, H);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = G[r];
    X[1] = H[0];
    for (unsigned r = 1; r < half; ++r)
      X[2 * r + 1] = _mm_sub_epi32(_mm_add_epi32(H[r], H[r]), X[2 * r - 1]);
  }
}

// Rows become columns: r[j] lane k becomes r[k] lane j.
AULO_SSE2 inline void transpose4(__m128i r[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t1);
  r[1] = _mm_unpackhi_epi64(t0, t1);
  r[2] = _mm_unpacklo_epi64(t2, t3);
  r[3] = _mm_unpackhi_epi64(t2, t3);
}

// The transforms of `count` (1 to 4) slots from u on, slot u + j in lane j; lanes past `count`
// transform silence into positions no slot of the frame reads.
AULO_SSE2 void transform4(timeline &t, uint32_t u, const aulo_fixed_t (*in)[32], unsigned count) {
  __m128i x[32], X[32];
  for (unsigned k = 0; k < 32; k += 4) {
    for (unsigned j = 0; j < 4; ++j) x[k + j] = j < count ? load4(&in[j][k]) : _mm_setzero_si128();
    transpose4(x + k);
  }
  dct4<32>(x, X);
  // Lanes 0 and 2 go to parity u & 1 from u >> 1 on, lanes 1 and 3 to the other from
  // (u + 1) >> 1 on.
  const unsigned p = u & 1, even = u >> 1, odd = (u + 1) >> 1;
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned r = 0; r < 16; ++r) {
      const __m128i v = _mm_shuffle_epi32(X[plane ? 15 - r : 16 + r], 0xd8);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(&t.v[plane][p][r][even]), v);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(&t.v[plane][p ^ 1][r][odd]),
                       _mm_unpackhi_epi64(v, v));
    }
}

// ---- AVX2: eight taps a register, and the transform of eight slots at once ----------------------

#define AULO_AVX2 __attribute__((target("avx2")))

AULO_AVX2 inline __m256i load8(const int32_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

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

// aulo_f_mul of every lane by one constant: the 64-bit products of the even and the odd lanes,
// bits 28 to 59 of each put back in its lane.
AULO_AVX2 inline __m256i f_mul8(__m256i x, aulo_fixed_t factor) {
  const __m256i c = _mm256_set1_epi32(factor);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, c), AULO_F_FRACBITS);
  const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), c),
                                        32 - AULO_F_FRACBITS);
  return _mm256_blend_epi32(even, odd, 0xaa);
}

// dct<N> with one slot a lane: the same sums and the same products.
template <unsigned N>
AULO_AVX2 inline void dct8(const __m256i *x, __m256i *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    __m256i g[half], h[half], G[half], H[half];
    for (unsigned n = 0; n < half; ++n) {
      g[n] = _mm256_add_epi32(x[n], x[N - 1 - n]);
      h[n] = f_mul8(_mm256_sub_epi32(x[n], x[N - 1 - n]), cos64[(2 * n + 1) * 32 / N]);
    }
    dct8<half>(g, G);
    dct8<half>(h, H);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = G[r];
    X[1] = H[0];
    for (unsigned r = 1; r < half; ++r)
      X[2 * r + 1] = _mm256_sub_epi32(_mm256_add_epi32(H[r], H[r]), X[2 * r - 1]);
  }
}

// Rows become columns: r[j] lane k becomes r[k] lane j.
AULO_AVX2 inline void transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (unsigned j = 0; j < 8; j += 2) {
    t[j] = _mm256_unpacklo_epi32(r[j], r[j + 1]);
    t[j + 1] = _mm256_unpackhi_epi32(r[j], r[j + 1]);
  }
  for (unsigned j = 0; j < 8; j += 4)
    for (unsigned i = 0; i < 2; ++i) {
      u[j + 2 * i] = _mm256_unpacklo_epi64(t[j + i], t[j + i + 2]);
      u[j + 2 * i + 1] = _mm256_unpackhi_epi64(t[j + i], t[j + i + 2]);
    }
  for (unsigned k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// The transforms of `count` (1 to 8) slots from u on, slot u + j in lane j; lanes past `count`
// transform silence into positions no slot of the frame reads.
AULO_AVX2 void transform8(timeline &t, uint32_t u, const aulo_fixed_t (*in)[32], unsigned count) {
  __m256i x[32], X[32];
  for (unsigned k = 0; k < 32; k += 8) {
    for (unsigned j = 0; j < 8; ++j)
      x[k + j] = j < count ? load8(&in[j][k]) : _mm256_setzero_si256();
    transpose8(x + k);
  }
  dct8<32>(x, X);
  // Even lanes go to parity u & 1 from u >> 1 on, odd lanes to the other from (u + 1) >> 1 on.
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const unsigned p = u & 1, even = u >> 1, odd = (u + 1) >> 1;
  for (unsigned plane = 0; plane < 2; ++plane)
    for (unsigned r = 0; r < 16; ++r) {
      const __m256i v = _mm256_permutevar8x32_epi32(X[plane ? 15 - r : 16 + r], split);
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
AULO_ALIGN_STACK void synth_lanes(channel_filter &filter, uint32_t phase,
                                  const aulo_fixed_t sbsample[][32], unsigned ns,
                                  aulo_fixed_t *samples) {
  timeline t;
  copy_history<true>(filter, phase, t);
  for (unsigned s = 0; s < ns; s += lanes) transform(t, phase + 16 + s, sbsample + s, ns - s);
  for (unsigned s = 0; s < ns; ++s, samples += outputs) window(rows_of(t, phase + 16 + s), samples);
  copy_history<false>(filter, phase + ns, t);
}

template <class P>
constexpr synth_kernels sse_kernels = {synth_lanes<4, transform4, window_sse<P, false>, 32>,
                                       synth_lanes<4, transform4, window_sse<P, true>, 16>};
constexpr synth_kernels avx2_kernels = {synth_lanes<8, transform8, window_avx2<false>, 32>,
                                        synth_lanes<8, transform8, window_avx2<true>, 16>};

}  // namespace

#endif  // AULO_X86

synth_kernels synth_kernels_for(isa set) {
#ifdef AULO_X86
  switch (set) {
    case isa::avx2:
      return avx2_kernels;
    case isa::sse41:
      return sse_kernels<signed_products>;
    case isa::sse2:
      return sse_kernels<unsigned_products>;
    case isa::portable:
      break;
  }
#else
  (void)set;
#endif
  return {synth_full, synth_half};
}

}  // namespace aulo

// ---- Public functions ------------------------------------------------------------------------

extern "C" void aulo_synth_init(aulo_synth *synth) {
  aulo_synth_mute(synth);
  synth->phase = 0;
  synth->pcm.samplerate = 0;
  synth->pcm.channels = 0;
  synth->pcm.length = 0;
}

extern "C" void aulo_synth_mute(aulo_synth *synth) {
  std::memset(synth->filter, 0, sizeof synth->filter);
}

extern "C" void aulo_synth_frame(aulo_synth *synth, const aulo_frame *frame) {
  const aulo_header &header = frame->header;
  const unsigned nch = aulo::channel_count(header);
  unsigned ns = 36;
  if (header.layer == AULO_LAYER_I)
    ns = 12;
  else if (header.layer == AULO_LAYER_III && (header.flags & AULO_FLAG_LSF))
    ns = 18;
  const bool half = frame->options & AULO_OPTION_HALFSAMPLERATE;

  aulo_pcm &pcm = synth->pcm;
  pcm.samplerate = half ? header.samplerate >> 1 : header.samplerate;
  pcm.channels = static_cast<uint16_t>(nch);
  pcm.length = static_cast<uint16_t>((half ? 16 : 32) * ns);

  // Masked so that a phase the caller overwrote can never index past the history.
  const uint32_t phase = synth->phase & 15;
  const aulo::synth_kernels kernels = aulo::synth_kernels_for(aulo::kernel_isa());
  const aulo::synth_kernel window = half ? kernels.half : kernels.full;
  for (unsigned ch = 0; ch < nch; ++ch)
    window(synth->filter[ch], phase, frame->sbsample[ch], ns, pcm.samples[ch]);
  synth->phase = (phase + ns) & 15;
}
