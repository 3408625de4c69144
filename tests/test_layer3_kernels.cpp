// Layer III's fast kernels against their references, bit for bit: the decoder's wide Huffman
// tables against the exported ones, the unchecked transforms against the checked ones, on
// random input of every range.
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

// ---- Huffman: wide tables against the exported ones -----------------------------------------

struct codeword {
  uint64_t bits;  // at the top of the word
  unsigned length;
};

// The bits `from`..`from + n - 1` of a word, counted from its top.
unsigned field(uint64_t word, unsigned from, unsigned n) {
  return n == 0 ? 0 : static_cast<unsigned>((word << from) >> (64 - n));
}

// Walks an exported table over the bits of a word: the value entry and the codeword's length.
uint16_t exported_walk(const uint16_t *codes, unsigned root_bits, uint64_t word, unsigned &length) {
  unsigned width = root_bits;
  length = 0;
  uint16_t entry = codes[field(word, 0, width)];
  while (!AULO_HUFF_LEAF(entry)) {
    length += width;
    width = AULO_HUFF_NEXT_BITS(entry);
    entry = codes[AULO_HUFF_SUBTABLE(entry) + field(word, length, width)];
  }
  length += AULO_HUFF_HLEN(entry);
  return entry;
}

// Every codeword of an exported table, by walking each index of each sub-table.
void collect(const uint16_t *codes, unsigned first, unsigned width, codeword prefix,
             std::vector<codeword> &out) {
  for (unsigned index = 0; index < 1u << width; ++index) {
    const uint16_t entry = codes[first + index];
    const codeword here{prefix.bits | uint64_t{index} << (64 - prefix.length - width),
                        prefix.length + width};
    if (!AULO_HUFF_LEAF(entry)) {
      collect(codes, AULO_HUFF_SUBTABLE(entry), AULO_HUFF_NEXT_BITS(entry), here, out);
    } else if ((index & ((1u << (width - AULO_HUFF_HLEN(entry))) - 1)) == 0) {
      const unsigned length = prefix.length + AULO_HUFF_HLEN(entry);
      out.push_back({here.bits & (length ? ~uint64_t{0} << (64 - length) : 0), length});
    }
  }
}

// Walks a wide pair table as its layout is documented.
uint32_t wide_walk(const uint32_t *codes, uint64_t word, unsigned &length) {
  unsigned width = HUFF_WIDE_ROOT_BITS;
  length = 0;
  uint32_t entry = codes[field(word, 0, width)];
  while (entry & HUFF_WIDE_LINK) {
    length += width;
    width = entry & 0xff;
    entry = codes[((entry & ~HUFF_WIDE_LINK) >> 8) + field(word, length, width)];
  }
  length += entry & 0xff;
  return entry;
}

// Each codeword of each pair table, followed by random bits, decodes to the same values and
// length through the wide table as through the exported one.
TEST(LayerIIIKernels, WidePairTablesDecodeEveryCodewordAsTheExportedOnes) {
  rng random(3);
  for (unsigned t = 0; t < 32; ++t) {
    SCOPED_TRACE("table " + std::to_string(t));
    const aulo_huff_table &exported = aulo_huff_pair_table[t];
    const huff_wide_table &wide = huff_pair_wide[t];
    ASSERT_EQ(wide.codes == nullptr, exported.codes == nullptr);
    if (!exported.codes) continue;
    EXPECT_EQ(wide.linbits, exported.linbits);
    std::vector<codeword> words;
    collect(exported.codes, 0, exported.root_bits, {0, 0}, words);
    for (const codeword &c : words) {
      for (int tail = 0; tail < 8; ++tail) {
        const uint64_t word =
            c.bits | (c.length == 64 ? 0 : (uint64_t{random()} << 32 | random()) >> c.length);
        unsigned exported_length, wide_length;
        const uint16_t e = exported_walk(exported.codes, exported.root_bits, word, exported_length);
        const uint32_t w = wide_walk(wide.codes, word, wide_length);
        ASSERT_EQ(exported_length, c.length);
        ASSERT_EQ(wide_length, c.length);
        ASSERT_EQ(AULO_HUFF_PAIR_X(e), (w >> 8) & 15);
        ASSERT_EQ(AULO_HUFF_PAIR_Y(e), (w >> 12) & 15);
      }
    }
  }
}

// Each count1 codeword with every pattern of sign bits: the wide entry holds the values of the
// exported table, each value of 1 with the next sign bit in order v, w, x, y, and the length of
// codeword and signs together.
TEST(LayerIIIKernels, WideQuadTablesTakeTheSignsWithTheValues) {
  for (unsigned t = 0; t < 2; ++t) {
    SCOPED_TRACE(t ? "table B" : "table A");
    std::vector<codeword> words;
    collect(aulo_huff_quad_table[t], 0, 4, {0, 0}, words);
    EXPECT_EQ(words.size(), 16u);
    for (const codeword &c : words) {
      for (unsigned signs = 0; signs < 16; ++signs) {
        const uint64_t word = c.bits | uint64_t{signs} << (60 - c.length);
        unsigned length;
        const uint16_t e = exported_walk(aulo_huff_quad_table[t], 4, word, length);
        const unsigned values[4] = {AULO_HUFF_QUAD_V(e), AULO_HUFF_QUAD_W(e), AULO_HUFF_QUAD_X(e),
                                   AULO_HUFF_QUAD_Y(e)};
        const unsigned wide = huff_quad_wide[t][field(word, 0, 10)];
        for (unsigned n = 0; n < 4; ++n) {
          const unsigned expected = values[n] ? 1 | field(word, length++, 1) << 1 : 0;
          ASSERT_EQ((wide >> (4 + 2 * n)) & 3, expected) << "value " << n << ", signs " << signs;
        }
        ASSERT_EQ(wide & 15, length);
      }
    }
  }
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
