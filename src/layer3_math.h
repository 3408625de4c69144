// Layer III's compile-time arithmetic for its constant tables and the saturation of its
// values, shared by the bitstream and filterbank units and their vector kernels.
#pragma once

#include <cstdint>

#include "internal.h"

namespace aulo {

// ---- Compile-time arithmetic for the constant tables ------------------------------------------

constexpr long double PI = 3.141592653589793238462643383279502884L;

// cos(n pi / d) by its Taylor series around the nearest multiple of pi / 2; the argument is
// reduced exactly in integers first, so every table entry is accurate to far below 2^-28.
constexpr long double cos_pi(long long n, long long d) {
  n %= 4 * d;
  if (n < 0) n += 4 * d;
  // n pi / d = q pi / 2 + r pi / d with |r| <= d / 4
  long long q = (2 * n + d / 2) / d;  // rounds n / (d / 2) to nearest
  const long double r = (static_cast<long double>(n) - static_cast<long double>(q) * d / 2) * PI / d;
  q %= 4;
  long double term = 1, cos_r = 0, sin_r = 0;
  for (int k = 0; k < 40; ++k) {  // term = r^k / k!
    if (k % 4 == 0) cos_r += term;
    if (k % 4 == 1) sin_r += term;
    if (k % 4 == 2) cos_r -= term;
    if (k % 4 == 3) sin_r -= term;
    term = term * r / (k + 1);
  }
  if (q == 0) return cos_r;
  if (q == 1) return -sin_r;
  if (q == 2) return -cos_r;
  return sin_r;
}

constexpr long double sin_pi(long long n, long long d) { return cos_pi(2 * n - d, 2 * d); }

constexpr long double sqrt_ld(long double x) {
  long double y = x > 1 ? x : 1;
  for (int i = 0; i < 80; ++i) y = (y + x / y) / 2;
  return y;
}

// 2^(n/4) for any integer n.
constexpr long double pow2_quarter(int n) {
  const long double root2 = sqrt_ld(2);
  const long double quarter[4] = {1, sqrt_ld(root2), root2, root2 * sqrt_ld(root2)};
  int whole = n >= 0 ? n / 4 : -((-n + 3) / 4);
  long double value = quarter[n - 4 * whole];
  for (; whole > 0; --whole) value *= 2;
  for (; whole < 0; ++whole) value /= 2;
  return value;
}

// value x 2^28 rounded to nearest (table values are irrational or exact, never ties).
constexpr aulo_fixed_t to_fixed(long double value) {
  const long double scaled = value * 268435456.0L;
  return static_cast<aulo_fixed_t>(scaled >= 0 ? scaled + 0.5L : scaled - 0.5L);
}

// ---- Range of the values ---------------------------------------------------------------------

// A legal spectrum can exceed the fixed-point range (escape values near their largest under a
// high gain). Layer III never lets such a value wrap around into noise: it saturates at
// +-AULO_F_MAX. Every result that fits is exactly the plain 32-bit one.
constexpr aulo_fixed_t saturate(int64_t value) {
  if (value > AULO_F_MAX) return AULO_F_MAX;
  if (value < AULO_F_MIN) return -AULO_F_MAX;
  return static_cast<aulo_fixed_t>(value);
}

constexpr aulo_fixed_t saturating_add(aulo_fixed_t a, aulo_fixed_t b) {
  return saturate(int64_t{a} + b);
}

// x * y with 28 fraction bits, truncated like aulo_f_mul (and equal to it whenever the product
// fits); x may be a sum wider than 32 bits.
constexpr aulo_fixed_t saturating_mul(int64_t x, aulo_fixed_t y) {
  return saturate((x * y) >> AULO_F_FRACBITS);
}

constexpr aulo_fixed_t INV_SQRT2 = to_fixed(1 / sqrt_ld(2));
static_assert(INV_SQRT2 == 0x0B504F33);

}  // namespace aulo
