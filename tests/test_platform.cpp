// What differs between the four builds: the long-width fields and arithmetic (64 bits only on
// Linux x86-64) and the record layouts that follow from them.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "aulo.h"

namespace {

// The records' long-width fields and results are C long, whatever width that has.
static_assert(std::is_same_v<decltype(aulo_timer_t::seconds), long>);
static_assert(std::is_same_v<decltype(aulo_timer_t::fraction), unsigned long>);
static_assert(std::is_same_v<decltype(aulo_stream::skip_length), unsigned long>);
static_assert(std::is_same_v<decltype(aulo_stream::free_rate), unsigned long>);
static_assert(std::is_same_v<decltype(aulo_header::bitrate), unsigned long>);
static_assert(std::is_same_v<decltype(aulo_decoder::async_reserved_0), long>);
static_assert(std::is_same_v<decltype(aulo_bit_read(nullptr, 0)), unsigned long>);
static_assert(std::is_same_v<decltype(aulo_timer_count(aulo_timer_zero, AULO_UNITS_SECONDS)), long>);
static_assert(std::is_same_v<decltype(aulo_timer_fraction(aulo_timer_zero, 0)), unsigned long>);

constexpr unsigned long RES = AULO_TIMER_RESOLUTION;

// The data models of the deliverables: Linux x86-64 (LP64), Windows x86-64 (LLP64) and the two
// i386 builds (ILP32).
enum class Model { lp64, llp64, ilp32 };
constexpr Model model = sizeof(void *) == 4 ? Model::ilp32
                        : sizeof(long) == 8 ? Model::lp64
                                            : Model::llp64;

TEST(Platform, LongIsWideOnlyOnLinuxX8664) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(sizeof(long), 8u);
  EXPECT_EQ(model, Model::lp64);
#else
  EXPECT_EQ(sizeof(long), 4u);
#endif
#if defined(_WIN64)
  EXPECT_EQ(model, Model::llp64);
#endif
}

TEST(Platform, RecordsHaveTheLayoutOfTheirDataModel) {
  struct Case {
    const char *record;
    size_t size;
    size_t lp64, llp64, ilp32;  // fields in declared order with natural alignment
  };
  const Case cases[] = {
      {"aulo_timer_t", sizeof(aulo_timer_t), 16, 8, 8},
      {"aulo_bitptr", sizeof(aulo_bitptr), 16, 16, 8},
      {"aulo_stream", sizeof(aulo_stream), 136, 128, 80},
      {"aulo_header", sizeof(aulo_header), 56, 44, 44},
      {"aulo_frame", sizeof(aulo_frame), 9288, 9272, 9268},
      {"aulo_decoder", sizeof(aulo_decoder), 88, 88, 52},
  };
  for (const Case &c : cases) {
    const size_t expected = model == Model::lp64 ? c.lp64 : model == Model::llp64 ? c.llp64 : c.ilp32;
    EXPECT_EQ(c.size, expected) << c.record;
  }
  // Where the long-width fields sit.
  const size_t free_rate = model == Model::lp64 ? 32 : model == Model::llp64 ? 24 : 16;
  EXPECT_EQ(offsetof(aulo_stream, free_rate), free_rate);
  EXPECT_EQ(offsetof(aulo_header, duration), model == Model::lp64 ? 40u : 36u);
}

// Every timer operation is exact wherever its result fits the long-width fields: the
// intermediate products are wide enough in every build, so the four builds agree there. The
// expected values are floor(numerator x 352800000 / denominator) and the like.
TEST(Platform, TimerSetIsExactAcrossTheFull32BitRange) {
  struct Case {
    unsigned long numerator, denominator;
    long seconds;
    unsigned long fraction;
    const char *what;
  };
  const Case cases[] = {
      {4294967295ul, 1000, 4294967, 295 * 352800ul, "largest numerator, fast path"},
      {4294967295ul, 4294967295ul, 1, 0, "largest numerator and denominator"},
      {2147483647ul, 4294967294ul, 0, RES / 2, "reduced by a gcd of 2^31 - 1"},
      {1, 4294967295ul, 0, 0, "a fraction below one unit"},
      {4294967295ul, 4294967294ul, 1, 0, "whole part moved first, 1 / (2^32 - 2) left"},
      {1000002, 1000003, 0, 352799647, "a denominator coprime to the resolution"},
      {65536, 65537, 0, 352794616, "just above a 16-bit denominator"},
      {1, 65537, 0, 5383, "one 65537th"},
      {4294967294ul, 4294967295ul, 0, RES - 1, "(2^32 - 2) / (2^32 - 1)"},
  };
  for (const Case &c : cases) {
    aulo_timer_t timer;
    aulo_timer_set(&timer, 0, c.numerator, c.denominator);
    EXPECT_EQ(timer.seconds, c.seconds) << c.what;
    EXPECT_EQ(timer.fraction, c.fraction) << c.what;
  }
}

TEST(Platform, TimerFractionAndPartsAreExactInAnyDenominator) {
  const aulo_timer_t almost_one{0, RES - 1};
  EXPECT_EQ(aulo_timer_fraction(almost_one, 4294967295ul), 4294967282ul);
  EXPECT_EQ(aulo_timer_fraction(almost_one, 1000003), 1000002ul);

  // 7.999... ms: the eighth millisecond in 999983 parts, of which 999980 have passed.
  char text[32];
  aulo_timer_string(aulo_timer_t{0, 7 * 352800 + 352799}, text, "%lu %u %lu",
                    AULO_UNITS_SECONDS, AULO_UNITS_MILLISECONDS, 999983);
  EXPECT_STREQ(text, "0 7 999980");
}

TEST(Platform, TimerCountsAreExactWhereverTheyFitLong) {
  struct Case {
    long seconds;
    aulo_units units;
    long count;
    const char *what;
  };
  const Case cases[] = {
      {2147483, AULO_UNITS_MILLISECONDS, 2147483000L, "the most milliseconds below 2^31"},
      {86400, AULO_UNITS_30_FPS_NTSC, 2589411, "a day at 30 NTSC: 2592001 x 1000 / 1001"},
      {8640000, AULO_UNITS_30_FPS_NTSC, 258941059, "100 days at 30 NTSC"},
      {71582822, AULO_UNITS_30_FPS_NTSC, 2145339321L,
       "2147484660 frames at 30 per second do not fit 32 bits, their NTSC count does"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo_timer_count(aulo_timer_t{c.seconds, 0}, c.units), c.count) << c.what;

  // 2147483.647 s in milliseconds is 2^31 - 1, the largest count a 32-bit long holds.
  aulo_timer_t timer;
  aulo_timer_set(&timer, 2147483, 647, 1000);
  EXPECT_EQ(aulo_timer_count(timer, AULO_UNITS_MILLISECONDS), 2147483647L);
}

}  // namespace
