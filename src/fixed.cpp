// Fixed-point operations exported to hosts; the product itself is inline in internal.h.
#include "internal.h"

namespace {

constexpr uint32_t magnitude(aulo_fixed_t x) {
  return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
}

}  // namespace

extern "C" aulo_fixed_t aulo_f_abs(aulo_fixed_t x) { return x < 0 ? aulo::wrap_neg(x) : x; }

extern "C" aulo_fixed_t aulo_f_div(aulo_fixed_t x, aulo_fixed_t y) {
  if (y == 0) return 0;  // no quotient: documented as 0

  const uint32_t divisor = magnitude(y);
  const bool negative = (x < 0) != (y < 0);
  uint32_t q = magnitude(x) / divisor;
  uint32_t r = magnitude(x) % divisor;

  if (q > 7) {
    if (q == 8 && r == 0 && negative) return AULO_F_MIN;
    return 0;
  }

  // Long division for the fraction bits; r < divisor <= 2^31, so 2r fits in 32 bits.
  int bits = AULO_F_FRACBITS;
  while (bits > 0 && r != 0) {
    q <<= 1;
    r <<= 1;
    if (r >= divisor) {
      r -= divisor;
      ++q;
    }
    --bits;
  }
  if (2 * r >= divisor) ++q;  // round half away from zero

  // With an integer part of at most 7 the rounded magnitude stays below 2^31: reaching it would
  // need 8|y| - |y| / 2^29 <= |x| < 8|y|, so |y| >= 2^29 and |x| >= 2^32 - 1. Only the exact
  // -8.0 above has magnitude 2^31.
  const uint32_t quotient = q << bits;
  return static_cast<aulo_fixed_t>(negative ? 0u - quotient : quotient);
}
