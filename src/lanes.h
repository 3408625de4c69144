// The lane vocabulary: the operations the kernels are written in, for one lane here (the
// portable kernels' plain 32-bit numbers) and for vectors of lanes in src/x86/lanes_x86.h,
// src/arm/lanes_neon.h and src/wasm/lanes_simd128.h, which carry the same names with the same
// bits lane by lane. A kernel written once as a template on
// a lane type L is the portable kernel with scalar_lanes and a vector kernel with the others.
//
// Every lane type L has: value; N, the lanes of a value; add, sub, neg (wrapping); mul, the
// fixed-point product (exact 64-bit product, arithmetic shift by 28, low 32 bits, as
// aulo_f_mul), of two values or of a value and a constant; window, a product that cannot leave
// the range; half (division by 2 toward zero); load and store of N consecutive lanes.
#pragma once

#include <cstdint>

#include "internal.h"

namespace aulo {

struct scalar_lanes {
  using value = aulo_fixed_t;
  static constexpr unsigned N = 1;
  static value add(value a, value b) { return wrap_add(a, b); }
  static value sub(value a, value b) { return wrap_sub(a, b); }
  static value neg(value a) { return wrap_neg(a); }
  static value mul(value a, value b) { return aulo_f_mul(a, b); }
  static value half(value a) { return a / 2; }
  static value window(value a, value w) { return aulo_f_mul(a, w); }
  static value load(const aulo_fixed_t *p) { return *p; }
  static void store(aulo_fixed_t *p, value a) { *p = a; }
};

// What the vector lane types add for the Layer III kernels (sign_mask, bits_and, bits_xor,
// select, set1, shift_right, any_greater), used by these helpers:

// The overlap-add's saturating sum, lane by lane: where a + b wraps, +-AULO_F_MAX by the sign
// of a (both signs agree there).
template <class L, typename V = typename L::value>
V saturating_add_lanes(const V &a, const V &b) {
  const V sum = L::add(a, b);
  const V wrapped = L::sign_mask(L::bits_and(L::bits_xor(a, sum), L::bits_xor(b, sum)));
  const V limit = L::add(L::set1(AULO_F_MAX), L::bits_and(L::sign_mask(a), L::set1(2)));
  return L::select(wrapped, sum, limit);
}

// True when every lane's 18 values sum to at most `limit` in magnitude. Magnitudes are summed
// shifted right by 5 so that 18 of them cannot wrap: |x| <= 32 (|x| >> 5) + 31.
template <class L, typename V = typename L::value>
bool within_limit(const V X[18], int64_t limit) {
  V sum = L::set1(0);
  for (int k = 0; k < 18; ++k) {
    const V sign = L::sign_mask(X[k]);
    sum = L::add(sum, L::shift_right(L::sub(L::bits_xor(X[k], sign), sign), 5));
  }
  return !L::any_greater(sum, L::set1(static_cast<int32_t>((limit - 18 * 31) / 32)));
}

}  // namespace aulo

// The 18 lines of four subbands from p on, one subband a lane (X[k] lane j from p[18 j + k]),
// for lane types of four lanes: lines 0..15 by loads and transposes, 16 and 17 lane by lane.
template <class L, typename V = typename L::value>
void load_subbands4(const aulo_fixed_t *p, V X[18]) {
  for (unsigned k = 0; k < 16; k += 4) {
    for (unsigned j = 0; j < 4; ++j) X[k + j] = L::load(p + 18 * j + k);
    L::transpose(X + k);
  }
  for (unsigned k = 16; k < 18; ++k) X[k] = L::set4(p[k], p[18 + k], p[36 + k], p[54 + k]);
}

// The other way: p[18 j + k] from X[k] lane j.
template <class L, typename V = typename L::value>
void store_subbands4(aulo_fixed_t *p, const V X[18]) {
  for (unsigned k = 0; k < 16; k += 4) {
    V r[4] = {X[k], X[k + 1], X[k + 2], X[k + 3]};
    L::transpose(r);
    for (unsigned j = 0; j < 4; ++j) L::store(p + 18 * j + k, r[j]);
  }
  for (unsigned k = 16; k < 18; ++k) {
    alignas(16) aulo_fixed_t lanes[4];
    L::store(lanes, X[k]);
    for (unsigned j = 0; j < 4; ++j) p[18 * j + k] = lanes[j];
  }
}
