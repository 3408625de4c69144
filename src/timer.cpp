// Exact play-time arithmetic: whole seconds plus a fraction in 1/352800000 s.
#include <climits>
#include <cstdio>

#include "internal.h"

namespace {

constexpr unsigned long RES = AULO_TIMER_RESOLUTION;

// Long-width sums and products wrap around (only reached by results that do not fit the long
// type), so they are done unsigned.
long add_long(long a, long b) {
  return static_cast<long>(static_cast<unsigned long>(a) + static_cast<unsigned long>(b));
}
long neg_long(long a) { return static_cast<long>(0ul - static_cast<unsigned long>(a)); }

void reduce_timer(aulo_timer_t *timer) {
  timer->seconds = add_long(timer->seconds, static_cast<long>(timer->fraction / RES));
  timer->fraction %= RES;
}

// A product of two long-width numbers, exact in every build.
#if ULONG_MAX > 0xffffffffUL
using long_product = unsigned __int128;
#else
using long_product = uint64_t;
#endif

// floor(num * scale / den) for num < den, so the result is below scale: exact for every value.
unsigned long scale_rational(unsigned long num, unsigned long den, unsigned long scale) {
  return static_cast<unsigned long>(long_product{num} * scale / den);
}

bool is_rate_code(int units) {
  switch (units) {
    case 10: case 24: case 25: case 30: case 48: case 50: case 60: case 75: case 100:
    case 1000: case 8000: case 11025: case 12000: case 16000: case 22050: case 24000:
    case 32000: case 44100: case 48000:
      return true;
    default:
      return false;
  }
}

bool is_ntsc_code(int units) {
  switch (units) {
    case -24: case -25: case -30: case -48: case -50: case -60: return true;
    default: return false;
  }
}

// floor(time x rate) in 64 bits: exact wherever the count fits a 64-bit integer, so a 32-bit
// long build can scale it down before it narrows the result.
int64_t rate_count(aulo_timer_t timer, unsigned long rate) {
  const uint64_t whole = static_cast<uint64_t>(int64_t{timer.seconds}) * rate;
  return static_cast<int64_t>(whole + scale_rational(timer.fraction, RES, rate));
}

// (frames + 1) x 1000 / 1001, truncated toward zero, with no product beyond frames + 1.
int64_t ntsc_frames(int64_t frames) {
  const auto n = static_cast<int64_t>(static_cast<uint64_t>(frames) + 1);
  return n / 1001 * 1000 + n % 1001 * 1000 / 1001;
}

// floor(time x rate) for a unit code, taken as the int a caller may have passed.
long count(aulo_timer_t timer, int units) {
  switch (units) {
    case AULO_UNITS_HOURS: return timer.seconds / 3600;
    case AULO_UNITS_MINUTES: return timer.seconds / 60;
    case AULO_UNITS_SECONDS: return timer.seconds;
    default: break;
  }
  // The count narrows to long only here: a result that fits is exact.
  if (is_rate_code(units))
    return static_cast<long>(rate_count(timer, static_cast<unsigned>(units)));
  if (is_ntsc_code(units))
    return static_cast<long>(ntsc_frames(rate_count(timer, static_cast<unsigned>(-units))));
  return 0;
}

}  // namespace

extern "C" {

const aulo_timer_t aulo_timer_zero = {0, 0};

int aulo_timer_compare(aulo_timer_t first, aulo_timer_t second) {
  if (first.seconds != second.seconds) return first.seconds < second.seconds ? -1 : 1;
  if (first.fraction != second.fraction) return first.fraction < second.fraction ? -1 : 1;
  return 0;
}

void aulo_timer_negate(aulo_timer_t *timer) {
  timer->seconds = neg_long(timer->seconds);
  if (timer->fraction != 0) {
    timer->seconds = add_long(timer->seconds, -1);
    timer->fraction = RES - timer->fraction;
  }
}

aulo_timer_t aulo_timer_abs(aulo_timer_t timer) {
  if (timer.seconds < 0) aulo_timer_negate(&timer);
  return timer;
}

void aulo_timer_set(aulo_timer_t *timer, long seconds, unsigned long numerator,
                    unsigned long denominator) {
  timer->seconds = seconds;
  if (numerator >= denominator && denominator != 0) {
    timer->seconds = add_long(timer->seconds, static_cast<long>(numerator / denominator));
    numerator %= denominator;
  }

  switch (denominator) {
    case 0:
    case 1: timer->fraction = 0; break;
    case 1000: timer->fraction = numerator * (RES / 1000); break;
    case 8000: timer->fraction = numerator * (RES / 8000); break;
    case 11025: timer->fraction = numerator * (RES / 11025); break;
    case 12000: timer->fraction = numerator * (RES / 12000); break;
    case 16000: timer->fraction = numerator * (RES / 16000); break;
    case 22050: timer->fraction = numerator * (RES / 22050); break;
    case 24000: timer->fraction = numerator * (RES / 24000); break;
    case 32000: timer->fraction = numerator * (RES / 32000); break;
    case 44100: timer->fraction = numerator * (RES / 44100); break;
    case 48000: timer->fraction = numerator * (RES / 48000); break;
    case RES: timer->fraction = numerator; break;
    default: timer->fraction = scale_rational(numerator, denominator, RES); break;
  }

  if (timer->fraction >= RES) reduce_timer(timer);
}

void aulo_timer_add(aulo_timer_t *timer, aulo_timer_t increment) {
  timer->seconds = add_long(timer->seconds, increment.seconds);
  timer->fraction += increment.fraction;
  if (timer->fraction >= RES) reduce_timer(timer);
}

void aulo_timer_multiply(aulo_timer_t *timer, long factor) {
  unsigned long magnitude = static_cast<unsigned long>(factor);
  if (factor < 0) {
    aulo_timer_negate(timer);
    magnitude = 0ul - magnitude;
  }

  aulo_timer_t addend = *timer;
  *timer = aulo_timer_zero;
  for (; magnitude != 0; magnitude >>= 1) {
    if (magnitude & 1) aulo_timer_add(timer, addend);
    aulo_timer_add(&addend, addend);
  }
}

long aulo_timer_count(aulo_timer_t timer, aulo_units units) {
  return count(timer, aulo::int_value(units));
}

unsigned long aulo_timer_fraction(aulo_timer_t timer, unsigned long denominator) {
  const unsigned long fraction = aulo_timer_abs(timer).fraction;
  if (denominator == 0) return fraction == 0 ? RES + 1 : RES / fraction;
  if (denominator == RES) return fraction;
  return scale_rational(fraction, RES, denominator);
}

void aulo_timer_string(aulo_timer_t timer, char *dest, const char *format,
                       aulo_units units_code, aulo_units fraction_code,
                       unsigned long fraction_parts) {
  const int units = aulo::int_value(units_code);
  const int fraction_units = aulo::int_value(fraction_code);
  timer = aulo_timer_abs(timer);
  auto seconds = static_cast<unsigned long>(timer.seconds);
  uint32_t whole = 0;        // whole fraction units
  unsigned long parts = 0;   // parts of the current fraction unit

  if (is_rate_code(fraction_units)) {
    const unsigned long step = RES / static_cast<unsigned long>(fraction_units);
    whole = static_cast<uint32_t>(timer.fraction / step);
    parts = scale_rational(timer.fraction % step, step, fraction_parts);
  } else if (is_ntsc_code(fraction_units)) {
    // Drop-frame numbering: labels 0 and 1 are skipped at every minute but each tenth.
    const auto rate = static_cast<unsigned long>(-fraction_units);
    auto frame = static_cast<unsigned long>(count(timer, fraction_units));
    const unsigned long cycle = 600 * rate - 18;
    const unsigned long q = frame / cycle;
    const unsigned long r = frame % cycle;
    frame += 18 * q;
    if (r > 2) frame += 2 * ((r - 2) / (cycle / 10));
    whole = static_cast<uint32_t>(frame % rate);
    seconds = frame / rate;
  }

  switch (units) {
    case AULO_UNITS_HOURS:
      std::sprintf(dest, format, seconds / 3600, static_cast<unsigned>((seconds / 60) % 60),
                   static_cast<unsigned>(seconds % 60), static_cast<unsigned>(whole), parts);
      return;
    case AULO_UNITS_MINUTES:
      std::sprintf(dest, format, seconds / 60, static_cast<unsigned>(seconds % 60),
                   static_cast<unsigned>(whole), parts);
      return;
    case AULO_UNITS_SECONDS:
      std::sprintf(dest, format, seconds, static_cast<unsigned>(whole), parts);
      return;
    default:
      break;
  }
  if (is_rate_code(units) || is_ntsc_code(units))
    std::sprintf(dest, format, count(timer, units), parts);
}

}  // extern "C"
