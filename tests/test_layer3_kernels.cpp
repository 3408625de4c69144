// Layer III's fast kernels against their references, bit for bit: the decoder's wide Huffman
// tables against the exported ones, the unchecked transforms against the checked ones and the
// vector kernels against the portable ones, for every instruction set this machine runs, on
// random input of every range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "guarded_buffer.h"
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
    const int64_t room = INT32_MAX - share[k];
    const int64_t step = std::min({left, room, int64_t{uniform(random, 0, left / 2 + 1)}});
    share[k] += step;
    left -= step;
  }
  spectrum X;
  for (int k = 0; k < 18; ++k)
    X[k] = static_cast<aulo_fixed_t>((random() & 1) ? -share[k] : share[k]);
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
    const uint64_t index_bits = width ? uint64_t{index} << (64 - prefix.length - width) : 0;
    const codeword here{prefix.bits | index_bits, prefix.length + width};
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
    SCOPED_TRACE(testing::Message() << "table " << t);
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

// ---- Huffman: the decoder against a bit-by-bit reference -------------------------------------

// The spectrum decoded one bit read at a time through the exported tables and the bit reader,
// requantising every value afresh: what III_huffdecode must reproduce, lines, errors and all.
int reference_huffdecode(aulo_bitptr *ptr, aulo_fixed_t xr[576], const layer3_channel &channel,
                         const uint8_t *widths, unsigned part2_length) {
  const int part3 = static_cast<int>(channel.part2_3_length) - static_cast<int>(part2_length);
  if (part3 < 0) return AULO_ERROR_PART2_3_LENGTH;
  int exponents[39];
  III_exponents(channel, widths, exponents);
  aulo_bitptr bits = *ptr;
  aulo_bit_skip(ptr, static_cast<uint32_t>(part3));
  int consumed = 0;
  const auto peek = [&](unsigned n) {
    aulo_bitptr copy = bits;
    return static_cast<unsigned>(aulo_bit_read(&copy, n));
  };
  const auto take = [&](unsigned n) {
    consumed += static_cast<int>(n);
    return static_cast<unsigned>(aulo_bit_read(&bits, n));
  };
  const auto walk = [&](const uint16_t *codes, unsigned width) {
    uint16_t entry = codes[peek(width)];
    while (!AULO_HUFF_LEAF(entry)) {
      take(width);
      width = AULO_HUFF_NEXT_BITS(entry);
      entry = codes[AULO_HUFF_SUBTABLE(entry) + peek(width)];
    }
    take(AULO_HUFF_HLEN(entry));
    return entry;
  };
  unsigned line = 0, band = 0, band_end = widths[0];
  const auto signed_line = [&](unsigned value) {
    if (value == 0) return aulo_fixed_t{0};
    const aulo_fixed_t magnitude = III_requantize(value, exponents[band]);
    return take(1) ? wrap_neg(magnitude) : magnitude;
  };

  int region_count = channel.region0_count + 1;
  unsigned region = 0;
  const aulo_huff_table *table = &aulo_huff_pair_table[channel.table_select[0]];
  if (!table->codes) return AULO_ERROR_HUFFMAN_TABLE;
  for (unsigned pair = 0; pair < channel.big_values && consumed < part3; ++pair) {
    if (line == band_end) {
      band_end += widths[++band];
      if (--region_count == 0) {
        region_count = region == 0 ? channel.region1_count + 1 : 0;
        table = &aulo_huff_pair_table[channel.table_select[++region]];
        if (!table->codes) return AULO_ERROR_HUFFMAN_TABLE;
      }
    }
    const uint16_t entry = walk(table->codes, table->root_bits);
    for (unsigned value : {AULO_HUFF_PAIR_X(entry), AULO_HUFF_PAIR_Y(entry)}) {
      if (table->linbits && value == 15) value += take(table->linbits);
      xr[line++] = signed_line(value);
    }
  }
  if (consumed > part3) return AULO_ERROR_HUFFMAN_OVERRUN;

  const aulo_huff_quad *quads =
      aulo_huff_quad_table[(channel.flags & III_COUNT1TABLE_SELECT) ? 1 : 0];
  while (consumed < part3 && line <= 572) {
    const uint16_t entry = walk(quads, 4);
    const unsigned values[4] = {AULO_HUFF_QUAD_V(entry), AULO_HUFF_QUAD_W(entry),
                                AULO_HUFF_QUAD_X(entry), AULO_HUFF_QUAD_Y(entry)};
    for (unsigned n = 0; n < 4; ++n) {
      if (n % 2 == 0 && line == band_end) band_end += widths[++band];
      xr[line++] = signed_line(values[n]);
    }
  }
  if (consumed > part3) line -= 4;
  for (; line < 576; ++line) xr[line] = 0;
  return 0;
}

// Random side information over random bits, the data ending just before the guard bytes and
// the guard bytes just before an inaccessible page: every table, region layout, escape, count1
// table, overrun and bad table select of the reference, bit for bit.
TEST(LayerIIIKernels, HuffmanDecoderMatchesABitByBitReference) {
  aulo_test::GuardedBuffer memory;
  if (!memory.ok()) GTEST_SKIP() << "no guarded memory here";
  rng random(7);
  int outcomes[4] = {};
  for (int round = 0; round < 20000; ++round) {
    layer3_channel channel{};
    channel.part2_3_length = static_cast<uint16_t>(random() % (round % 4 ? 1500 : 4096));
    const unsigned scalefactor_bits = static_cast<unsigned>(random() % 100);
    const unsigned part2 = random() % 8 == 0 ? channel.part2_3_length + 1u  // too many
                                             : scalefactor_bits % (channel.part2_3_length + 1u);
    channel.big_values = static_cast<uint16_t>(random() % 289);
    channel.global_gain = static_cast<uint16_t>(random() % 256);
    channel.block_type = static_cast<uint8_t>(random() % 4);
    channel.flags = static_cast<uint8_t>(random() & (channel.block_type == 2 ? 0x0f : 0x07));
    for (int r = 0; r < 3; ++r) {
      // Tables 4 and 14 now and then, high tables (escapes) often.
      channel.table_select[r] = static_cast<uint8_t>(random() % 40 == 0 ? 4 : random() % 32);
      if (channel.table_select[r] == 4 || channel.table_select[r] == 14)
        channel.table_select[r] = random() % 3 ? 15 : channel.table_select[r];
      channel.subblock_gain[r] = static_cast<uint8_t>(random() % 8);
    }
    channel.region0_count = static_cast<uint8_t>(random() % 16);
    channel.region1_count = static_cast<uint8_t>(random() % 8);
    for (auto &sf : channel.scalefac) sf = static_cast<uint8_t>(random() % 16);
    const sfbwidth &row = sfbwidth_table[random() % 9];
    const uint8_t *widths = channel.block_type != 2                  ? row.long_bands
                            : (channel.flags & III_MIXED_BLOCK_FLAG) ? row.mixed_bands
                                                                     : row.short_bands;

    const unsigned offset = random() % 8;
    std::vector<uint8_t> bytes((offset + channel.part2_3_length + 7) / 8 + AULO_BUFFER_GUARD);
    const int density = static_cast<int>(random() % 4);  // sparse bits give short codes
    for (auto &b : bytes) {
      b = static_cast<uint8_t>(random());
      for (int d = 0; d < density; ++d) b |= static_cast<uint8_t>(random());
    }
    const unsigned char *data = memory.place(bytes);

    aulo_fixed_t got[576], expected[576];
    std::fill(std::begin(got), std::end(got), 0x5a5a5a5a);
    std::fill(std::begin(expected), std::end(expected), 0x5a5a5a5a);
    aulo_bitptr start, got_ptr, expected_ptr;
    aulo_bit_init(&start, data);
    const unsigned skip = offset + part2 > channel.part2_3_length ? 0 : offset + part2;
    if (skip % 8 == 0 && skip >= 8 && round % 2) {
      // In two steps, to stop on a byte's end (left 0) rather than the next byte's start.
      aulo_bit_skip(&start, 1);
      aulo_bit_skip(&start, skip - 1);
    } else {
      aulo_bit_skip(&start, skip);
    }
    got_ptr = expected_ptr = start;
    const int got_error = III_huffdecode(&got_ptr, got, channel, widths, part2);
    const int expected_error =
        reference_huffdecode(&expected_ptr, expected, channel, widths, part2);
    ASSERT_EQ(got_error, expected_error) << "round " << round;
    ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0) << "round " << round;
    ASSERT_EQ(got_ptr.byte, expected_ptr.byte) << "round " << round;
    ASSERT_EQ(got_ptr.left, expected_ptr.left) << "round " << round;
    ++outcomes[got_error == 0                             ? 0
               : got_error == AULO_ERROR_HUFFMAN_OVERRUN ? 1
               : got_error == AULO_ERROR_HUFFMAN_TABLE   ? 2
                                                          : 3];
  }
  for (int outcome : outcomes) EXPECT_GT(outcome, 0) << "every outcome is reached";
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

// ---- Vector kernels against the portable ones -------------------------------------------

// Runs `body` once for each instruction set the machine has, the portable code first, with
// kernels capped to it; lifts the cap afterwards.
template <typename Body>
void for_each_isa(Body body) {
  for (isa set : {isa::portable, isa::sse2, isa::sse41, isa::avx2, isa::avx512}) {
    cap_kernel_isa(set);
    if (kernel_isa() != set) break;
    SCOPED_TRACE(testing::Message() << "instruction set " << static_cast<unsigned>(set));
    body(set);
  }
  cap_kernel_isa(aulo::no_cap);
}

// A granule's spectrum with its overlap: quiet (every subband within the unchecked transform's
// limit), loud (every value anything), quiet with one loud subband, which sends its group down
// the checked path, or just beyond the limit of the long or of the short transform (one line
// per subband, or lines summing to it), where the checked path finds the range left. The
// overlap is loud half the time, so that the overlap-add saturates.
struct filterbank_input {
  std::array<aulo_fixed_t, 576> xr;
  aulo_fixed_t overlap[32][18];
};

filterbank_input make_filterbank_input(rng &random, int shape) {
  filterbank_input in;
  for (unsigned sb = 0; sb < 32; ++sb) {
    const spectrum X = shape == 1 ? full_range(random) : audio_range(random);
    std::copy(X.begin(), X.end(), &in.xr[18 * sb]);
  }
  if (shape == 2) {
    const spectrum X = full_range(random);
    std::copy(X.begin(), X.end(), &in.xr[18 * (2 + random() % 30)]);
  }
  if (shape == 3) {
    in.xr.fill(0);
    const auto k = random() % 18;
    for (unsigned sb = 0; sb < 32; ++sb) {
      const aulo_fixed_t v = uniform(random, imdct36_l1_limit + 1, imdct36_l1_limit * 17 / 16);
      in.xr[18 * sb + (k + sb) % 18] = (random() & 1) ? -v : v;
    }
  }
  if (shape == 4) {
    for (unsigned sb = 0; sb < 32; ++sb) {
      const spectrum X = summing_to(random, imdct_short_l1_limit + 1 +
                                                uniform(random, 0, imdct_short_l1_limit / 16));
      std::copy(X.begin(), X.end(), &in.xr[18 * sb]);
    }
  }
  const bool loud_overlap = random() & 1;
  for (auto &row : in.overlap)
    for (auto &v : row)
      v = loud_overlap ? uniform(random, INT32_MIN, INT32_MAX) : audio_range(random)[0];
  return in;
}

TEST(LayerIIIKernels, SubbandsGiveThePortableBitsOnEveryInstructionSet) {
  struct Case {
    unsigned first, end;
    const char *what;
  };
  const Case cases[] = {{2, 32, "all subbands above the first two"},
                        {2, 13, "a group and a tail"},
                        {2, 2, "none"},
                        {3, 30, "from an odd subband"},
                        {2, 5, "fewer than a group"}};
  rng random(4);
  for (int round = 0; round < 100; ++round) {
    const filterbank_input in = make_filterbank_input(random, round % 5);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      for (unsigned block_type : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "block_type " << block_type);
        aulo_fixed_t reference_rows[18][32], reference_overlap[32][18];
        for_each_isa([&](isa set) {
          aulo_fixed_t rows[18][32], overlap[32][18];
          for (auto &row : rows)
            for (auto &v : row) v = 0x5a5a5a5a;  // untouched subbands keep it
          std::memcpy(overlap, in.overlap, sizeof overlap);
          kernels_for(set).imdct_bands(in.xr.data(), overlap, rows, c.first, c.end, block_type);
          if (set == isa::portable) {
            std::memcpy(reference_rows, rows, sizeof rows);
            std::memcpy(reference_overlap, overlap, sizeof overlap);
            return;
          }
          ASSERT_EQ(std::memcmp(rows, reference_rows, sizeof rows), 0);
          ASSERT_EQ(std::memcmp(overlap, reference_overlap, sizeof overlap), 0);
        });
      }
    }
  }
}

// The portable path is III_imdct_l or III_imdct_s, III_overlap and III_freqinver subband by
// subband.
TEST(LayerIIIKernels, SubbandsAreTheSingleSubbandSteps) {
  rng random(5);
  cap_kernel_isa(isa::portable);
  for (int round = 0; round < 20; ++round) {
    const unsigned block_type = round % 4;
    SCOPED_TRACE(testing::Message() << "block_type " << block_type);
    const filterbank_input in = make_filterbank_input(random, round % 5);
    aulo_fixed_t rows[18][32] = {}, overlap[32][18], expected_rows[18][32] = {},
                 expected_overlap[32][18];
    std::memcpy(overlap, in.overlap, sizeof overlap);
    std::memcpy(expected_overlap, in.overlap, sizeof overlap);
    III_imdct_bands(in.xr.data(), overlap, rows, 2, 32, block_type);
    for (unsigned sb = 2; sb < 32; ++sb) {
      aulo_fixed_t z[36];
      if (block_type == 2)
        III_imdct_s(&in.xr[18 * sb], z);
      else
        III_imdct_l(&in.xr[18 * sb], z, block_type);
      III_overlap(z, expected_overlap[sb], expected_rows, sb);
      if (sb & 1) III_freqinver(expected_rows, sb);
    }
    EXPECT_EQ(std::memcmp(rows, expected_rows, sizeof rows), 0);
    EXPECT_EQ(std::memcmp(overlap, expected_overlap, sizeof overlap), 0);
  }
  cap_kernel_isa(aulo::no_cap);
}

// Full-range lines saturate in the butterflies' sums; quiet ones with zero pairs among them
// take the portable code's skip.
TEST(LayerIIIKernels, AliasReductionGivesThePortableBitsOnEveryInstructionSet) {
  rng random(6);
  for (int round = 0; round < 200; ++round) {
    std::array<aulo_fixed_t, 576> input;
    for (unsigned sb = 0; sb < 32; ++sb) {
      const spectrum X = round % 2 ? full_range(random) : audio_range(random);
      std::copy(X.begin(), X.end(), &input[18 * sb]);
    }
    for (int n = 0; n < 200; ++n) input[random() % 576] = 0;
    for (int lines : {576, 36}) {
      SCOPED_TRACE(testing::Message() << "lines " << lines);
      std::array<aulo_fixed_t, 576> reference;
      for_each_isa([&](isa set) {
        std::array<aulo_fixed_t, 576> xr = input;
        kernels_for(set).alias(xr.data(), lines);
        if (set == isa::portable) reference = xr;
        ASSERT_EQ(xr, reference);
      });
    }
  }
}

// Full-range pairs saturate or leave the kernels' exact range, and send their group to the
// portable code; quiet ones are taken in lanes. Widths that are no multiple of the lanes leave
// a tail.
TEST(LayerIIIKernels, MiddleSideGivesThePortableBitsOnEveryInstructionSet) {
  rng random(7);
  for (int round = 0; round < 200; ++round) {
    std::array<aulo_fixed_t, 2 * 576> input;
    const int64_t bound = round % 3 == 0 ? INT32_MAX : (round % 3 == 1 ? 1 << 30 : 1 << 22);
    for (auto &v : input) v = uniform(random, -bound - 1, bound);
    if (round % 3 == 2) input[random() % input.size()] = uniform(random, INT32_MIN, INT32_MAX);
    for (unsigned width : {576u, 573u, 22u, 7u}) {
      SCOPED_TRACE(testing::Message() << "bound " << bound << ", width " << width);
      std::array<aulo_fixed_t, 2 * 576> reference;
      for_each_isa([&](isa set) {
        std::array<aulo_fixed_t, 2 * 576> xr = input;
        kernels_for(set).middle_side(xr.data(), xr.data() + 576, width);
        if (set == isa::portable) reference = xr;
        ASSERT_EQ(xr, reference);
      });
    }
  }
}

}  // namespace
