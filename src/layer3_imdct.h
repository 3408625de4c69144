// Layer III's transforms (IMDCT of long and short blocks, the long windows) written once for
// any kind of number: the plain 32-bit arithmetic, the checked one, the range proof and the
// vector lanes (src/lanes.h, src/x86/lanes_x86.h) all run the same templates.
#pragma once

#include <array>
#include <cstdint>

#include "internal.h"
#include "lanes.h"
#include "layer3_math.h"

// The templates also run on vectors of lanes, inlined into kernels compiled for their
// instruction set: no vector crosses a call, so GCC's note on the vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace aulo::imdct {

constexpr std::array<aulo_fixed_t, 36> make_window_l() {
  std::array<aulo_fixed_t, 36> table{};
  for (int i = 0; i < 36; ++i) table[i] = to_fixed(sin_pi(2 * i + 1, 72));
  return table;
}
constexpr std::array<aulo_fixed_t, 12> make_window_s() {
  std::array<aulo_fixed_t, 12> table{};
  for (int i = 0; i < 12; ++i) table[i] = to_fixed(sin_pi(2 * i + 1, 24));
  return table;
}
// Row 2j: cos((2j + 7)(2k + 1) pi / 24); row 2j + 1: cos((2j + 19)(2k + 1) pi / 24).
constexpr std::array<std::array<aulo_fixed_t, 6>, 6> make_imdct_s() {
  std::array<std::array<aulo_fixed_t, 6>, 6> table{};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 6; ++k) {
      table[2 * j][k] = to_fixed(cos_pi((2 * j + 7) * (2 * k + 1), 24));
      table[2 * j + 1][k] = to_fixed(cos_pi((2 * j + 19) * (2 * k + 1), 24));
    }
  }
  return table;
}
// 2 cos((2i + 1) pi / (4N)) for the N-point stages.
template <size_t N>
constexpr std::array<aulo_fixed_t, N> make_scale() {
  std::array<aulo_fixed_t, N> table{};
  for (size_t i = 0; i < N; ++i) table[i] = to_fixed(2 * cos_pi(2 * i + 1, 4 * N));
  return table;
}

inline constexpr std::array<aulo_fixed_t, 36> window_l = make_window_l();
inline constexpr std::array<aulo_fixed_t, 12> window_s = make_window_s();
inline constexpr std::array<std::array<aulo_fixed_t, 6>, 6> imdct_s = make_imdct_s();

constexpr std::array<aulo_fixed_t, 9> sdctII_scale = make_scale<9>();
constexpr std::array<aulo_fixed_t, 18> dctIV_scale = make_scale<18>();
static_assert(sdctII_scale[0] == 0x1FE0D3B4 && sdctII_scale[8] == 0x02C9FAD7);
static_assert(dctIV_scale[0] == 0x1FF833FA && dctIV_scale[17] == 0x0165547C);

// -2 cos(k pi / 18) (K2 positive), the constants of the 9-point kernel.
constexpr aulo_fixed_t K1 = to_fixed(-2 * cos_pi(1, 18));
constexpr aulo_fixed_t K2 = to_fixed(2 * cos_pi(2, 18));
constexpr aulo_fixed_t K3 = to_fixed(-2 * cos_pi(3, 18));
constexpr aulo_fixed_t K4 = to_fixed(-2 * cos_pi(4, 18));
constexpr aulo_fixed_t K5 = to_fixed(-2 * cos_pi(5, 18));
constexpr aulo_fixed_t K7 = to_fixed(-2 * cos_pi(7, 18));
constexpr aulo_fixed_t K8 = to_fixed(-2 * cos_pi(8, 18));
static_assert(K1 == -528714637 && K2 == 504493634 && K3 == -464943848 && K4 == -411266979 &&
              K5 == -345093970 && K7 == -183620666 && K8 == -93226656);

// The transforms' arithmetic, written once for three kinds of number: `wrapping` gives the plain
// 32-bit sums and products; `checked` gives the same and notes whether any result left the
// fixed-point range (and so wrapped around); `range_proof` runs on linear forms to find how
// large an input may be before any result can leave the range.
using wrapping = scalar_lanes;

class checked {
 public:
  using value = aulo_fixed_t;
  value add(value a, value b) { return note(int64_t{a} + b, wrap_add(a, b)); }
  value sub(value a, value b) { return note(int64_t{a} - b, wrap_sub(a, b)); }
  value neg(value a) { return note(-int64_t{a}, wrap_neg(a)); }
  value mul(value a, value b) {
    return note((int64_t{a} * b) >> AULO_F_FRACBITS, aulo_f_mul(a, b));
  }
  static value half(value a) { return a / 2; }
  static value window(value a, value w) { return aulo_f_mul(a, w); }
  bool in_range() const { return in_range_; }

 private:
  value note(int64_t exact, value result) {
    if (exact != result) in_range_ = false;
    return result;
  }
  bool in_range_ = true;
};

// An intermediate of a transform of 18 inputs X as the exact sum of c_k X_k, give or take
// `error` (what the truncations of the products and halvings can add).
struct linear_form {
  long double c[18] = {};
  long double error = 0;
};

// Follows the linear forms through a transform. Under |X_0| + ... + |X_17| <= L an
// intermediate is at most L max|c_k| + error in magnitude, so it stays in range while L is at
// most limit().
class range_proof {
 public:
  using value = linear_form;
  constexpr value add(const value &a, const value &b) { return combine(a, b, 1); }
  constexpr value sub(const value &a, const value &b) { return combine(a, b, -1); }
  constexpr value neg(const value &a) { return combine(a, value{}, -1, -1); }
  // floor(a b / 2^28): the error of a scales with b, and the floor adds less than 1.
  constexpr value mul(const value &a, aulo_fixed_t b) {
    value r;
    const long double scale = static_cast<long double>(b) / 268435456.0L;
    for (int k = 0; k < 18; ++k) r.c[k] = a.c[k] * scale;
    r.error = a.error * (scale < 0 ? -scale : scale) + 1;
    return note(r);
  }
  // Division by 2 toward zero is off by at most 1/2.
  static constexpr value half(const value &a) {
    value r;
    for (int k = 0; k < 18; ++k) r.c[k] = a.c[k] / 2;
    r.error = a.error / 2 + 0.5L;
    return r;
  }
  constexpr value window(const value &a, aulo_fixed_t w) { return mul(a, w); }

  // The largest safe L, less one part in a million for the rounding of the long doubles.
  constexpr int64_t limit() const {
    const long double safe = limit_ * (1 - 1e-6L);
    return static_cast<int64_t>(safe);
  }

 private:
  constexpr value combine(const value &a, const value &b, int sign_b, int sign_a = 1) {
    value r;
    for (int k = 0; k < 18; ++k) r.c[k] = sign_a * a.c[k] + sign_b * b.c[k];
    r.error = a.error + b.error;
    return note(r);
  }
  constexpr value note(const value &r) {
    long double largest = 0;
    for (long double c : r.c) {
      const long double magnitude = c < 0 ? -c : c;
      if (magnitude > largest) largest = magnitude;
    }
    if (largest > 0) {
      const long double bound = (static_cast<long double>(AULO_F_MAX) - r.error) / largest;
      if (bound < limit_) limit_ = bound;
    }
    return r;
  }
  long double limit_ = 18 * 2147483648.0L;  // no 18 inputs sum to more
};

// 9-point scaled DCT-II: y0 = sum x_n, y_k = 2 sum x_n cos((2n + 1) k pi / 18), y_k stored at
// out[2k].
template <typename Arith, typename V = typename Arith::value>
constexpr void fastsdct(Arith &m, const V x[9], V *out) {
  const V a0 = m.add(x[3], x[5]), a1 = m.sub(x[3], x[5]);
  const V a2 = m.add(x[6], x[2]), a3 = m.sub(x[6], x[2]);
  const V a4 = m.add(x[1], x[7]), a5 = m.sub(x[1], x[7]);
  const V a6 = m.add(x[8], x[0]), a7 = m.sub(x[8], x[0]);

  const V a8 = m.add(a0, a2), a9 = m.sub(a0, a2);
  const V a10 = m.sub(a0, a6), a11 = m.sub(a2, a6);
  const V a12 = m.add(a8, a6), a13 = m.sub(a1, a3);
  const V a14 = m.add(a13, a7), a15 = m.add(a3, a7);
  const V a16 = m.sub(a1, a7), a17 = m.add(a1, a3);

  const V m0 = m.mul(a17, K5), m1 = m.mul(a16, K1);
  const V m2 = m.mul(a15, K7), m3 = m.mul(a14, K3);
  const V m4 = m.mul(a5, K3), m5 = m.mul(a11, K2);
  const V m6 = m.mul(a10, K8), m7 = m.mul(a9, K4);

  const V a18 = m.add(x[4], a4), a19 = m.sub(m.add(x[4], x[4]), a4);
  const V a20 = m.add(a19, m5), a21 = m.sub(a19, m5);
  const V a22 = m.add(a19, m6), a23 = m.add(m4, m2);
  const V a24 = m.sub(m4, m2), a25 = m.add(m4, m1);

  out[0] = m.add(a18, a12);
  out[2] = m.sub(m0, a25);
  out[4] = m.sub(m7, a20);
  out[6] = m3;
  out[8] = m.sub(a21, m6);
  out[10] = m.sub(a24, m1);
  out[12] = m.sub(a12, m.add(a18, a18));
  out[14] = m.add(m0, a23);
  out[16] = m.add(m7, a22);
}

// 18-point scaled DCT-II: X0 = sum x_n, X_k = 2 sum x_n cos((2n + 1) k pi / 36).
template <typename Arith, typename V = typename Arith::value>
constexpr void sdctII(Arith &m, const V x[18], V X[18]) {
  V t[9];
  for (int i = 0; i < 9; ++i) t[i] = m.add(x[i], x[17 - i]);
  fastsdct(m, t, X);
  for (int i = 0; i < 9; ++i) t[i] = m.mul(m.sub(x[i], x[17 - i]), sdctII_scale[i]);
  fastsdct(m, t, X + 1);
  for (int k = 1; k < 9; ++k) X[2 * k + 1] = m.sub(X[2 * k + 1], X[2 * k - 1]);
}

// 18-point DCT-IV: X_k = sum y_n cos((2n + 1)(2k + 1) pi / 72).
template <typename Arith, typename V = typename Arith::value>
constexpr void dctIV(Arith &m, const V y[18], V X[18]) {
  V t[18];
  for (int i = 0; i < 18; ++i) t[i] = m.mul(y[i], dctIV_scale[i]);
  sdctII(m, t, X);
  X[0] = m.half(X[0]);
  for (int k = 1; k < 18; ++k) X[k] = m.sub(m.half(X[k]), X[k - 1]);
}

// The 36-point IMDCT through the DCT-IV and its symmetries.
template <typename Arith, typename V = typename Arith::value>
constexpr void imdct36_with(Arith &m, const V X[18], V x[36]) {
  V t[18];
  dctIV(m, X, t);
  for (int i = 0; i < 9; ++i) x[i] = t[i + 9];
  for (int i = 9; i < 27; ++i) x[i] = m.neg(t[26 - i]);
  for (int i = 27; i < 36; ++i) x[i] = m.neg(t[i - 27]);
}

// Three 12-point IMDCTs, windowed and overlapped inside the 36 outputs.
template <typename Arith, typename V = typename Arith::value>
constexpr void imdct_short_with(Arith &m, const V X[18], V z[36]) {
  V y[3][12];
  for (int w = 0; w < 3; ++w) {
    const V *Y = X + 6 * w;
    for (int j = 0; j < 3; ++j) {
      V even{}, odd{};
      for (int k = 0; k < 6; ++k) {
        even = m.add(even, m.mul(Y[k], imdct_s[2 * j][k]));
        odd = m.add(odd, m.mul(Y[k], imdct_s[2 * j + 1][k]));
      }
      y[w][j] = even;
      y[w][5 - j] = m.neg(even);
      y[w][6 + j] = odd;
      y[w][11 - j] = odd;
    }
  }
  for (int i = 0; i < 6; ++i) {
    z[i] = V{};
    z[6 + i] = m.window(y[0][i], window_s[i]);
    z[12 + i] = m.add(m.window(y[0][6 + i], window_s[6 + i]), m.window(y[1][i], window_s[i]));
    z[18 + i] = m.add(m.window(y[1][6 + i], window_s[6 + i]), m.window(y[2][i], window_s[i]));
    z[24 + i] = m.window(y[2][6 + i], window_s[6 + i]);
    z[30 + i] = V{};
  }
}

// The largest sum of input magnitudes under which a transform cannot leave the range: every
// intermediate is followed from the 18 unit inputs.
template <typename Transform>
constexpr int64_t l1_limit(Transform transform) {
  range_proof proof;
  linear_form X[18], out[36];
  for (int k = 0; k < 18; ++k) X[k].c[k] = 1;
  transform(proof, X, out);
  return proof.limit();
}

constexpr int64_t IMDCT36_L1_LIMIT = l1_limit(
    [](range_proof &m, const linear_form *X, linear_form *x) { imdct36_with(m, X, x); });
constexpr int64_t IMDCT_SHORT_L1_LIMIT = l1_limit(
    [](range_proof &m, const linear_form *X, linear_form *z) { imdct_short_with(m, X, z); });
// Any spectrum whose lines sum to at most 1.0 in magnitude takes the fast path of the long
// transform; the short one covers any single line.
static_assert(IMDCT36_L1_LIMIT > 0x10000000 && IMDCT36_L1_LIMIT < 0x11000000);
static_assert(IMDCT_SHORT_L1_LIMIT > 0x80000000 && IMDCT_SHORT_L1_LIMIT < 0x82000000);

template <typename Arith, typename V = typename Arith::value>
void window_long_with(Arith &m, V z[36], unsigned block_type) {
  switch (block_type) {
    case 0:  // normal
      for (int i = 0; i < 36; ++i) z[i] = m.window(z[i], window_l[i]);
      break;
    case 1:  // start
      for (int i = 0; i < 18; ++i) z[i] = m.window(z[i], window_l[i]);
      for (int i = 24; i < 30; ++i) z[i] = m.window(z[i], window_s[i - 18]);
      for (int i = 30; i < 36; ++i) z[i] = V{};
      break;
    case 3:  // stop
      for (int i = 0; i < 6; ++i) z[i] = V{};
      for (int i = 6; i < 12; ++i) z[i] = m.window(z[i], window_s[i - 6]);
      for (int i = 18; i < 36; ++i) z[i] = m.window(z[i], window_l[i]);
      break;
    default:
      break;
  }
}

}  // namespace aulo::imdct
