// The slot requantisation of Layers I and II on every instruction set this machine runs against
// its rule, bit for bit, on random input of every range.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "internal.h"

namespace {

using aulo::isa;

// (x + bias) mod 2^32, times factor, times scale, each product exact, shifted right by 28 and
// cut to its low 32 bits.
int32_t rule(int32_t x, int32_t bias, int32_t factor, int32_t scale) {
  const auto product = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>((int64_t{a} * b) >> 28));
  };
  const auto sum = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(bias));
  return product(product(sum, factor), scale);
}

struct Range {
  const char *name;
  int64_t x_low, x_high, term_low, term_high;  // of x, and of bias, factor and scale
};

TEST(RequantiseKernels, EverySetFollowsTheRuleOnRandomSlots) {
  const Range ranges[] = {
      {"full range", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
      // Codes as fractions in [-1, 1), the classes' biases and factors and the scalefactors.
      {"audio range", -(1 << 28), (1 << 28) - 1, 0, 1 << 29},
  };
  aulo::cap_kernel_isa(aulo::no_cap);
  std::mt19937 random(2);
  for (unsigned s = 0; s <= static_cast<unsigned>(aulo::kernel_isa()); ++s) {
    const aulo::requantise_kernel kernel = aulo::kernels_for(static_cast<isa>(s)).requantise;
    for (const Range &r : ranges) {
      SCOPED_TRACE(testing::Message() << "set " << s << ", " << r.name);
      std::uniform_int_distribution<int64_t> x_values(r.x_low, r.x_high),
          terms(r.term_low, r.term_high);
      for (int trial = 0; trial < 2000; ++trial) {
        aulo_fixed_t x[32], bias[32], factor[32], scale[32], expected[32];
        for (unsigned sb = 0; sb < 32; ++sb) {
          x[sb] = static_cast<int32_t>(x_values(random));
          bias[sb] = static_cast<int32_t>(terms(random));
          factor[sb] = static_cast<int32_t>(terms(random));
          scale[sb] = static_cast<int32_t>(terms(random));
          expected[sb] = rule(x[sb], bias[sb], factor[sb], scale[sb]);
        }
        kernel(x, bias, factor, scale);
        for (unsigned sb = 0; sb < 32; ++sb) ASSERT_EQ(x[sb], expected[sb]) << "subband " << sb;
      }
    }
  }
}

}  // namespace
