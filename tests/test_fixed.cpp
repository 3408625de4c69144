// Fixed-point product, absolute value and division, and the identity strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "internal.h"

namespace {

// Hex literals above 0x7FFFFFFF are unsigned and would be a narrowing error inside the braced case
// tables, so negative bit patterns go through this cast. With 28 fraction bits, raw(0xF0000000) is
// -0x10000000, or -1.0.
constexpr aulo_fixed_t raw(uint32_t bits) { return static_cast<aulo_fixed_t>(bits); }

// The expected products are the full product shifted down 28 bits, rounding toward minus infinity,
// with only the low 32 bits kept. For -3 x 0.5 the raw result is -1.5, which becomes -2. For max x
// max, (2^31 - 1)^2 >> 28 is 2^34 - 16, whose low 32 bits are 0xFFFFFFF0.
TEST(FixedMul, TruncatesTowardMinusInfinityAndWraps) {
  struct Case {
    const char *what;
    aulo_fixed_t x, y, product;
  } const cases[] = {
      {"1.0 x 1.0", AULO_F_ONE, AULO_F_ONE, AULO_F_ONE},
      {"0.5 x 0.5", 0x08000000, 0x08000000, 0x04000000},
      {"-1.0 x 0.5", raw(0xF0000000), 0x08000000, raw(0xF8000000)},
      {"-1.0 x -1.0", raw(0xF0000000), raw(0xF0000000), AULO_F_ONE},
      {"smallest x smallest truncates to 0", 1, 1, 0},
      {"-smallest x smallest truncates down to -smallest", raw(0xFFFFFFFF), 1, raw(0xFFFFFFFF)},
      {"3 x 0.5 in raw units drops the half", 3, 0x08000000, 1},
      {"-3 x 0.5 in raw units rounds down to -2", -3, 0x08000000, -2},
      {"7.5 x 1.0 keeps the integer part", 0x78000000, AULO_F_ONE, 0x78000000},
      {"4.0 x 2.0 reaches 8.0 and wraps to -8.0", 0x40000000, 0x20000000, AULO_F_MIN},
      {"-8.0 x -1.0 wraps to -8.0", AULO_F_MIN, raw(0xF0000000), AULO_F_MIN},
      {"-8.0 x -8.0 keeps the low 32 bits (64.0 -> 0)", AULO_F_MIN, AULO_F_MIN, 0},
      {"max x max", AULO_F_MAX, AULO_F_MAX, raw(0xFFFFFFF0)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo_f_mul(c.x, c.y), c.product) << c.what;
  // Compiles only while aulo_f_mul stays usable in constant expressions, which the run-time loop
  // above cannot show.
  static_assert(aulo_f_mul(0x08000000, 0x08000000) == 0x04000000);
}

// The range is lopsided: AULO_F_MIN has magnitude 2^31, one more than AULO_F_MAX, so its absolute
// value does not fit and the minimum is expected back unchanged.
TEST(FixedAbs, NegatesNegativesAndKeepsMinimum) {
  struct Case {
    const char *what;
    aulo_fixed_t x, abs;
  } const cases[] = {
      {"zero", 0, 0},
      {"positive unchanged", AULO_F_ONE, AULO_F_ONE},
      {"-1.0", raw(0xF0000000), AULO_F_ONE},
      {"-smallest", -1, 1},
      {"largest positive", AULO_F_MAX, AULO_F_MAX},
      {"-largest", -AULO_F_MAX, AULO_F_MAX},
      {"-8.0 has no positive counterpart", AULO_F_MIN, AULO_F_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(aulo_f_abs(c.x), c.abs) << c.what;
}

// Rounding works on the magnitude and the sign is applied afterwards, so 1/3 and -1/3 differ only
// in sign: 0x05555555 and 0xFAAAAAAB. Out of range means a result that does not fit, which yields
// 0, while exactly -8.0 still fits and is returned.
TEST(FixedDiv, GivesTheRoundedQuotientOrZeroOutOfRange) {
  struct Case {
    const char *what;
    aulo_fixed_t x, y, quotient;
  } const cases[] = {
      {"1/3 rounds down", AULO_F_ONE, 0x30000000, 0x05555555},
      {"2/3 rounds up", 0x20000000, 0x30000000, 0x0AAAAAAB},
      {"-1/3 is the negated magnitude", raw(0xF0000000), 0x30000000, raw(0xFAAAAAAB)},
      {"1/-3 likewise", AULO_F_ONE, raw(0xD0000000), raw(0xFAAAAAAB)},
      {"-1/-3 is positive", raw(0xF0000000), raw(0xD0000000), 0x05555555},
      {"1.0 / 0.5", AULO_F_ONE, 0x08000000, 0x20000000},
      {"-4.0 / 0.5 is exactly -8.0", raw(0xC0000000), 0x08000000, AULO_F_MIN},
      {"4.0 / -0.5 is exactly -8.0", 0x40000000, raw(0xF8000000), AULO_F_MIN},
      {"4.0 / 0.5 is out of range", 0x40000000, 0x08000000, 0},
      {"-8.0 / -1.0 is out of range", AULO_F_MIN, raw(0xF0000000), 0},
      {"7.5 / 0.5 is out of range", 0x78000000, 0x08000000, 0},
      {"just beyond -8.0 is out of range", raw(0xBFFFFFFF), 0x08000000, 0},
      {"3.0 / 7.0 (divisor beyond 4.0)", 0x30000000, 0x70000000, 0x06DB6DB7},
      {"max-1 / max rounds to 1.0", 0x7FFFFFFE, AULO_F_MAX, AULO_F_ONE},
      {"0 / anything", 0, 0x30000000, 0},
      {"0 / -8.0", 0, AULO_F_MIN, 0},
      {"a value by itself", 0x12345678, 0x12345678, AULO_F_ONE},
      {"-8.0 by itself (magnitude 2^31)", AULO_F_MIN, AULO_F_MIN, AULO_F_ONE},
      {"-8.0 / 1.0", AULO_F_MIN, AULO_F_ONE, AULO_F_MIN},
      {"max / 1.0", AULO_F_MAX, AULO_F_ONE, AULO_F_MAX},
      {"max / -8.0 rounds to -1.0", AULO_F_MAX, AULO_F_MIN, raw(0xF0000000)},
      {"a half of the last bit rounds away from zero", 1, 0x20000000, 1},
      {"a negative half rounds away from zero", -1, 0x20000000, -1},
      {"below half of the last bit gives 0", 1, 0x20000001, 0},
      {"smallest / smallest", 1, 1, AULO_F_ONE},
      {"7.0 / smallest is out of range", 0x70000000, 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(aulo_f_div(c.x, c.y), c.quotient)
        << c.what << std::hex << ": " << c.x << " / " << c.y;
}

// The same quotient from one 64-bit division instead of long division.
aulo_fixed_t reference_div(aulo_fixed_t x, aulo_fixed_t y) {
  // Widening to 64 bits before negating lets AULO_F_MIN become 2^31, which a 32-bit negation could
  // not hold.
  const uint64_t mx = x < 0 ? 0ull - static_cast<uint64_t>(int64_t{x}) : static_cast<uint64_t>(x);
  // The divisor must not be 0, since my divides below. The probe list contains no zero, and zero
  // divisors have their own test.
  const uint64_t my = y < 0 ? 0ull - static_cast<uint64_t>(int64_t{y}) : static_cast<uint64_t>(y);
  const bool negative = (x < 0) != (y < 0);
  // A whole part of 8 or more is out of range except for exactly -8.0. For -4.0 / 0.5, mx is
  // 0x40000000 and 8 * my is also 0x40000000 with unlike signs, so the result is AULO_F_MIN.
  if (mx / my > 7) return (mx == 8 * my && negative) ? AULO_F_MIN : 0;
  // mx is at most 2^31, so the shifted dividend is at most 2^59 and cannot overflow.
  uint64_t q = (mx << 28) / my;
  // Twice the remainder reaching the divisor means at least half a unit, so ties go up in
  // magnitude. For 1 / 0x20000000 the remainder is 2^28, doubled it equals my, and q goes from 0
  // to 1.
  if (2 * ((mx << 28) % my) >= my) ++q;
  return static_cast<aulo_fixed_t>(static_cast<uint32_t>(negative ? 0 - q : q));
}

TEST(FixedDiv, MatchesA64BitDivisionForEveryPairOfProbes) {
  const aulo_fixed_t probes[] = {
      1,          2,          3,          7,          0x00001000, 0x00FFFFFF, 0x01000000,
      0x05555555, 0x08000000, 0x0FFFFFFF, AULO_F_ONE, 0x10000001, 0x12345678, 0x1FFFFFFF,
      0x20000000, 0x30000000, 0x3FFFFFFF, 0x40000000, 0x55555555, 0x70000000, 0x7FFFFFFE,
      AULO_F_MAX, AULO_F_MIN, -1,         -3,         -0x08000000, -AULO_F_ONE, -0x30000000,
      -0x40000000, -AULO_F_MAX};
  // Takes ordered pairs, so each probe serves as both dividend and divisor, including equal values
  // and mixed signs.
  for (aulo_fixed_t x : probes)
    for (aulo_fixed_t y : probes)
      ASSERT_EQ(aulo_f_div(x, y), reference_div(x, y)) << std::hex << x << " / " << y;
}

// reference_div cannot supply these expectations because it would divide by zero itself. 0 / 0 is
// among the cases.
TEST(FixedDiv, ZeroDivisorGivesZero) {
  for (aulo_fixed_t x : {0, 1, AULO_F_ONE, -AULO_F_ONE, AULO_F_MAX, AULO_F_MIN})
    EXPECT_EQ(aulo_f_div(x, 0), 0) << "dividend " << x;
}

// No quotient below 8.0 rounds up to 8.0: the nearest ones come out as the largest value.
TEST(FixedDiv, LargestQuotientsBelowEightStayInRange) {
  // A magnitude rounded up to 2^31 would wrap to AULO_F_MIN. In the first case 8 - 1/y in raw
  // units is 2^31 - 2^28/178956971, about 2^31 - 1.49999999, which rounds to 2^31 - 1.
  struct Case {
    const char *what;
    aulo_fixed_t x, y, quotient;
  } const cases[] = {
      {"closest approach: 8y-1 over y = 178956971", 1431655767, 178956971, AULO_F_MAX},
      {"the same, negative", -1431655767, 178956971, -AULO_F_MAX},
      {"8y-1 over y just below 1.0", 0x7FFFFFF7, 0x0FFFFFFF, AULO_F_MAX},
      {"-8.0 over just below -1.0 is positive and in range", AULO_F_MIN, raw(0xEFFFFFFF),
       0x7FFFFFF8},
  };
  for (const Case &c : cases) EXPECT_EQ(aulo_f_div(c.x, c.y), c.quotient) << c.what;
}

TEST(Identity, BuildNamesTheThreeOptionsEachFollowedByABlank) {
  EXPECT_STREQ(aulo_build, "NDEBUG FPM_INTEL ASO_ZEROCHECK ");
  // The words have 6, 9 and 13 characters and each brings one blank, so the last blank counts
  // toward 31.
  EXPECT_EQ(std::strlen(aulo_build), 31u);
}

// The number a host compares is the library's own three numbers, as its version string gives.
TEST(Identity, VersionNumberIsTheVersionsThreeNumbers) {
  unsigned major = 0, minor = 0, patch = 0;
  // %*s skips the leading word without counting it, so 3 means that all three numbers were read.
  // The assertion stops the test before unread zeros are compared.
  ASSERT_EQ(std::sscanf(aulo_version, "%*s %u.%u.%u", &major, &minor, &patch), 3) << aulo_version;
  // Minor and patch get two decimal digits each, so 1.2.3 would give 10203.
  EXPECT_EQ(aulo_version_number(), major * 10000ul + minor * 100ul + patch) << aulo_version;
  EXPECT_EQ(aulo_version_number(), static_cast<unsigned long>(AULO_VERSION_NUMBER));
  EXPECT_EQ(AULO_VERSION_NUMBER,
            AULO_VERSION_MAJOR * 10000 + AULO_VERSION_MINOR * 100 + AULO_VERSION_PATCH);
}

TEST(Identity, StringsAreSingleLines) {
  // regex_match must consume the whole string, so extra text or a newline after the closing
  // parenthesis fails too.
  EXPECT_TRUE(std::regex_match(aulo_version, std::regex(R"([A-Za-z][\w-]* \d+\.\d+\.\d+ \(\w+\))")))
      << "version: " << aulo_version;
  // The blank after the patch number, with the one put in front in the search, stops partial
  // matches such as 1.2.3 inside 11.2.30.
  const std::string numbers = std::to_string(AULO_VERSION_MAJOR) + "." +
                              std::to_string(AULO_VERSION_MINOR) + "." +
                              std::to_string(AULO_VERSION_PATCH) + " ";
  EXPECT_NE(std::string(aulo_version).find(" " + numbers), std::string::npos)
      << "the header's version macros are not the library's " << aulo_version;
  for (const char *line : {aulo_version, aulo_copyright, aulo_author}) {
    // An empty string would pass the newline check below, so it is ruled out separately.
    EXPECT_GT(std::strlen(line), 0u);
    EXPECT_EQ(std::strchr(line, '\n'), nullptr) << line;
  }
}

}  // namespace
