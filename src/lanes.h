// The lane vocabulary: the operations the kernels are written in, for one lane here (the
// portable kernels' plain 32-bit numbers) and for vectors of lanes (src/x86/lanes_x86.h and the
// other processors' headers), which carry the same names with the same bits lane by lane. A
// kernel written once as a template on a lane type L is the portable kernel with scalar_lanes
// and a vector kernel with the others.
//
// Every lane type L has, for the transforms (the DCT, the IMDCT, requantisation):
//   value                 N 32-bit lanes; N, the number of lanes
//   add, sub, neg         wrapping, lane by lane
//   mul(a, b), mul(a, c)  the fixed-point product (exact 64-bit product, arithmetic shift by 28,
//                         low 32 bits, as aulo_f_mul) of two values or of a value and a constant
//   window(a, c)          a product that cannot leave the range (may be mul)
//   half(a)               division by 2 toward zero
//   load(p), store(p, a)  N consecutive lanes, p with no alignment
//   zero()                all lanes 0
//   reverse(a)            lane j becomes lane N - 1 - j
//   transpose(r)          r[0..N-1] as an N x N matrix: r[k] lane j becomes r[j] lane k
// and for the synthesis windowing (synth_lanes in lane_kernels.h), one output a lane:
//   coefficient           the type of a window table entry (int32_t, or wider where a wide entry
//                         makes the product cheaper)
//   coefficient_at(i)     where lane i's entry lies in a group of N (constexpr; the identity, or
//                         an order that saves moving entries into place)
//   coefficient_of(d)     the entry that stands for window value d (constexpr)
//   window_sum            N running sums, 32 bits each, wrapping
//   no_sum()              a window_sum of zeros
//   add_taps(s, x, d)     s lane j += w(x lane j, d[j]),
//   sub_taps(s, x, d)     s lane j -= w(x lane j, d[j]), where w(x, d) = (x d) >> 16 (the exact
//                         64-bit product, arithmetic shift), truncated to 32 bits; d points at
//                         N coefficients, each within +-2^17, with no alignment
//   sums(s)               the sums as a value
// synth_lanes<T, W, half> transforms on T (add, sub, mul by a constant, load, store, zero,
// reverse, transpose) and windows on W (load, store, reverse and the windowing's names); T and W
// may differ in width (AVX-512 runs both on sixteen lanes, a lane type may give only what its
// role needs). w(x, d) must be exact for every 32-bit x: the tests feed the full range.
// The Layer III kernels also use sign_mask, bits_and, bits_xor, select, set1, shift_right and
// any_greater (the helpers below), and load_subbands, store_subbands and odd_lanes; four-lane
// types build the first two from transpose and set4 (load_subbands4, store_subbands4).
#pragma once

#include <cstdint>
#include <type_traits>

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
  static value zero() { return 0; }
  static value reverse(value a) { return a; }
  static void transpose(value *) {}

  // Window entries in 64-bit words where the machine has them, so that each product is one
  // multiply with a memory operand; in 32-bit ones elsewhere, where the widening 32 x 32
  // multiply is the single instruction.
  using coefficient = std::conditional_t<(sizeof(void *) >= 8), int64_t, int32_t>;
  static constexpr unsigned coefficient_at(unsigned i) { return i; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  using window_sum = uint32_t;  // unsigned, so that sums wrap
  static window_sum no_sum() { return 0; }
  static window_sum w(value x, coefficient d) {
    return static_cast<uint32_t>((int64_t{x} * d) >> 16);
  }
  static void add_taps(window_sum &s, value x, const coefficient *d) { s += w(x, *d); }
  static void sub_taps(window_sum &s, value x, const coefficient *d) { s -= w(x, *d); }
  static value sums(window_sum s) { return static_cast<value>(s); }
};

// The overlap-add's saturating sum, lane by lane: where a + b wraps, +-AULO_F_MAX by the sign
// of a (both signs agree there). Lanes with a saturating add of their own give it as
// saturating_add.
template <class L, typename V = typename L::value>
V saturating_add_lanes(const V &a, const V &b) {
  if constexpr (requires { L::saturating_add(a, b); }) return L::saturating_add(a, b);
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

}  // namespace aulo
