// Layer III's fast kernels against their references, bit for bit: the unchecked transforms
// against the checked ones, on random input of every range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using namespace aulo;

using spectrum = std::array<aulo_fixed_t, 18>;
using rng = std::mt19937;

// ---- Inputs ---------------------------------------------------------------------------------

aulo_fixed_t uniform(rng &random, int64_t low, int64_t high) {
  return static_cast<aulo_fixed_t>(std::uniform_int_distribution<int64_t>(low, high)(random));
}

// Any 32-bit values.
spectrum full_range(rng &random) {
  spectrum X;
  for (auto &v : X) v = uniform(random, INT32_MIN, INT32_MAX);
  return X;
}

// A few loud lines among quiet ones, as a decoded spectrum looks.
spectrum audio_range(rng &random) {
  spectrum X;
  for (auto &v : X) v = uniform(random, -(1 << 20), 1 << 20);
  for (int n = 0; n < 3; ++n) X[random() % 18] = uniform(random, -(1 << 27), 1 << 27);
  return X;
}

// Random signs and shares whose magnitudes sum to exactly `total`, none beyond INT32_MAX.
spectrum summing_to(rng &random, int64_t total) {
  std::array<int64_t, 18> share{};
  int64_t left = total;
  for (auto k = random() % 18; left > 0; k = (k + 1) % 18) {
    const int64_t step = std::min({left, INT32_MAX - share[k], int64_t{uniform(random, 0, left / 2 + 1)}});
    share[k] += step;
    left -= step;
  }
  spectrum X;
  for (int k = 0; k < 18; ++k) X[k] = static_cast<aulo_fixed_t>((random() & 1) ? -share[k] : share[k]);
  return X;
}

// ---- IMDCT: the unchecked path below the limit ------------------------------------------

// The fast transform (what the decoder runs) and its checked reference.
struct Transform {
  const char *name;
  int64_t limit;
  bool (*fast)(const aulo_fixed_t *, aulo_fixed_t *);
  bool (*reference)(const aulo_fixed_t *, aulo_fixed_t *);
};

const Transform transforms[] = {{"long", imdct36_l1_limit, imdct36, imdct36_checked},
                                {"short", imdct_short_l1_limit, imdct_short, imdct_short_checked}};

// The limit is a proof: at it, in the worst shapes (all of it on one line, or spread with
// random signs), no intermediate of the checked transform leaves the range, and the unchecked
// transform gives the same bits.
TEST(LayerIIIKernels, TransformsSkipTheCheckOnlyWhereNothingCanLeaveTheRange) {
  rng random(1);
  for (const Transform &t : transforms) {
    SCOPED_TRACE(t.name);
    std::vector<spectrum> inputs;
    const auto one_line = static_cast<aulo_fixed_t>(std::min<int64_t>(t.limit, INT32_MAX));
    for (int k = 0; k < 18; ++k) {
      for (aulo_fixed_t v : {one_line, static_cast<aulo_fixed_t>(-one_line)}) {
        spectrum X{};
        X[k] = v;
        inputs.push_back(X);
      }
    }
    for (int n = 0; n < 2000; ++n) inputs.push_back(summing_to(random, t.limit));
    for (int n = 0; n < 2000; ++n) inputs.push_back(audio_range(random));

    for (const spectrum &X : inputs) {
      aulo_fixed_t fast[36], reference[36];
      t.fast(X.data(), fast);
      ASSERT_TRUE(t.reference(X.data(), reference)) << "left the range at line sum " << t.limit;
      ASSERT_EQ(std::memcmp(fast, reference, sizeof fast), 0);
    }
  }
}

// Above the limit the transforms keep the checked path: the same bits and the same verdict on
// the range.
TEST(LayerIIIKernels, TransformsAboveTheLimitTakeTheCheckedPath) {
  rng random(2);
  for (const Transform &t : transforms) {
    SCOPED_TRACE(t.name);
    std::vector<spectrum> inputs;
    const int64_t just_above = t.limit + 1 + (t.limit >> 10);
    for (int k = 0; just_above <= INT32_MAX && k < 18; ++k) {
      spectrum X{};
      X[k] = static_cast<aulo_fixed_t>(just_above);
      inputs.push_back(X);
      X[k] = static_cast<aulo_fixed_t>(-just_above);
      inputs.push_back(X);
    }
    for (int n = 0; n < 2000; ++n)
      inputs.push_back(summing_to(random, t.limit + 1 + uniform(random, 0, t.limit)));
    for (int n = 0; n < 2000; ++n) inputs.push_back(full_range(random));

    int out_of_range = 0;
    for (const spectrum &X : inputs) {
      aulo_fixed_t fast[36], reference[36];
      const bool in_range = t.reference(X.data(), reference);
      ASSERT_EQ(t.fast(X.data(), fast), in_range);
      ASSERT_EQ(std::memcmp(fast, reference, sizeof fast), 0);
      out_of_range += !in_range;
    }
    EXPECT_GT(out_of_range, 0) << "the inputs reach the checked path's failures";
  }
}

}  // namespace
