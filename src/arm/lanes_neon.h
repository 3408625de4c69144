// The lane vocabulary of src/lanes.h for ARM's NEON: four 32-bit lanes, with the same operations
// and the same bits lane by lane as the portable and the x86 lanes. A product is the exact
// 64-bit product of two lanes (vmull_s32) narrowed by a shift of 28 (vshrn_n_s64), which keeps
// the low 32 bits of (a b) >> 28 as aulo_f_mul does. Only files under src/arm/ include it: NEON
// intrinsics live there and nowhere else.
#pragma once

#include <arm_neon.h>

#include "internal.h"
#include "lanes.h"

#ifndef AULO_NEON
#error "src/arm/ is built for ARM with NEON only"
#endif

namespace aulo::arm {

struct neon_lanes {
  struct value {
    int32x4_t v;
  };
  static constexpr unsigned N = 4;
  static value add(value a, value b) { return {vaddq_s32(a.v, b.v)}; }
  static value sub(value a, value b) { return {vsubq_s32(a.v, b.v)}; }
  static value neg(value a) { return {vnegq_s32(a.v)}; }  // wraps, as 0 - a
  static value half(value a) {  // toward zero: a + (a >>> 31), then the arithmetic shift
    const uint32x4_t u = vreinterpretq_u32_s32(a.v);
    return {vshrq_n_s32(vreinterpretq_s32_u32(vsraq_n_u32(u, u, 31)), 1)};
  }
  static value mul(value a, value b) {
    const int64x2_t low = vmull_s32(vget_low_s32(a.v), vget_low_s32(b.v));
    const int64x2_t high = vmull_s32(vget_high_s32(a.v), vget_high_s32(b.v));
    return {vcombine_s32(vshrn_n_s64(low, 28), vshrn_n_s64(high, 28))};
  }
  static value mul(value a, aulo_fixed_t b) {
    const int64x2_t low = vmull_n_s32(vget_low_s32(a.v), b);
    const int64x2_t high = vmull_n_s32(vget_high_s32(a.v), b);
    return {vcombine_s32(vshrn_n_s64(low, 28), vshrn_n_s64(high, 28))};
  }
  static value window(value a, aulo_fixed_t w) { return mul(a, w); }
  static value load(const aulo_fixed_t *p) { return {vld1q_s32(p)}; }
  static void store(aulo_fixed_t *p, value a) { vst1q_s32(p, a.v); }
  // vqaddq_s32 clips below at INT32_MIN, one under the rule's -AULO_F_MAX: the lanes it
  // clipped there get 1 more (a sum of exactly INT32_MIN did not wrap and stays).
  static value saturating_add(value a, value b) {
    const int32x4_t clipped = vqaddq_s32(a.v, b.v), sum = vaddq_s32(a.v, b.v);
    const uint32x4_t low =
        vbicq_u32(vceqq_s32(clipped, vdupq_n_s32(INT32_MIN)), vceqq_s32(clipped, sum));
    return {vsubq_s32(clipped, vreinterpretq_s32_u32(low))};
  }
  static value select(value mask, value a, value b) {  // b where mask is set, else a
    return {vbslq_s32(vreinterpretq_u32_s32(mask.v), b.v, a.v)};
  }
  static value sign_mask(value a) { return {vshrq_n_s32(a.v, 31)}; }
  static value bits_xor(value a, value b) { return {veorq_s32(a.v, b.v)}; }
  static value bits_and(value a, value b) { return {vandq_s32(a.v, b.v)}; }
  static value bits_or(value a, value b) { return {vorrq_s32(a.v, b.v)}; }
  static value set1(int32_t v) { return {vdupq_n_s32(v)}; }
  static value set4(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t lanes[4] = {a, b, c, d};
    return load(lanes);
  }
  static value shift_right(value a, int n) {  // logical
    return {vreinterpretq_s32_u32(vshlq_u32(vreinterpretq_u32_s32(a.v), vdupq_n_s32(-n)))};
  }
  static value reverse(value a) {
    const int32x4_t pairs = vrev64q_s32(a.v);
    return {vcombine_s32(vget_high_s32(pairs), vget_low_s32(pairs))};
  }
  static value zero() { return {vdupq_n_s32(0)}; }
  // Rows become columns: r[k] lane j becomes r[j] lane k.
  static void transpose(value r[4]) {
    const int32x4x2_t t01 = vtrnq_s32(r[0].v, r[1].v), t23 = vtrnq_s32(r[2].v, r[3].v);
    r[0].v = vcombine_s32(vget_low_s32(t01.val[0]), vget_low_s32(t23.val[0]));
    r[1].v = vcombine_s32(vget_low_s32(t01.val[1]), vget_low_s32(t23.val[1]));
    r[2].v = vcombine_s32(vget_high_s32(t01.val[0]), vget_high_s32(t23.val[0]));
    r[3].v = vcombine_s32(vget_high_s32(t01.val[1]), vget_high_s32(t23.val[1]));
  }
  static void load_subbands(const aulo_fixed_t *p, value X[18]) {
    load_subbands4<neon_lanes>(p, X);
  }
  static void store_subbands(aulo_fixed_t *p, const value X[18]) {
    store_subbands4<neon_lanes>(p, X);
  }
  static value odd_lanes() { return set4(0, -1, 0, -1); }

  // The windowing: each tap's exact product shifted right by 16 and accumulated in 64-bit lanes
  // (vsraq_n_s64, one instruction), the added and the subtracted taps apart; the low 32 bits of
  // the 64-bit sums are the wrapping 32-bit sums of the truncated taps.
  using coefficient = int32_t;
  static constexpr unsigned coefficient_at(unsigned i) { return i; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  static constexpr bool unroll_ages = true;  // no wrapping index, and fewer address updates
  struct window_sum {
    int64x2_t plus_low, plus_high, minus_low, minus_high;
  };
  static window_sum no_sum() {
    const int64x2_t zero = vdupq_n_s64(0);
    return {zero, zero, zero, zero};
  }
  static void add_taps(window_sum &s, value x, const int32_t *d) {
    const int32x4_t dv = vld1q_s32(d);
    s.plus_low = vsraq_n_s64(s.plus_low, vmull_s32(vget_low_s32(x.v), vget_low_s32(dv)), 16);
    s.plus_high = vsraq_n_s64(s.plus_high, vmull_s32(vget_high_s32(x.v), vget_high_s32(dv)), 16);
  }
  static void sub_taps(window_sum &s, value x, const int32_t *d) {
    const int32x4_t dv = vld1q_s32(d);
    s.minus_low = vsraq_n_s64(s.minus_low, vmull_s32(vget_low_s32(x.v), vget_low_s32(dv)), 16);
    s.minus_high = vsraq_n_s64(s.minus_high, vmull_s32(vget_high_s32(x.v), vget_high_s32(dv)), 16);
  }
  static value sums(const window_sum &s) {
    return {vcombine_s32(vmovn_s64(vsubq_s64(s.plus_low, s.minus_low)),
                         vmovn_s64(vsubq_s64(s.plus_high, s.minus_high)))};
  }
  static bool any_greater(value a, value b) {
    const uint32x4_t greater = vcgtq_s32(a.v, b.v);
    const uint32x2_t either = vorr_u32(vget_low_u32(greater), vget_high_u32(greater));
    return (vget_lane_u32(either, 0) | vget_lane_u32(either, 1)) != 0;
  }
};

}  // namespace aulo::arm
