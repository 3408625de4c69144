// The lane vocabulary of src/lanes.h for WebAssembly's SIMD128: four 32-bit lanes, with the
// same operations and the same bits lane by lane as the portable lanes. A product is the exact
// 64-bit product of two lanes (i64x2.extmul of the low and of the high halves), shifted right
// by 28, and the low 32 bits of each kept, as aulo_f_mul does. Those bits are the same for a
// logical and an arithmetic shift, and the logical one is a single instruction on x86 hosts
// (where i64x2.shr_s is not). Only files under src/wasm/ include it: SIMD128 intrinsics live
// there and nowhere else.
#pragma once

#include <wasm_simd128.h>

#include "internal.h"
#include "lanes.h"

#ifndef AULO_SIMD128
#error "src/wasm/ is built for WebAssembly with SIMD128 (-msimd128) only"
#endif

namespace aulo::wasm {

struct simd128_lanes {
  struct value {
    v128_t v;
  };
  static constexpr unsigned N = 4;
  static value add(value a, value b) { return {wasm_i32x4_add(a.v, b.v)}; }
  static value sub(value a, value b) { return {wasm_i32x4_sub(a.v, b.v)}; }
  static value neg(value a) { return {wasm_i32x4_neg(a.v)}; }
  static value half(value a) {  // toward zero: a + (a >>> 31), then the arithmetic shift
    return {wasm_i32x4_shr(wasm_i32x4_add(a.v, wasm_u32x4_shr(a.v, 31)), 1)};
  }
  // The shifts are logical: their low 32 bits, all that is kept, are the arithmetic shift's,
  // and engines have no 64-bit arithmetic vector shift on x86 (V8 takes several instructions).
  static value mul(value a, value b) {
    const v128_t low = wasm_u64x2_shr(wasm_i64x2_extmul_low_i32x4(a.v, b.v), 28);
    const v128_t high = wasm_u64x2_shr(wasm_i64x2_extmul_high_i32x4(a.v, b.v), 28);
    return {wasm_i32x4_shuffle(low, high, 0, 2, 4, 6)};
  }
  static value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  static value window(value a, aulo_fixed_t w) { return mul(a, w); }
  static value load(const aulo_fixed_t *p) { return {wasm_v128_load(p)}; }
  static void store(aulo_fixed_t *p, value a) { wasm_v128_store(p, a.v); }
  static value select(value mask, value a, value b) {  // b where mask is set, else a
    return {wasm_v128_bitselect(b.v, a.v, mask.v)};
  }
  static value sign_mask(value a) { return {wasm_i32x4_shr(a.v, 31)}; }
  static value bits_xor(value a, value b) { return {wasm_v128_xor(a.v, b.v)}; }
  static value bits_and(value a, value b) { return {wasm_v128_and(a.v, b.v)}; }
  static value bits_or(value a, value b) { return {wasm_v128_or(a.v, b.v)}; }
  static value set1(int32_t v) { return {wasm_i32x4_splat(v)}; }
  static value set4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return {wasm_i32x4_make(a, b, c, d)};
  }
  static value shift_right(value a, int n) { return {wasm_u32x4_shr(a.v, n)}; }  // logical
  static value reverse(value a) { return {wasm_i32x4_shuffle(a.v, a.v, 3, 2, 1, 0)}; }
  static value zero() { return {wasm_i32x4_splat(0)}; }
  // Rows become columns: r[k] lane j becomes r[j] lane k.
  static void transpose(value r[4]) {
    const v128_t t0 = wasm_i32x4_shuffle(r[0].v, r[1].v, 0, 4, 1, 5);
    const v128_t t1 = wasm_i32x4_shuffle(r[0].v, r[1].v, 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(r[2].v, r[3].v, 0, 4, 1, 5);
    const v128_t t3 = wasm_i32x4_shuffle(r[2].v, r[3].v, 2, 6, 3, 7);
    r[0].v = wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5);
    r[1].v = wasm_i32x4_shuffle(t0, t2, 2, 3, 6, 7);
    r[2].v = wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5);
    r[3].v = wasm_i32x4_shuffle(t1, t3, 2, 3, 6, 7);
  }
  static void load_subbands(const aulo_fixed_t *p, value X[18]) {
    load_subbands4<simd128_lanes>(p, X);
  }
  static void store_subbands(aulo_fixed_t *p, const value X[18]) {
    store_subbands4<simd128_lanes>(p, X);
  }
  static value odd_lanes() { return set4(0, -1, 0, -1); }

  // The windowing: each tap's exact product shifted right by 16 and accumulated in 64-bit
  // lanes; the low 32 bits of the 64-bit sums are the wrapping 32-bit sums of the truncated
  // taps. The shift is logical: its low 32 bits are the arithmetic shift's, and engines have
  // no 64-bit arithmetic shift of vectors on x86 (V8 takes several instructions for one).
  using coefficient = int32_t;
  static constexpr unsigned coefficient_at(unsigned i) { return i; }
  static constexpr coefficient coefficient_of(int32_t d) { return d; }
  static constexpr bool unroll_ages = true;  // no wrapping index, and fewer address updates
  struct window_sum {
    v128_t low, high;
  };
  static window_sum no_sum() { return {wasm_i64x2_splat(0), wasm_i64x2_splat(0)}; }
  static void add_taps(window_sum &s, value x, const int32_t *d) {
    const v128_t dv = wasm_v128_load(d);
    s.low = wasm_i64x2_add(s.low, wasm_u64x2_shr(wasm_i64x2_extmul_low_i32x4(x.v, dv), 16));
    s.high = wasm_i64x2_add(s.high, wasm_u64x2_shr(wasm_i64x2_extmul_high_i32x4(x.v, dv), 16));
  }
  static void sub_taps(window_sum &s, value x, const int32_t *d) {
    const v128_t dv = wasm_v128_load(d);
    s.low = wasm_i64x2_sub(s.low, wasm_u64x2_shr(wasm_i64x2_extmul_low_i32x4(x.v, dv), 16));
    s.high = wasm_i64x2_sub(s.high, wasm_u64x2_shr(wasm_i64x2_extmul_high_i32x4(x.v, dv), 16));
  }
  static value sums(const window_sum &s) { return {wasm_i32x4_shuffle(s.low, s.high, 0, 2, 4, 6)}; }
  static bool any_greater(value a, value b) { return wasm_v128_any_true(wasm_i32x4_gt(a.v, b.v)); }
};

}  // namespace aulo::wasm
