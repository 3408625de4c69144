// Exact play-time arithmetic: setting, adding, scaling, comparing, counting and formatting.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "aulo.h"

namespace {

// Runs the aulo_timer calls over tables of times and compares the results field by field. A time
// is whole seconds plus a fraction counted in units of 1/RES second, from 0 to RES - 1, so a
// negative time has negative seconds and a fraction that still adds upward. Tests build times with
// timer(), let the call work on a local copy, and check it with same(). Counts in rate units are
// also checked against floor_count(), which works them out separately in wider integers, and
// formatted text goes through expect_strings(). The tests share constant tables and no mutable
// state, so they can run in any order.
constexpr unsigned long RES = AULO_TIMER_RESOLUTION;

#ifdef __SIZEOF_INT128__
using Wide = __int128;
#else
using Wide = int64_t;
#endif

// The fraction is added to the seconds even when they are negative: -0.25 s is timer(-1,
// 264600000), that is -1 + 0.75. The helper does not normalise, so callers must pass a fraction
// below RES.
constexpr aulo_timer_t timer(long seconds, unsigned long fraction) { return {seconds, fraction}; }

// Compares the two fields directly instead of calling aulo_timer_compare, so a mistake in that
// function cannot hide one in another. On a mismatch both times are printed in full.
testing::AssertionResult same(const aulo_timer_t &actual, const aulo_timer_t &expected) {
  if (actual.seconds == expected.seconds && actual.fraction == expected.fraction)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << actual.seconds << " s + " << actual.fraction
                                     << ", expected " << expected.seconds << " s + "
                                     << expected.fraction;
}

// floor(time * rate), from the time as one exact number of fraction units.
long floor_count(aulo_timer_t t, long rate) {
  // The fraction is below RES, which fits a signed 32-bit long, so the cast loses nothing and
  // keeps the braces free of a narrowing conversion. The 64-bit fallback is wide enough for the
  // times used here: 3726 s is about 1.3e12 units, and times 48000 that is about 6.3e16.
  const Wide units = Wide{t.seconds} * Wide{RES} + Wide{static_cast<long>(t.fraction)};
  const Wide scaled = units * rate;
  // C++ division truncates toward zero and the remainder takes the sign of the dividend, so a
  // negative remainder means the quotient is one too high for a floor. One unit below zero at
  // 44100 gives scaled = -44100, quotient 0 and a negative remainder, hence -1.
  return static_cast<long>(scaled / Wide{RES} - (scaled % Wide{RES} < 0 ? 1 : 0));
}

// Each of these divides RES without a remainder, for example RES / 44100 = 8000 and RES / 48000 =
// 7350. The exact expectations built from RES / d depend on that, so a denominator that does not
// divide RES does not belong here.
const unsigned long fast_denominators[] = {1000,  8000,  11025, 12000, 16000,
                                           22050, 24000, 32000, 44100, 48000};

// The numeric value of each of these codes is its rate per second, which is why a code can be
// handed to floor_count() as the rate.
const aulo_units rate_codes[] = {
    AULO_UNITS_DECISECONDS, AULO_UNITS_CENTISECONDS, AULO_UNITS_MILLISECONDS, AULO_UNITS_8000_HZ,
    AULO_UNITS_11025_HZ,    AULO_UNITS_12000_HZ,     AULO_UNITS_16000_HZ,     AULO_UNITS_22050_HZ,
    AULO_UNITS_24000_HZ,    AULO_UNITS_32000_HZ,     AULO_UNITS_44100_HZ,     AULO_UNITS_48000_HZ,
    AULO_UNITS_24_FPS,      AULO_UNITS_25_FPS,       AULO_UNITS_30_FPS,       AULO_UNITS_48_FPS,
    AULO_UNITS_50_FPS,      AULO_UNITS_60_FPS,       AULO_UNITS_75_FPS};

// These codes are negative: the negated value is the nominal frame rate, and the real rate is
// 1000/1001 of it.
const aulo_units ntsc_codes[] = {AULO_UNITS_24_FPS_NTSC, AULO_UNITS_25_FPS_NTSC,
                                 AULO_UNITS_30_FPS_NTSC, AULO_UNITS_48_FPS_NTSC,
                                 AULO_UNITS_50_FPS_NTSC, AULO_UNITS_60_FPS_NTSC};

// A code has to match exactly. 44101 is not rounded to its neighbour 44100, and negating an
// ordinary rate such as 75 does not make an NTSC code.
const aulo_units unrecognised_codes[] = {
    static_cast<aulo_units>(7),    static_cast<aulo_units>(1),     static_cast<aulo_units>(-3),
    static_cast<aulo_units>(-23),  static_cast<aulo_units>(-75),   static_cast<aulo_units>(-1000),
    static_cast<aulo_units>(44101), static_cast<aulo_units>(65535)};

// The expected fraction is numerator x RES / denominator, rounded down: 1152 / 44100 is 1152 x
// 8000 = 9216000, while 1 / 1001 is 352447.55 and becomes 352447. A numerator at or above the
// denominator adds its whole part to the seconds, so 5 s and 7/2 give 8 s and a half. The sign of
// the seconds does not touch the fraction: -2 s and 1/4 mean -1.75 s.
TEST(TimerSet, GivesTheExactFractionOfARationalTime) {
  struct Case {
    const char *what;
    long seconds;
    unsigned long numerator, denominator;
    aulo_timer_t expected;
  } const cases[] = {
      {"1152 samples at 44.1 kHz", 0, 1152, 44100, timer(0, 9216000)},
      {"576 samples at 22.05 kHz is the same", 0, 576, 22050, timer(0, 9216000)},
      {"384 samples at 32 kHz", 0, 384, 32000, timer(0, 4233600)},
      {"1152 samples at 48 kHz", 0, 1152, 48000, timer(0, 8467200)},
      {"1/3 exactly", 0, 1, 3, timer(0, 117600000)},
      {"2/3 exactly", 0, 2, 3, timer(0, 235200000)},
      {"1/7 exactly", 0, 1, 7, timer(0, 50400000)},
      {"1/1001 is floored", 0, 1, 1001, timer(0, 352447)},
      {"1152/44101 is floored", 0, 1152, 44101, timer(0, 9215791)},
      {"whole part of 7/2 moves into the seconds", 5, 7, 2, timer(8, 176400000)},
      {"numerator equal to the denominator", 0, 1152, 1152, timer(1, 0)},
      {"zero denominator keeps the seconds only", 9, 4, 0, timer(9, 0)},
      {"denominator 1 gives whole seconds", 2, 5, 1, timer(7, 0)},
      {"1/1 is a whole second", 2, 1, 1, timer(3, 0)},
      {"resolution denominator passes the numerator", 0, 123456789, RES, timer(0, 123456789)},
      {"resolution denominator with a whole part", 1, RES + 5, RES, timer(2, 5)},
      {"negative seconds keep their positive fraction", -2, 1, 4, timer(-2, 88200000)},
      {"zero numerator", 3, 0, 44100, timer(3, 0)},
  };
  for (const Case &c : cases) {
    // Both fields start with a value that no case expects, so a field the call leaves unwritten
    // shows up as a mismatch.
    aulo_timer_t t = timer(77, 77);
    aulo_timer_set(&t, c.seconds, c.numerator, c.denominator);
    EXPECT_TRUE(same(t, c.expected)) << c.what;
  }
}

TEST(TimerSet, EverySampleRateDenominatorIsExact) {
  for (unsigned long d : fast_denominators) {
    aulo_timer_t t;
    // (d - 1) / d is the largest fraction below a second for this denominator; at 44100 it is RES
    // - 8000.
    aulo_timer_set(&t, 0, d - 1, d);
    EXPECT_TRUE(same(t, timer(0, RES - RES / d))) << "one unit short of a second at " << d;
    // Here the numerator holds three whole seconds and one unit, and they are added to a negative
    // start: -1 + 3 + 1/d = 2 + 1/d.
    aulo_timer_set(&t, -1, 3 * d + 1, d);
    EXPECT_TRUE(same(t, timer(2, RES / d))) << "three seconds and one unit at " << d;
  }
}

// Frame durations must add up without drift: a second's worth of frames is exactly the frame
// size in seconds, however the sum is formed. These stay within 32-bit long-width arithmetic.
TEST(TimerSet, FrameDurationsAddUpExactlyAtEveryMpegRate) {
  const unsigned long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (unsigned long rate : rates)
    for (unsigned long samples : {384ul, 576ul, 1152ul}) {
      aulo_timer_t duration, product, sum = aulo_timer_zero;
      aulo_timer_set(&duration, 0, samples, rate);
      product = duration;
      // Multiplying a frame of samples / rate seconds by rate must give exactly samples seconds.
      // For 384 samples at 8000 Hz the frame is 384 x 44100 = 16934400 units, and 8000 of those
      // are 384 x RES.
      aulo_timer_multiply(&product, static_cast<long>(rate));
      // The same total is built one frame at a time, up to 48000 additions, so an error of a
      // single unit in any carry would be left in the sum.
      for (unsigned long i = 0; i < rate; ++i) aulo_timer_add(&sum, duration);
      SCOPED_TRACE(testing::Message() << samples << " samples at " << rate << " Hz");
      EXPECT_TRUE(same(product, timer(static_cast<long>(samples), 0)));
      EXPECT_TRUE(same(sum, timer(static_cast<long>(samples), 0)));
      // The sample rate itself serves as the unit code. The frame holds a whole number of samples,
      // so the rounding in the count has nothing to drop.
      EXPECT_EQ(aulo_timer_count(duration, static_cast<aulo_units>(rate)),
                static_cast<long>(samples));
    }
}

// Two fractions below RES add up to at most 2 x RES - 2, so one carry is enough. In the first case
// 300000000 + 100000000 passes RES, which leaves 47200000 and one more second. Negative times need
// no branch of their own, since their fractions add upward too: -1 + 0.75 and 0.25 make 0.
TEST(TimerAdd, CarriesIntoTheSeconds) {
  struct Case {
    const char *what;
    aulo_timer_t a, b, sum;
  } const cases[] = {
      {"fractions past a second carry", timer(1, 300000000), timer(0, 100000000),
       timer(2, 47200000)},
      {"-0.25 s + 0.25 s is zero", timer(-1, 264600000), timer(0, 88200000), timer(0, 0)},
      {"one unit completes a second", timer(3, RES - 1), timer(0, 1), timer(4, 0)},
      {"the largest carry", timer(0, RES - 1), timer(0, RES - 1), timer(1, RES - 2)},
      {"no carry below a second", timer(2, 5), timer(-5, 7), timer(-3, 12)},
  };
  for (const Case &c : cases) {
    aulo_timer_t t = c.a;
    aulo_timer_add(&t, c.b);
    EXPECT_TRUE(same(t, c.sum)) << c.what;
  }
}

// The product has to come back in the form with a non-negative fraction: 2.25 s x -1 is -2.25 s,
// stored as -3 s + 264600000. The LONG_MAX row derives its answer from the width of long, so it
// holds for 32-bit and 64-bit longs. LONG_MIN has no positive counterpart in a long, so its
// magnitude has to be formed in an unsigned type.
TEST(TimerMultiply, ScalesByAnySignedFactor) {
  struct Case {
    const char *what;
    aulo_timer_t t;
    long factor;
    aulo_timer_t product;
  } const cases[] = {
      {"1.5 s x 3", timer(1, RES / 2), 3, timer(4, RES / 2)},
      {"1.5 s x -2", timer(1, RES / 2), -2, timer(-3, 0)},
      {"x 0 is zero", timer(1, RES / 2), 0, timer(0, 0)},
      {"x 1 is unchanged", timer(-7, 12345), 1, timer(-7, 12345)},
      {"x -1 negates", timer(2, 88200000), -1, timer(-3, 264600000)},
      {"negative x negative", timer(-1, 264600000), -4, timer(1, 0)},
      {"one unit x the resolution is a second", timer(0, 1), 352800000, timer(1, 0)},
      {"carries at every doubling", timer(0, RES - 1), 3, timer(2, RES - 3)},
      {"large odd factor", timer(1, 0), 1000003, timer(1000003, 0)},
      {"one unit x LONG_MAX", timer(0, 1), LONG_MAX,
       timer(LONG_MAX / static_cast<long>(RES), static_cast<unsigned long>(LONG_MAX) % RES)},
      {"1 s x LONG_MIN (taken as its magnitude)", timer(1, 0), LONG_MIN, timer(LONG_MIN, 0)},
  };
  for (const Case &c : cases) {
    aulo_timer_t t = c.t;
    aulo_timer_multiply(&t, c.factor);
    EXPECT_TRUE(same(t, c.product)) << c.what;
  }
}

// With a fraction f above zero, the negative of s + f is -(s + 1) plus RES - f, so 2.25 s becomes
// -3 s + 264600000. With f = 0 just the seconds change sign, because RES - 0 would lie outside the
// range of a fraction.
TEST(TimerNegate, KeepsTheFractionNonNegative) {
  struct Case {
    const char *what;
    aulo_timer_t t, negated;
  } const cases[] = {
      {"zero", timer(0, 0), timer(0, 0)},
      {"2.25 s", timer(2, 88200000), timer(-3, 264600000)},
      {"-2.25 s", timer(-3, 264600000), timer(2, 88200000)},
      {"whole seconds", timer(5, 0), timer(-5, 0)},
      {"-0.25 s", timer(-1, 264600000), timer(0, 88200000)},
      {"one unit", timer(0, 1), timer(-1, RES - 1)},
  };
  for (const Case &c : cases) {
    aulo_timer_t t = c.t;
    aulo_timer_negate(&t);
    EXPECT_TRUE(same(t, c.negated)) << c.what;
    // The seconds alone carry the sign, since a fraction below one second cannot lift -1 s up to
    // zero. That lets the same table give the absolute value: the negated time when the seconds
    // are negative, else the time itself.
    EXPECT_TRUE(same(aulo_timer_abs(c.t), c.t.seconds < 0 ? c.negated : c.t)) << "abs " << c.what;
  }
}

// The result is exactly -1, 0 or 1. The two rows with LONG_MIN and LONG_MAX need a real
// comparison, because the difference of those seconds does not fit a long and its sign would mean
// nothing.
TEST(TimerCompare, OrdersBySecondsThenFraction) {
  struct Case {
    const char *what;
    aulo_timer_t a, b;
    int order;
  } const cases[] = {
      {"fewer seconds", timer(1, 0), timer(2, 0), -1},
      {"seconds outweigh the fraction", timer(2, 0), timer(1, RES - 1), 1},
      {"smaller fraction", timer(1, 5), timer(1, 6), -1},
      {"larger fraction", timer(1, 6), timer(1, 5), 1},
      {"equal", timer(1, 5), timer(1, 5), 0},
      {"just below zero", timer(-1, RES - 1), timer(0, 0), -1},
      {"extreme seconds far apart", timer(LONG_MIN, 0), timer(LONG_MAX, 0), -1},
      {"extreme seconds the other way", timer(LONG_MAX, 0), timer(LONG_MIN, 0), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(aulo_timer_compare(c.a, c.b), c.order) << c.what;
}

// Hours and minutes are divided from the seconds field, so -3725.5 s, stored as -3726, gives -3726
// / 3600 = -1. Rates round down instead: one unit below zero is already sample -1. An NTSC count
// is (n + 1) x 1000 / 1001 with n the nominal count; for 60 s at 30 that is 1801000 / 1001 = 1799,
// and for zero it is 1000 / 1001 = 0.
TEST(TimerCount, WholeUnitsTruncateTowardZeroAndRatesFloor) {
  struct Case {
    const char *what;
    aulo_timer_t t;
    aulo_units units;
    long count;
  } const cases[] = {
      {"-0.25 s in milliseconds", timer(-1, 264600000), AULO_UNITS_MILLISECONDS, -250},
      {"-3599 s in hours truncates to 0", timer(-3599, 0), AULO_UNITS_HOURS, 0},
      {"-3725.5 s in hours", timer(-3726, 176400000), AULO_UNITS_HOURS, -1},
      {"-61 s in minutes", timer(-61, 0), AULO_UNITS_MINUTES, -1},
      {"seconds ignore the fraction", timer(-3726, 176400000), AULO_UNITS_SECONDS, -3726},
      {"3725.5 s in hours", timer(3725, 176400000), AULO_UNITS_HOURS, 1},
      {"3725.5 s in minutes", timer(3725, 176400000), AULO_UNITS_MINUTES, 62},
      {"one unit short of a sample", timer(0, 7999), AULO_UNITS_44100_HZ, 0},
      {"one sample", timer(0, 8000), AULO_UNITS_44100_HZ, 1},
      {"one unit below zero is sample -1", timer(-1, RES - 1), AULO_UNITS_44100_HZ, -1},
      {"1 s at 30 NTSC", timer(1, 0), AULO_UNITS_30_FPS_NTSC, 30},
      {"60 s at 30 NTSC", timer(60, 0), AULO_UNITS_30_FPS_NTSC, 1799},
      {"3600 s at 30 NTSC", timer(3600, 0), AULO_UNITS_30_FPS_NTSC, 107893},
      {"zero at 30 NTSC", timer(0, 0), AULO_UNITS_30_FPS_NTSC, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(aulo_timer_count(c.t, c.units), c.count) << c.what;
}

TEST(TimerCount, EveryUnitCodeCountsPositiveAndNegativeTimes) {
  // The second time of each pair is the exact negative of the first: 3725 s + 176400001 and -3726
  // s + 176399999 add up to zero. The odd unit keeps them off an exact half second, where rounding
  // up and rounding down would agree for many rates.
  const aulo_timer_t times[] = {timer(3725, 176400001), timer(-3726, 176399999),
                                timer(0, RES - 1), timer(-1, 1)};
  for (const aulo_timer_t &t : times) {
    SCOPED_TRACE(testing::Message() << t.seconds << " s + " << t.fraction);
    EXPECT_EQ(aulo_timer_count(t, AULO_UNITS_HOURS), t.seconds / 3600);
    EXPECT_EQ(aulo_timer_count(t, AULO_UNITS_MINUTES), t.seconds / 60);
    EXPECT_EQ(aulo_timer_count(t, AULO_UNITS_SECONDS), t.seconds);
    for (aulo_units u : rate_codes)
      EXPECT_EQ(aulo_timer_count(t, u), floor_count(t, u)) << "rate code " << u;
    // The nominal count is rounded down, but the last division truncates toward zero. For -1 s + 1
    // unit at 30 the nominal count is -30, and (-30 + 1) x 1000 / 1001 gives -28.
    for (aulo_units u : ntsc_codes)
      EXPECT_EQ(aulo_timer_count(t, u), (floor_count(t, -u) + 1) * 1000 / 1001)
          << "NTSC code " << u;
    for (aulo_units u : unrecognised_codes)
      EXPECT_EQ(aulo_timer_count(t, u), 0) << "unrecognised code " << u;
  }
}

// Denominator 0 asks for the reciprocal, RES / fraction rounded down, so 0.4 s gives 2 rather than
// 2.5. Without a fraction the answer is RES + 1, which no real fraction can give, since the
// smallest one, a single unit, gives RES. Negative times are made positive first: -1 s + 123 units
// has the fraction RES - 123.
TEST(TimerFraction, ExpressesTheFractionOfTheAbsoluteTime) {
  struct Case {
    const char *what;
    aulo_timer_t t;
    unsigned long denominator, fraction;
  } const cases[] = {
      {"reciprocal of no fraction", timer(0, 0), 0, RES + 1},
      {"reciprocal of a quarter", timer(0, 88200000), 0, 4},
      {"reciprocal of one unit", timer(3, 1), 0, RES},
      {"reciprocal of 0.4 s truncates", timer(0, 141120000), 0, 2},
      {"-0.25 s in thousandths", timer(-1, 264600000), 1000, 250},
      {"1/3 s in thirds", timer(2, 117600000), 3, 1},
      {"1/3 s in thousandths", timer(2, 117600000), 1000, 333},
      {"1/3 s in halves", timer(0, 117600000), 2, 0},
      {"largest fraction in half resolution", timer(0, RES - 1), RES / 2, RES / 2 - 1},
      {"the resolution itself", timer(5, 123), RES, 123},
      {"negative time in the resolution", timer(-1, 123), RES, RES - 123},
      {"whole seconds", timer(7, 0), 1000, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo_timer_fraction(c.t, c.denominator), c.fraction) << c.what;
}

// One call of aulo_timer_string and the text it must leave. The format has to suit the units:
// hours pass three leading fields, minutes two and seconds one, followed by the fraction field and
// the parts, while a rate or NTSC code passes one signed count and the parts. The first field and
// the parts are long, the ones between are int-sized.
struct StringCase {
  const char *what;
  aulo_timer_t t;
  const char *format;
  aulo_units units, fraction_units;
  unsigned long parts;
  const char *text;
};

void expect_strings(const StringCase *begin, const StringCase *end) {
  for (const StringCase *c = begin; c != end; ++c) {
    // The prefilled word shows whether anything was written at all, which the case with unknown
    // units relies on. The call is given no buffer size, so the text of a new case must fit these
    // 96 bytes.
    char dest[96] = "untouched";
    aulo_timer_string(c->t, dest, c->format, c->units, c->fraction_units, c->parts);
    EXPECT_STREQ(dest, c->text) << c->what;
  }
}

// The parts divide what is left after the last whole fraction unit. With 3 x 8000 + 4000 units at
// 44.1 kHz, the time is 3 samples and half of another, so tenths give 5. With 352800 parts to a
// millisecond, one part is one timer unit. Fraction units that are not recognised pass zeros for
// both the fraction and the parts.
TEST(TimerString, PassesTheFieldsOfEachUnitToTheFormat) {
  const StringCase cases[] = {
      {"hours with milliseconds", timer(3725, 176400000), "%lu:%02u:%02u.%03u+%lu",
       AULO_UNITS_HOURS, AULO_UNITS_MILLISECONDS, 1000, "1:02:05.500+0"},
      {"the sign is never passed", timer(-3726, 176400000), "%lu:%02u:%02u.%03u+%lu",
       AULO_UNITS_HOURS, AULO_UNITS_MILLISECONDS, 1000, "1:02:05.500+0"},
      {"minutes with 44.1 kHz samples and tenths of one", timer(61, 3 * 8000 + 4000),
       "%lu:%02u.%u+%lu", AULO_UNITS_MINUTES, AULO_UNITS_44100_HZ, 10, "1:01.3+5"},
      {"parts of the current millisecond", timer(0, 7 * 352800 + 176400), "%lu.%03u+%lu",
       AULO_UNITS_SECONDS, AULO_UNITS_MILLISECONDS, 1000, "0.007+500"},
      {"-0.25 s in seconds and milliseconds", timer(-1, 264600000), "%lu %u %lu",
       AULO_UNITS_SECONDS, AULO_UNITS_MILLISECONDS, 1000, "0 250 0"},
      {"a rate code counts the whole time", timer(2, RES / 2), "%ld+%lu",
       AULO_UNITS_MILLISECONDS, AULO_UNITS_MILLISECONDS, 1000, "2500+0"},
      {"a rate code with parts of a millisecond", timer(0, 352800 + 1), "%ld+%lu",
       AULO_UNITS_MILLISECONDS, AULO_UNITS_MILLISECONDS, 352800, "1+1"},
      {"an NTSC code counts frames", timer(60, 0), "%ld+%lu", AULO_UNITS_30_FPS_NTSC,
       AULO_UNITS_SECONDS, 0, "1799+0"},
      {"seconds are unrecognised fraction units", timer(2, RES / 2), "%lu %u %lu",
       AULO_UNITS_SECONDS, AULO_UNITS_SECONDS, 1000, "2 0 0"},
      {"hours are unrecognised fraction units", timer(2, RES / 2), "%lu %u %lu",
       AULO_UNITS_SECONDS, AULO_UNITS_HOURS, 1000, "2 0 0"},
      {"an unknown code as fraction units", timer(2, RES / 2), "%lu %u %lu", AULO_UNITS_SECONDS,
       static_cast<aulo_units>(7), 1000, "2 0 0"},
      {"an unknown code as units writes nothing", timer(2, RES / 2), "%lu",
       static_cast<aulo_units>(7), AULO_UNITS_MILLISECONDS, 1000, "untouched"},
  };
  expect_strings(std::begin(cases), std::end(cases));
}

// Frames are counted first and then labelled, with labels ;00 and ;01 skipped at the start of each
// minute except every tenth. 60.05 s is frame 1800, which becomes 1:00;02. Ten minutes hold 17982
// frames, and 600 s is frame 17983, so it becomes 10:00;01 with nothing skipped there.
TEST(TimerString, NtscFractionUnitsGiveDropFrameLabels) {
  const StringCase cases[] = {
      {"60 s is frame 59;29", timer(60, 0), "%lu;%02u+%lu", AULO_UNITS_SECONDS,
       AULO_UNITS_30_FPS_NTSC, 1000, "59;29+0"},
      {"600 s in minutes", timer(600, 0), "%lu:%02u;%02u+%lu", AULO_UNITS_MINUTES,
       AULO_UNITS_30_FPS_NTSC, 0, "10:00;01+0"},
      {"frame 1800 skips labels ;00 and ;01", timer(60, RES / 20), "%lu:%02u;%02u",
       AULO_UNITS_MINUTES, AULO_UNITS_30_FPS_NTSC, 0, "1:00;02"},
      {"1 s", timer(1, 0), "%lu;%02u", AULO_UNITS_SECONDS, AULO_UNITS_30_FPS_NTSC, 0, "1;00"},
      {"one hour in hours", timer(3600, 0), "%lu:%02u:%02u;%02u", AULO_UNITS_HOURS,
       AULO_UNITS_30_FPS_NTSC, 0, "1:00:00;01"},
      {"the sign is never passed", timer(-60, 0), "%lu;%02u", AULO_UNITS_SECONDS,
       AULO_UNITS_30_FPS_NTSC, 0, "59;29"},
      {"24 NTSC at 60 s", timer(60, 0), "%lu;%02u", AULO_UNITS_SECONDS, AULO_UNITS_24_FPS_NTSC,
       0, "59;23"},
  };
  expect_strings(std::begin(cases), std::end(cases));
}

#if ULONG_MAX > 0xFFFFFFFFul
// With 64-bit longs the gcd reductions and the branches of the scaled division keep results
// exact where the plain product num x scale would not fit.
TEST(TimerLongWidth, ScaledDivisionStaysExactBeyondThirtyTwoBits) {
  // The expected values follow from exact division: 10/11 of RES is 320727272.7, rounded down, and
  // (D - 1) / D lies less than one unit below a full second for a D above RES, which leaves RES -
  // 1. Both operands of each row still fit 64 bits; it is their product with RES that in most rows
  // does not.
  const struct Case {
    const char *what;
    unsigned long numerator, denominator;
    aulo_timer_t expected;
  } cases[] = {
      {"2^62 / 2^63 reduces to a half", 1ul << 62, 1ul << 63, timer(0, RES / 2)},
      {"10k / 11k reduces to 10/11 first (k = 10000000019)", 100000000190ul, 110000000209ul,
       timer(0, 320727272)},
      {"(R 2^35 - 1) / (R 2^35): numerator beyond the reduced denominator",
       (RES << 35) - 1, RES << 35, timer(0, RES - 1)},
      {"(D - 1) / D, D = R/4 (10^11 + 1): scale 4 times a numerator near 2^63",
       RES / 4 * 100000000001ul - 1, RES / 4 * 100000000001ul, timer(0, RES - 1)},
      {"R / (R + 1): the plain product", RES, RES + 1, timer(0, RES - 1)},
      {"ULONG_MAX / 2: a whole part beyond 32 bits", ULONG_MAX, 2, timer(LONG_MAX, RES / 2)},
  };
  for (const Case &c : cases) {
    aulo_timer_t t;
    aulo_timer_set(&t, 0, c.numerator, c.denominator);
    EXPECT_TRUE(same(t, c.expected)) << c.what;
  }
  // The exact value is ULONG_MAX - ULONG_MAX / RES. The quotient is about 52286689551.33, so
  // rounding the difference down ends in 063 and not 064.
  EXPECT_EQ(aulo_timer_fraction(timer(0, RES - 1), ULONG_MAX), 18446744021422862063ul)
      << "fraction in a denominator whose product with the fraction overflows";
}

TEST(TimerLongWidth, FormattedFieldsAreLongWidth) {
  // 2^40 seconds do not fit 32 bits, so a field that was cut to int size on the way to the format
  // would print a different number.
  const long big = 1l << 40;
  const StringCase cases[] = {
      {"seconds beyond 32 bits", timer(big, 0), "%lu %u %lu", AULO_UNITS_SECONDS,
       AULO_UNITS_MILLISECONDS, 0, "1099511627776 0 0"},
      {"hours beyond 32 bits", timer(1l << 52, 0), "%lu %u %u", AULO_UNITS_HOURS,
       AULO_UNITS_SECONDS, 0, "1250999896491 48 16"},
      {"minutes beyond 32 bits", timer(big, 0), "%lu %u", AULO_UNITS_MINUTES, AULO_UNITS_SECONDS,
       0, "18325193796 16"},
      {"a count beyond 32 bits", timer(big, 0), "%ld", AULO_UNITS_MILLISECONDS,
       AULO_UNITS_SECONDS, 0, "1099511627776000"},
      {"parts beyond 32 bits", timer(0, 1), "%lu %u %lu", AULO_UNITS_SECONDS,
       AULO_UNITS_MILLISECONDS, ULONG_MAX, "0 0 52286689551330"},
  };
  expect_strings(std::begin(cases), std::end(cases));
  // The time in fraction units, 2^40 x RES, is already beyond 64 bits, though the answer of about
  // 5.3e16 fits. The count therefore has to treat seconds and fraction separately or work in a
  // wider type.
  EXPECT_EQ(aulo_timer_count(timer(big, 0), AULO_UNITS_48000_HZ), big * 48000);
}
#endif

}  // namespace
