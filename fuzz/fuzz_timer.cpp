// The timer operations against exact 128-bit arithmetic wherever their results can be
// represented in the long fields. A time is handled as ticks: seconds * RES + fraction.
#include <climits>
#include <cstdint>
#include <cstring>

#include "host.h"

using namespace aulo_fuzz;

namespace {

using i128 = __int128;
constexpr i128 RES = AULO_TIMER_RESOLUTION;

struct reader {
  const uint8_t *data;
  size_t size;
  template <typename T>
  T take() {
    // Missing bytes stay zero, so a short input still gives a value for every take, and an
    // exhausted one gives 0.
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

i128 floor_div(i128 a, i128 b) {
  const i128 q = a / b;
  // Division truncates toward zero, so a negative inexact quotient is one too high: -7 / 2 gives
  // -3, and the floor is -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The fraction is added whatever the sign of the seconds: -1.25 s is held as -2 seconds and a
// fraction of 0.75 * RES.
i128 ticks(aulo_timer_t t) { return i128{t.seconds} * RES + t.fraction; }

bool fits(i128 ticks_value) {
  // The floor matches that form: half a second below zero needs a seconds field of -1.
  const i128 seconds = floor_div(ticks_value, RES);
  return seconds >= LONG_MIN && seconds <= LONG_MAX;
}

void expect(aulo_timer_t t, i128 value, const char *what) {
  // Checked even when the value does not fit, where the ticks themselves are not compared.
  require(t.fraction < AULO_TIMER_RESOLUTION, "the fraction stays below one second");
  if (fits(value)) require(ticks(t) == value, what);
}

aulo_timer_t make_timer(reader &in) {
  aulo_timer_t t;
  t.seconds = in.take<long>();
  t.fraction = in.take<unsigned long>() % AULO_TIMER_RESOLUTION;
  return t;
}

constexpr int unit_codes[] = {-60, -50, -48, -30, -25, -24, -2, -1, 0, 10, 24, 25, 30, 48, 50,
                              60, 75, 100, 1000, 8000, 11025, 12000, 16000, 22050, 24000,
                              32000, 44100, 48000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader in{data, size};
  const aulo_timer_t a = make_timer(in), b = make_timer(in);

  const long seconds = in.take<long>();
  const unsigned long numerator = in.take<unsigned long>();
  const unsigned long denominator = in.take<unsigned long>();
  aulo_timer_t set;
  aulo_timer_set(&set, seconds, numerator, denominator);
  // For -1 + 7/2, whole becomes 2 and rest RES / 2, rounded down where it is inexact. A zero
  // denominator makes the numerator count for nothing.
  i128 whole = seconds, rest = numerator;  // seconds + numerator / denominator
  if (denominator != 0) {
    whole += numerator / denominator;
    rest = i128{numerator % denominator} * RES / denominator;
  } else {
    rest = 0;
  }
  expect(set, whole * RES + rest, "set");

  aulo_timer_t sum = a;
  aulo_timer_add(&sum, b);
  expect(sum, ticks(a) + ticks(b), "add");

  const long factor = in.take<long>();
  aulo_timer_t product = a;
  aulo_timer_multiply(&product, factor);
  i128 exact;
  // The product can pass even 128 bits; then there is no exact value to compare with, and the
  // result is not checked.
  if (!__builtin_mul_overflow(ticks(a), i128{factor}, &exact)) expect(product, exact, "multiply");

  const i128 difference = ticks(a) - ticks(b);
  require(aulo_timer_compare(a, b) == (difference > 0) - (difference < 0), "compare");

  aulo_timer_t negated = a;
  aulo_timer_negate(&negated);
  expect(negated, -ticks(a), "negate");
  expect(aulo_timer_abs(a), ticks(a) < 0 ? -ticks(a) : ticks(a), "abs");

  const int units = unit_codes[in.take<uint8_t>() % (sizeof unit_codes / sizeof *unit_codes)];
  // A count is exact while its largest intermediate (the NTSC product by 1000) is a long.
  const i128 limit = LONG_MAX / 1000;
  i128 count, largest;
  if (units == -2 || units == -1 || units == 0) {
    // Hours, minutes and seconds come from the seconds field alone, truncated toward zero: -90
    // seconds are -1 minute.
    count = largest = i128{a.seconds} / (units == -2 ? 3600 : units == -1 ? 60 : 1);
  } else if (units > 0) {
    count = largest = floor_div(ticks(a) * units, RES);
  } else {
    // For -30 at 10 s, largest is 300 + 1 = 301, and 301 * 1000 / 1001 gives a count of 300.
    largest = floor_div(ticks(a) * -units, RES) + 1;
    count = largest * 1000 / 1001;
  }
  if (largest > -limit && largest < limit)
    require(aulo_timer_count(a, static_cast<aulo_units>(units)) == count, "count");

  const unsigned long parts = in.take<unsigned long>();
  const i128 magnitude = ticks(a) < 0 ? -ticks(a) : ticks(a);
  // Taken from the magnitude, not the stored field: -1.25 s has a fraction of a quarter here,
  // although the field holds three quarters.
  const i128 f = magnitude % RES;
  // Zero parts asks for the reciprocal: a quarter second gives 4, and no fraction gives RES + 1.
  // Otherwise the fraction is scaled to parts and rounded down, so a quarter in 1000 parts is 250.
  const i128 fraction = parts == 0 ? (f ? RES / f : RES + 1)
                        : parts == AULO_TIMER_RESOLUTION ? f
                                                         : f * parts / RES;
  // Leaves out magnitudes that the seconds field cannot hold, such as that of LONG_MIN seconds
  // with no fraction.
  if (fits(magnitude))
    require(aulo_timer_fraction(a, parts) == static_cast<unsigned long>(fraction), "fraction");
  return 0;
}
