// Layer III parsing: band tables, side information, scalefactors, requantisation and the
// Huffman spectrum decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "internal.h"
#include "layer3_writer.h"

namespace {

using namespace aulo;
using namespace aulo_test;

aulo_fixed_t rounded(long double value) {
  return static_cast<aulo_fixed_t>(std::llround(std::ldexp(value, 28)));
}

// The initialiser runs first because the assignments after it must stand on top of its defaults.
// With flags left at 0 the header means MPEG-1; the lower rates need AULO_FLAG_LSF, and those of
// 12 kHz and below AULO_FLAG_MPEG_2_5 as well.
aulo_header header_at(uint32_t samplerate, int flags = 0) {
  aulo_header header;
  aulo_header_init(&header);
  header.layer = AULO_LAYER_III;
  header.samplerate = samplerate;
  header.flags = flags;
  return header;
}

// ---- Tables ---------------------------------------------------------------------------------

TEST(LayerIIITables, EveryBandTableSumsTo576WithShortBandsInWindowTriples) {
  for (size_t row = 0; row < sfbwidth_table.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const sfbwidth &tables = sfbwidth_table[row];
    unsigned total = 0;
    for (int i = 0; i < 22; ++i) total += tables.long_bands[i];
    EXPECT_EQ(total, 576u) << "long";

    total = 0;
    // The 39 entries are 13 short bands with one width per window. The three widths of a band must
    // agree, since the sum counts the first one three times.
    for (int i = 0; i < 39; i += 3) {
      EXPECT_EQ(tables.short_bands[i], tables.short_bands[i + 1]);
      EXPECT_EQ(tables.short_bands[i], tables.short_bands[i + 2]);
      total += 3 * tables.short_bands[i];
    }
    EXPECT_EQ(total, 576u) << "short";

    // The first loop walks the long entries and stops at the first short one, which at 44.1 kHz is
    // entry 8. The sum must hit 36 exactly: a long band reaching past that line would leave
    // `lines` too large and `entry` out of step with the triples that follow.
    unsigned entry = 0, lines = 0;
    while (lines < 36) lines += tables.mixed_bands[entry++];
    EXPECT_EQ(lines, 36u) << "the long part of the mixed table ends at line 36";
    for (; lines < 576; entry += 3) {
      EXPECT_EQ(tables.mixed_bands[entry], tables.mixed_bands[entry + 2]) << "entry " << entry;
      lines += 3 * tables.mixed_bands[entry];
    }
    EXPECT_EQ(lines, 576u) << "mixed";
  }
}

TEST(LayerIIITables, BandTableRowFollowsTheSampleRate) {
  struct Case {
    uint32_t samplerate;
    int flags;
    unsigned row;
  };
  const Case cases[] = {
      {48000, 0, 0},
      {44100, 0, 1},
      {32000, 0, 2},
      {24000, AULO_FLAG_LSF, 3},
      {22050, AULO_FLAG_LSF, 4},
      {16000, AULO_FLAG_LSF, 5},
      {12000, AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5, 6},
      {11025, AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5, 7},
      {8000, AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5, 8},
  };
  for (const Case &c : cases)
    EXPECT_EQ(band_table_index(header_at(c.samplerate, c.flags)), c.row) << c.samplerate << " Hz";

  // One long table serves 22.05 and 16 kHz; 44.1 kHz begins with four-line bands.
  EXPECT_EQ(sfbwidth_table[5].long_bands, sfbwidth_table[4].long_bands);
  EXPECT_EQ(sfbwidth_table[1].long_bands[0], 4);
  EXPECT_EQ(sfbwidth_table[1].long_bands[21], 158);
  EXPECT_EQ(sfbwidth_table[8].mixed_bands[3], 4) << "8 kHz: short band 1 beyond line 12";
}

TEST(LayerIIITables, ChannelTakesTheLongTableUnlessShortBlocks) {
  const aulo_header header = header_at(44100);
  layer3_channel channel{};
  const sfbwidth &row = sfbwidth_table[1];
  struct Case {
    uint8_t block_type, flags;
    const uint8_t *table;
  };
  const Case cases[] = {
      {0, 0, row.long_bands},
      {1, III_MIXED_BLOCK_FLAG, row.long_bands},  // mixed flag without short blocks
      {2, 0, row.short_bands},
      {2, III_MIXED_BLOCK_FLAG, row.mixed_bands},
      {3, 0, row.long_bands},
  };
  // One channel record serves all cases, so both fields that steer the choice are set anew each
  // time. The comparison is of addresses, not of widths: the function has to hand out the very
  // table of the 44.1 kHz row.
  for (const Case &c : cases) {
    channel.block_type = c.block_type;
    channel.flags = c.flags;
    EXPECT_EQ(band_table(header, channel), c.table) << "block_type " << int{c.block_type};
  }
}

// mantissa x 2^(exponent - 28) is v^(4/3), rounded to 28 significant bits, last bit dropped.
TEST(LayerIIITables, RequantisationTableFollowsItsRule) {
  // Zero is checked apart from the loop because its logarithm is not finite and the rule gives no
  // exponent for it.
  EXPECT_EQ(rq_table[0], 0u);
  for (uint32_t v = 1; v < rq_table.size(); ++v) {
    const long double value = std::pow(static_cast<long double>(v), 4.0L / 3.0L);
    // The exponent is chosen so that scaling by 2^(29 - exponent) puts the value in [2^27, 2^28),
    // which is 28 significant bits. For v = 1 it is 2, R is 2^27, and the entry is 2^26 | 2 << 27
    // = 0x14000000; read back, 2^26 x 2^(2 - 28) is 1 again. The exponent sits above the 27
    // mantissa bits.
    const int exponent = static_cast<int>(std::floor(std::log2(value))) + 2;
    const auto R = static_cast<uint32_t>(std::floor(std::ldexp(value, 29 - exponent) + 0.5L));
    ASSERT_EQ(rq_table[v], (R / 2) | static_cast<uint32_t>(exponent) << 27) << "v = " << v;
  }
}

TEST(LayerIIITables, ConstantsAreTheRoundedValuesOfTheirRules) {
  const long double pi = std::acos(-1.0L);
  // Entry 3 is 1.0, with the quarter-step factors below and above it. Entry 2, 2^(-1/4), is
  // 0x0D744FCD, the same number the requantisation test expects for value 1 at exponent -1.
  for (int k = -3; k <= 3; ++k) EXPECT_EQ(root_table[k + 3], rounded(std::exp2(k / 4.0L)));
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(window_l[i], rounded(std::sin((2 * i + 1) * pi / 72))) << "window_l " << i;
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(window_s[i], rounded(std::sin((2 * i + 1) * pi / 24))) << "window_s " << i;
  // The rows hold output samples 0, 6, 1, 7, 2 and 8 of the 12-point short transform, in that
  // order. The other six follow by symmetry: sample 5 - i is the negative of sample i, and sample
  // 17 - i equals sample i in the second half.
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(imdct_s[2 * j][k], rounded(std::cos((2 * j + 7) * (2 * k + 1) * pi / 24)));
      EXPECT_EQ(imdct_s[2 * j + 1][k], rounded(std::cos((2 * j + 19) * (2 * k + 1) * pi / 24)));
    }
  }
  // These are the alias reduction coefficients. Each one yields a pair with cs^2 + ca^2 = 1, and
  // ca keeps the negative sign: -0.6 gives about 0.857 and -0.514.
  const long double c[8] = {-0.6L, -0.535L, -0.33L, -0.185L, -0.095L, -0.041L, -0.0142L, -0.0037L};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cs[i], rounded(1 / std::sqrt(1 + c[i] * c[i]))) << "cs " << i;
    EXPECT_EQ(ca[i], rounded(c[i] / std::sqrt(1 + c[i] * c[i]))) << "ca " << i;
  }
  for (int p = 0; p < 6; ++p) {
    // The entry is one channel's share of the intensity signal: position 0 gives 0, position 3 has
    // ratio 1 and gives one half.
    const long double ratio = std::tan(p * pi / 12);
    EXPECT_EQ(is_table[p], rounded(ratio / (1 + ratio))) << "is_table " << p;
  }
  // Position 6 cannot go through the loop, because tan(pi / 2) has no finite value there. The
  // share tends to 1, and that limit is what the table must hold.
  EXPECT_EQ(is_table[6], AULO_F_ONE);
  // Row 0 falls by a quarter power of two per step and row 1 by a half, both starting one step
  // below 1.0. One half is therefore entry 3 of row 0 and entry 1 of row 1.
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 15; ++k)
      EXPECT_EQ(is_lsf_table[s][k], rounded(std::exp2(-(s + 1) * (k + 1) / 4.0L)))
          << "is_lsf_table " << s << " " << k;
}

// Preemphasis has no rule to compute it from: the standard gives it as runs of long bands,
// 1 for bands 11-14, 2 for 15-16, 3 for 17-19 and 2 for band 20; none below band 11 or in 21.
TEST(LayerIIITables, PreemphasisRaisesTheUpperLongBandsInRuns) {
  struct Run {
    unsigned first, last, boost;
  };
  // The runs join end to end from band 0 to band 21, so no band goes unchecked.
  const Run runs[] = {{0, 10, 0}, {11, 14, 1}, {15, 16, 2}, {17, 19, 3}, {20, 20, 2}, {21, 21, 0}};
  for (const Run &run : runs)
    for (unsigned sfb = run.first; sfb <= run.last; ++sfb)
      EXPECT_EQ(pretab[sfb], run.boost) << "band " << sfb;
}

// ---- Side information -----------------------------------------------------------------------

struct ParsedSide {
  int error;
  layer3_sideinfo si;
  // `data_bits` is the parser's sum of part2_3_length over the channels it read, while `bits_read`
  // is measured here from how far the bit pointer moved.
  unsigned data_bits, private_bit_count, bits_read;
};

// Writes the side information with the test's own writer and parses it back. Just numbers leave
// this function: the bit pointers refer to the local buffer and end with it.
ParsedSide parse(const SideInfo &side, unsigned nch, bool lsf) {
  BitWriter w;
  put_sideinfo(w, side, nch, lsf);
  std::vector<uint8_t> bytes = w.data();
  // The padding gives the reader room behind the last field. It must be added before the bit
  // pointer is set up, because resizing may move the buffer and leave the pointer on freed memory.
  bytes.resize(bytes.size() + 8, 0);
  aulo_bitptr start, ptr;
  aulo_bit_init(&start, bytes.data());
  ptr = start;
  ParsedSide out{};
  std::memset(&out.si, 0xAB, sizeof out.si);  // shows what the parse leaves alone
  out.error = III_sideinfo(&ptr, nch, lsf, &out.si, &out.data_bits, &out.private_bit_count);
  out.bits_read = aulo_bit_length(&start, &ptr);
  return out;
}

TEST(LayerIIISideInfo, ReadsEveryFieldOfEachLayout) {
  struct Case {
    unsigned nch;
    bool lsf;
    unsigned bits, private_bits;
  };
  // The sizes add up from the fields. MPEG-1 has 9 bits of main_data_begin, the private bits, 4
  // scfsi bits per channel and 59 bits per channel and granule: 9 + 3 + 8 + 4 x 59 = 256 for two
  // channels. LSF has 8 bits, the private bits and one granule of 63 bits per channel: 8 + 2 + 2 x
  // 63 = 136.
  const Case cases[] = {{2, false, 256, 3}, {1, false, 136, 5}, {2, true, 136, 2}, {1, true, 72, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.nch) + (c.lsf ? " channel(s), LSF" : " channel(s), MPEG-1"));
    SideInfo side;
    // 456 needs the ninth bit that MPEG-1 has and LSF lacks, so a field read at the wrong width
    // shows up. The scalefac_compress values below work the same way: 321 needs the 9 bits of LSF,
    // 9 fits the 4 of MPEG-1.
    side.main_data_begin = c.lsf ? 200 : 456;
    side.private_bits = 1;
    side.scfsi[0] = 0x5;
    side.scfsi[1] = 0xA;
    ChannelSide &normal = side.gr[0][0];
    normal = {.part2_3_length = 3001, .big_values = 288, .global_gain = 170,
              .scalefac_compress = c.lsf ? 321u : 9u, .table_select = {5, 24, 31},
              .region0_count = 11, .region1_count = 5, .preflag = 1, .count1table_select = 1};
    if (c.nch == 2)
      side.gr[0][1] = {.part2_3_length = 77, .window_switching = 1, .block_type = 1,
               .table_select = {7, 13}, .subblock_gain = {1, 2, 7}, .scalefac_scale = 1};
    side.gr[1][0].part2_3_length = 100;

    const ParsedSide out = parse(side, c.nch, c.lsf);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.bits_read, c.bits);
    EXPECT_EQ(out.private_bit_count, c.private_bits);
    EXPECT_EQ(out.si.main_data_begin, side.main_data_begin);
    EXPECT_EQ(out.si.private_bits, 1u);
    EXPECT_EQ(out.si.scfsi[0], c.lsf ? 0xAB : 0x5) << "LSF has no scfsi";

    const layer3_channel &n = out.si.granules[0].channels[0];
    EXPECT_EQ(n.part2_3_length, 3001);
    EXPECT_EQ(n.big_values, 288) << "288 pairs are accepted";
    EXPECT_EQ(n.global_gain, 170);
    EXPECT_EQ(n.scalefac_compress, normal.scalefac_compress);
    EXPECT_EQ(n.block_type, 0);
    EXPECT_EQ(n.table_select[2], 31);
    EXPECT_EQ(n.region0_count, 11);
    EXPECT_EQ(n.region1_count, 5);
    EXPECT_EQ(n.flags, c.lsf ? III_COUNT1TABLE_SELECT : III_PREFLAG | III_COUNT1TABLE_SELECT)
        << "LSF has no preflag bit";
    if (c.nch == 2) {
      const layer3_channel &s = out.si.granules[0].channels[1];
      EXPECT_EQ(s.block_type, 1);
      EXPECT_EQ(s.table_select[1], 13);
      EXPECT_EQ(s.table_select[2], 0xAB) << "not read with window switching";
      EXPECT_EQ(s.subblock_gain[2], 7);
      // With window switching the stream carries no region counts, so the parser has to supply
      // them. A count of 36 carries region 1 past the last band, which leaves region 2 empty and
      // its table number unneeded.
      EXPECT_EQ(s.region0_count, 7);
      EXPECT_EQ(s.region1_count, 36);
      EXPECT_EQ(s.flags, III_SCALEFAC_SCALE);
    }
    // LSF has a single granule, so the 100 bits set for granule 1 are not part of its sum. For two
    // channels in MPEG-1 the total is 3001 + 77 + 100 = 3178.
    const unsigned granules_bits = c.lsf ? 0 : 100;
    EXPECT_EQ(out.data_bits, 3001 + (c.nch == 2 ? 77 : 0) + granules_bits);
  }
}

TEST(LayerIIISideInfo, RefusesInvalidFieldsButReadsToTheEnd) {
  struct Case {
    const char *what;
    bool lsf;
    void (*damage)(SideInfo &);
    int error;
  };
  const Case cases[] = {
      {"big_values 289", false, [](SideInfo &s) { s.gr[0][0].big_values = 289; },
       AULO_ERROR_BIG_VALUES},
      {"window switching with block_type 0", false,
       [](SideInfo &s) { s.gr[1][1].window_switching = 1; }, AULO_ERROR_BLOCK_TYPE},
      {"short blocks in granule 0 with scfsi", false,
       [](SideInfo &s) {
         // scfsi lets granule 1 take over scalefactors of granule 0 in groups of long bands, so it
         // excludes short blocks in either granule of the same channel. This case and the next put
         // them in granule 0 and in granule 1.
         s.scfsi[1] = 0x1;
         s.gr[0][1] = {.window_switching = 1, .block_type = 2};
       },
       AULO_ERROR_SCFSI},
      {"short blocks in granule 1 with scfsi", false,
       [](SideInfo &s) {
         s.scfsi[0] = 0x8;
         s.gr[1][0] = {.window_switching = 1, .block_type = 2, .mixed = 1};
       },
       AULO_ERROR_SCFSI},
      {"first error wins", false,
       [](SideInfo &s) {
         // The two faults lie in granule 0, channel 1 and in granule 1, channel 0. Reporting the
         // first thus also pins the order of the walk: channels inside granules, as the stream has
         // them.
         s.gr[0][1].big_values = 300;
         s.gr[1][0].window_switching = 1;
       },
       AULO_ERROR_BIG_VALUES},
      {"LSF short blocks (no scfsi in LSF)", true,
       [](SideInfo &s) { s.gr[0][0] = {.window_switching = 1, .block_type = 2}; }, 0},
      {"LSF big_values 289", true, [](SideInfo &s) { s.gr[0][1].big_values = 289; },
       AULO_ERROR_BIG_VALUES},
  };
  for (const Case &c : cases) {
    SideInfo side;
    c.damage(side);
    const ParsedSide out = parse(side, 2, c.lsf);
    EXPECT_EQ(out.error, c.error) << c.what;
    // An error must not cut the parse short: the pointer ends after the full side information, 136
    // or 256 bits, whatever was refused on the way.
    EXPECT_EQ(out.bits_read, c.lsf ? 136u : 256u) << c.what;
  }
  SideInfo side;
  side.gr[0][0].big_values = 289;
  EXPECT_EQ(parse(side, 1, false).si.granules[0].channels[0].big_values, 289) << "still stored";
}

TEST(LayerIIISideInfo, WindowSwitchingFixesTheRegionCounts) {
  struct Case {
    unsigned block_type, mixed, region0;
  };
  // The counts are one less than the number of table entries in the region. For pure short blocks
  // 8 means nine entries, three bands of three windows; otherwise 7 means eight long entries. At
  // 44.1 kHz both come to 36 lines.
  const Case cases[] = {{2, 0, 8}, {2, 1, 7}, {1, 0, 7}, {3, 1, 7}};
  for (const Case &c : cases) {
    SideInfo side;
    side.gr[0][0] = {.window_switching = 1, .block_type = c.block_type, .mixed = c.mixed};
    const layer3_channel &channel = parse(side, 1, false).si.granules[0].channels[0];
    EXPECT_EQ(channel.region0_count, c.region0) << "block_type " << c.block_type;
    EXPECT_EQ(channel.region1_count, 36);
    EXPECT_EQ((channel.flags & III_MIXED_BLOCK_FLAG) != 0, c.mixed != 0);
  }
}

// ---- Scalefactors ---------------------------------------------------------------------------

// A main-data reader over bytes, with the count of bits it consumed.
class MainData {
 public:
  // The bytes are copied out of the writer, so one writer can feed several readers. Both bit
  // pointers refer to this object's own buffer, which is why they are set after the resize, and
  // why a copy of the object would still read the original's bytes.
  explicit MainData(const BitWriter &w) : bytes_(w.data()) {
    bytes_.resize(bytes_.size() + 16, 0);
    aulo_bit_init(&start_, bytes_.data());
    ptr = start_;
  }
  unsigned consumed() const { return aulo_bit_length(&start_, &ptr); }
  aulo_bitptr ptr;

 private:
  std::vector<uint8_t> bytes_;
  aulo_bitptr start_;
};

TEST(LayerIIIScalefactors, Mpeg1ReadsEachLayoutInBandTableOrder) {
  struct Case {
    const char *what;
    uint8_t block_type, flags, compress;
    unsigned lower, upper;  // scalefactors read with slen1, slen2
  };
  // Long blocks split their 21 scalefactors 11 and 10, short ones their 36 into 18 and 18. Mixed
  // blocks have 8 long bands plus three short bands of three windows in the lower part, 17, and 18
  // above. Compress 15 selects 4 and 3 bits, so the long case takes 11 x 4 + 10 x 3 = 74 bits.
  const Case cases[] = {
      {"long, slen 4 and 3", 0, 0, 15, 11, 10},
      {"long, slen 3 and 0", 3, 0, 4, 11, 10},
      {"short", 2, 0, 15, 18, 18},
      {"mixed", 2, III_MIXED_BLOCK_FLAG, 13, 17, 18},
  };
  // The bit widths scalefac_compress selects, as the standard lists them (no rule makes them).
  const uint8_t slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
  const uint8_t slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned b1 = slen1[c.compress], b2 = slen2[c.compress];
    BitWriter w;
    std::vector<uint8_t> values;
    for (unsigned i = 0; i < c.lower + c.upper; ++i) {
      const unsigned bits = i < c.lower ? b1 : b2;
      // Neighbouring values differ by 7 modulo the width (3, 10, 1, 8 with 4 bits), so a shifted
      // or swapped read is noticed. A width of 0 masks the value to 0 and puts nothing in the
      // stream, yet the entry must still come out as 0.
      const uint8_t value = static_cast<uint8_t>((i * 7 + 3) & ((1u << bits) - 1));
      values.push_back(value);
      w.put(value, bits);
    }
    MainData data(w);
    layer3_channel channel{};
    channel.block_type = c.block_type;
    channel.flags = c.flags;
    channel.scalefac_compress = c.compress;
    // This is the largest length a 12-bit field holds, so the limit on reading plays no part here.
    // The test of part2_3_length further down covers it.
    channel.part2_3_length = 4095;
    std::memset(channel.scalefac, 0xEE, sizeof channel.scalefac);

    const unsigned length = III_scalefactors(&data.ptr, &channel, &channel, 0);
    EXPECT_EQ(length, c.lower * b1 + c.upper * b2);
    EXPECT_EQ(data.consumed(), length);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(channel.scalefac[i], values[i]) << i;
    const size_t zeros = c.block_type == 2 ? 3 : 1;  // the last band carries no scalefactor
    for (size_t i = values.size(); i < values.size() + zeros; ++i)
      EXPECT_EQ(channel.scalefac[i], 0) << i;
    // Long blocks end at entry 22 and mixed ones at 38, and the byte after that must keep its
    // 0xEE. Short blocks fill all 39 entries, so there is no later one to look at.
    if (values.size() + zeros < 39) {
      EXPECT_EQ(channel.scalefac[values.size() + zeros], 0xEE) << "beyond the band table";
    }
  }
}

TEST(LayerIIIScalefactors, Mpeg1SecondGranuleReusesTheGroupsScfsiSelects) {
  layer3_channel first{};
  // No value is 0, and the stream below is all zero bits. A band's result therefore tells whether
  // it was copied from the first granule or read.
  for (int i = 0; i < 22; ++i) first.scalefac[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    unsigned scfsi;
    unsigned bits;  // slen 4 for bands 0..10, 3 for 11..20
  };
  // The top scfsi bit stands for bands 0-5, the next for 6-10, then 11-15 and 16-20. With 0x5 the
  // second and fourth groups are reused, which leaves six bands of 4 bits and five of 3 to read,
  // 39 bits.
  const Case cases[] = {{0xF, 0}, {0x8, 5 * 4 + 10 * 3}, {0x5, 6 * 4 + 5 * 3}, {0x0, 11 * 4 + 10 * 3}};
  for (const Case &c : cases) {
    BitWriter w;
    for (int i = 0; i < 11 * 4 + 10 * 3; ++i) w.put(0, 1);
    MainData data(w);
    layer3_channel second{};
    second.scalefac_compress = 15;
    second.part2_3_length = 4095;
    EXPECT_EQ(III_scalefactors(&data.ptr, &second, &first, c.scfsi), c.bits) << c.scfsi;
    const unsigned groups[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g) {
      const bool reused = c.scfsi & (0x8 >> g);
      for (unsigned sfb = groups[g]; sfb < groups[g + 1]; ++sfb)
        EXPECT_EQ(second.scalefac[sfb], reused ? first.scalefac[sfb] : 0) << "band " << sfb;
    }
  }
}

TEST(LayerIIIScalefactors, LsfPartitionsPreflagAndIntensityPositions) {
  struct Case {
    const char *what;
    unsigned compress;
    bool right_intensity;
    unsigned slen[4], count[4];
    bool preflag;
  };
  // Each compress value is built from the widths it must decode to. In row 0, 377 / 16 is 23,
  // which splits by 5 into 4 and 3, and the remainder 9 splits by 4 into 2 and 1. The intensity
  // rows first halve the value, so the odd 503 of row 5 decodes like 502. The counts of each row
  // add up to 21.
  const Case cases[] = {
      {"row 0 long", 4 * 80 + 3 * 16 + 2 * 4 + 1, false, {4, 3, 2, 1}, {6, 5, 5, 5}, false},
      {"row 1 long", 400 + 4 * 18 + 3, false, {3, 3, 3, 0}, {6, 5, 7, 3}, false},
      {"row 2 long, preflag", 500 + 3 * 3 + 2, false, {3, 2, 0, 0}, {11, 10, 0, 0}, true},
      {"row 3, intensity", 2 * (36 * 2 + 6 * 1 + 4), true, {2, 1, 4, 0}, {7, 7, 7, 0}, false},
      {"row 4, intensity", 2 * (180 + 16 * 3 + 4 * 2 + 1), true, {3, 2, 1, 0}, {6, 6, 6, 3}, false},
      {"row 5, intensity", 2 * (244 + 3 * 2 + 1) + 1, true, {2, 1, 0, 0}, {8, 8, 5, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    std::vector<uint8_t> values, illegal;
    for (int p = 0; p < 4; ++p) {
      for (unsigned i = 0; i < c.count[p]; ++i) {
        // The largest value a width can hold marks an illegal intensity position, and the first
        // scalefactor of each partition gets it. With a width of 0 the largest value is 0, so
        // every entry of such a partition counts as illegal.
        const unsigned largest = (1u << c.slen[p]) - 1;
        const unsigned value = i == 0 ? largest : i % (largest + 1);
        values.push_back(static_cast<uint8_t>(value));
        illegal.push_back(value == largest ? 1 : 0);
        w.put(value, c.slen[p]);
      }
    }
    MainData data(w);
    layer3_channel channel{}, positions{};
    std::memset(positions.scalefac, 0xEE, sizeof positions.scalefac);
    channel.scalefac_compress = static_cast<uint16_t>(c.compress);
    channel.part2_3_length = 4095;
    // The right channel's record: without the intensity bit it writes no flags.
    const unsigned length =
        III_scalefactors_lsf(&data.ptr, &channel, &positions, c.right_intensity ? 3 : 2);
    EXPECT_EQ(length, data.consumed());
    EXPECT_EQ(length, w.bit_count());
    EXPECT_EQ((channel.flags & III_PREFLAG) != 0, c.preflag);
    // The loop goes past the 21 scalefactors on purpose: the remaining entries must be cleared, in
    // the positions record too when it is written at all.
    for (size_t i = 0; i < 39; ++i) {
      EXPECT_EQ(channel.scalefac[i], i < values.size() ? values[i] : 0) << i;
      const uint8_t flag = !c.right_intensity ? 0xEE : i < illegal.size() ? illegal[i] : 0;
      EXPECT_EQ(positions.scalefac[i], flag) << "illegal_pos " << i;
    }
  }
}

TEST(LayerIIIScalefactors, LsfIntensityPartitionOfNoBitsIsAllIllegal) {
  BitWriter w;  // t = 0: slen (0, 0, 0, 0), row 3: 7 7 7 0 scalefactors of no bits
  MainData data(w);
  layer3_channel left{}, right{}, positions{};
  right.part2_3_length = left.part2_3_length = 100;
  EXPECT_EQ(III_scalefactors_lsf(&data.ptr, &right, &positions, 1), 0u);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(positions.scalefac[i], i < 21 ? 1 : 0) << i;
  EXPECT_EQ(right.flags & III_PREFLAG, 0) << "the intensity path never sets preflag";
  // The left channel (no illegal_pos record) reads the plain row 0: 6 5 5 5 of no bits.
  EXPECT_EQ(III_scalefactors_lsf(&data.ptr, &left, nullptr, 1), 0u);
}

TEST(LayerIIIScalefactors, NeverReadPastTheChannelsPart2_3Length) {
  BitWriter w;
  for (int i = 0; i < 200; ++i) w.put(1, 1);
  struct Case {
    const char *what;
    bool lsf;
    unsigned compress, limit, needed;
  };
  const Case cases[] = {
      {"MPEG-1 short blocks", false, 15, 10, 126},
      {"LSF intensity row 3", true, 2 * 179, 0, 12 * 4 + 12 * 5 + 12 * 5},
  };
  for (const Case &c : cases) {
    MainData data(w);
    layer3_channel channel{}, positions{};
    channel.block_type = 2;
    channel.scalefac_compress = static_cast<uint16_t>(c.compress);
    channel.part2_3_length = static_cast<uint16_t>(c.limit);
    const unsigned length = c.lsf ? III_scalefactors_lsf(&data.ptr, &channel, &positions, 1)
                                  : III_scalefactors(&data.ptr, &channel, &channel, 0);
    // The functions return the bits the layout calls for, not the bits they took: 18 x 4 + 18 x 3
    // = 126 under a limit of 10. For the LSF case, 179 splits into widths 4, 5 and 5 with twelve
    // short entries each, 168 bits.
    EXPECT_EQ(length, c.needed) << c.what << ": the bits the scalefactors take";
    EXPECT_LE(data.consumed(), c.limit) << c.what << ": read beyond part2_3_length";

    aulo_fixed_t xr[576];
    // That larger return value is how the problem gets reported. Passed on as the length of part
    // 2, it exceeds part2_3_length, and the Huffman decoder refuses the channel.
    EXPECT_EQ(III_huffdecode(&data.ptr, xr, channel, sfbwidth_table[1].short_bands, length),
              AULO_ERROR_PART2_3_LENGTH)
        << c.what;
  }
}

// ---- Requantisation -------------------------------------------------------------------------

// III_requantize(v, e) is v^(4/3) 2^(e / 4) in fixed point: each case's expectation is the
// library's exact result, and it lies within 2^-26 of that real value (the table keeps 27
// significant bits, the quarter-step product truncates) or half a unit of it.
TEST(LayerIIIRequantize, ValuesAreFourThirdPowersScaledInQuarterSteps) {
  struct Case {
    unsigned value;
    int exponent;
    aulo_fixed_t expected;
    const char *what;
  };
  const Case cases[] = {
      {1, 0, 0x10000000, "1.0"},
      {1, -4, 0x08000000, "a whole power of two"},
      {1, -1, 0x0D744FCD, "a quarter step down"},
      {2, 1, 0x2FF221AA, "a quarter step up"},
      {3, 0, 0x453A5CD0, "27 significant bits of the table"},
      {15, -100, 0x128, "a right shift rounds to nearest"},
      {1, -131, 0, "shifted out entirely"},
      {8206, -60, 0x50D198D0, "the largest escape value"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": (" + std::to_string(c.value) + ", " +
                 std::to_string(c.exponent) + ")");
    // The real value is computed apart from the library, so the literals in the table are tested
    // as well. For 15 at exponent -100 it is 36.99 x 2^-25 x 2^28, about 295.9, hence 0x128.
    const long double real = std::ldexp(
        std::pow(static_cast<long double>(c.value), 4.0L / 3) * std::exp2(c.exponent / 4.0L), 28);
    EXPECT_LE(std::fabs(c.expected - real), std::max(real / (1 << 26), 0.5L))
        << "the expectation follows the rule";
    EXPECT_EQ(III_requantize(c.value, c.exponent), c.expected);
  }
  // Beyond the range the result saturates, also when it saturates before the quarter-step
  // product, which would otherwise wrap around to a negative value.
  for (const auto &[value, exponent] : {std::pair{8206u, 0}, {1u, 17}, {1u, 19}})
    EXPECT_EQ(III_requantize(value, exponent), AULO_F_MAX) << value << ", " << exponent;
}

TEST(LayerIIIRequantize, ExponentsCombineGainsScalefactorsAndPreemphasis) {
  layer3_channel channel{};
  channel.global_gain = 200;  // gain -10
  // Entry i has scalefactor i % 4, which makes the expectations below easy to follow: entry 3
  // lowers the exponent by 3 << 1 = 6 quarter steps.
  for (int i = 0; i < 39; ++i) channel.scalefac[i] = static_cast<uint8_t>(i % 4);
  int exponents[39];

  III_exponents(channel, sfbwidth_table[1].long_bands, exponents);
  EXPECT_EQ(exponents[0], -10);
  EXPECT_EQ(exponents[3], -10 - 6);

  channel.flags = III_PREFLAG | III_SCALEFAC_SCALE;
  III_exponents(channel, sfbwidth_table[1].long_bands, exponents);
  EXPECT_EQ(exponents[17], -10 - ((1 + 3) << 2)) << "scalefactor 1 plus pretab 3, shift 2";

  channel.flags = III_PREFLAG;
  channel.block_type = 2;
  channel.subblock_gain[0] = 0;
  channel.subblock_gain[1] = 1;
  channel.subblock_gain[2] = 7;
  III_exponents(channel, sfbwidth_table[1].short_bands, exponents);
  EXPECT_EQ(exponents[36], -10 - 0) << "window 0, no preemphasis in short blocks";
  // One unit of subblock_gain is 8 quarter steps, a factor of 1/4. Entry 37 is window 1 with
  // scalefactor 1, giving -10 - 8 - 2 = -20; entry 38 is window 2 with gain 7 and scalefactor 2,
  // giving -70.
  EXPECT_EQ(exponents[37], -10 - 8 - 2);
  EXPECT_EQ(exponents[38], -10 - 56 - 4);

  channel.flags = III_PREFLAG | III_MIXED_BLOCK_FLAG;
  III_exponents(channel, sfbwidth_table[1].mixed_bands, exponents);
  EXPECT_EQ(exponents[7], -10 - (3 << 1)) << "long part of a mixed block";
  EXPECT_EQ(exponents[8], -10 - (0 << 1)) << "first short entry, window 0";
  EXPECT_EQ(exponents[9], -10 - 8 - (1 << 1)) << "window 1";
}

// ---- Huffman decoding -----------------------------------------------------------------------

class LayerIIIHuffman : public ::testing::Test {
 protected:
  // Decodes `part3` after `part2` bits of scalefactors (ones, not read here).
  int decode(const BitWriter &part3, unsigned part2 = 0) {
    BitWriter w;
    for (unsigned i = 0; i < part2; ++i) w.put(1, 1);
    for (uint8_t byte : part3.data()) w.put(byte, 8);  // padded to whole bytes with zeros
    for (int i = 0; i < 16; ++i) w.put(0xA5, 8);       // bits after the channel's data
    // The buffer is a member, so `ptr` still refers to live memory after the call returns.
    bytes = w.data();
    aulo_bitptr start;
    aulo_bit_init(&start, bytes.data());
    ptr = start;
    aulo_bit_skip(&ptr, part2);
    // The marker shows which lines the decoder wrote, as a line it left alone keeps 0x7777 and not
    // a plausible 0.
    std::fill(std::begin(xr), std::end(xr), 0x7777);
    const int error = III_huffdecode(&ptr, xr, channel, table, part2);
    // Counted from the end of part 2, so a decoder that leaves the pointer at the channel's end
    // yields part2_3_length - part2.
    advanced = aulo_bit_length(&start, &ptr) - part2;
    return error;
  }

  void SetUp() override { channel.global_gain = 210; }  // exponent 0: 1 requantises to 1.0

  layer3_channel channel{};
  const uint8_t *table = sfbwidth_table[1].long_bands;  // 44.1 kHz: bands of 4 lines first
  std::vector<uint8_t> bytes;
  aulo_bitptr ptr;
  aulo_fixed_t xr[576];
  unsigned advanced = 0;
  const aulo_fixed_t one = III_requantize(1, 0);
};

TEST_F(LayerIIIHuffman, NoPart3LeavesAllLinesZero) {
  // Part 2 takes all 40 bits. The 288 pairs announced must then neither be decoded from the ones
  // that follow nor be reported as an overrun.
  channel.part2_3_length = 40;
  channel.big_values = 288;
  channel.table_select[0] = 15;
  BitWriter part3;
  part3.put(0xFFFF, 16);
  EXPECT_EQ(decode(part3, 40), 0);
  for (aulo_fixed_t line : xr) ASSERT_EQ(line, 0);
  EXPECT_EQ(advanced, 0u);
}

TEST_F(LayerIIIHuffman, PairsSignsAndCount1Quadruples) {
  channel.big_values = 3;
  channel.table_select[0] = 1;   // region 0: band 0 (lines 0..3)
  channel.region0_count = 0;
  channel.table_select[1] = 0;   // region 1: band 1 (lines 4..7), table 0 reads nothing
  channel.region1_count = 0;
  BitWriter part3;
  part3.put(0b01, 2).put(1, 1);           // (1, 0), x negative
  part3.put(0b000, 3).put(0, 1).put(1, 1);  // (1, 1), y negative
  // pair 3 in region 1, table 0: (0, 0) from no bits
  part3.put(0b0101, 4).put(0, 1);  // count1 table A: (0, 0, 0, 1), y positive
  part3.put(0b1, 1);               // (0, 0, 0, 0)
  part3.put(0b0101, 4).put(1, 1);  // (0, 0, 0, 1), y negative
  part3.put(0b1, 1);               // (0, 0, 0, 0), and part 3 ends
  channel.part2_3_length = static_cast<uint16_t>(part3.bit_count());
  EXPECT_EQ(decode(part3), 0);
  EXPECT_EQ(advanced, 20u);
  const aulo_fixed_t expected[22] = {-one, 0, one, -one, 0, 0, 0, 0, 0, one, 0, 0,
                                     0,    0, 0, 0,    0, -one, 0, 0, 0, 0};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(xr[i], expected[i]) << "line " << i;
  for (int i = 22; i < 576; ++i) ASSERT_EQ(xr[i], 0) << "line " << i;
}

TEST_F(LayerIIIHuffman, LargestEscapeIsTheLastTableValue) {
  channel.global_gain = 210 - 60;  // exponent -60 keeps 8206^(4/3) in range
  // One 4-bit code, then for each of the two values its 13 linbits and a sign: 32 bits in all.
  channel.part2_3_length = 4 + 2 * (13 + 1);
  channel.big_values = 1;
  channel.table_select[0] = 31;  // the code set of table 24, linbits 13
  BitWriter part3;
  part3.put(0b0011, 4);             // (15, 15)
  part3.put(0x1FFF, 13).put(0, 1);  // x = 15 + 8191, positive
  part3.put(0x1FFF, 13).put(1, 1);  // y negative
  EXPECT_EQ(decode(part3), 0);
  EXPECT_EQ(xr[0], 0x50D198D0);
  EXPECT_EQ(xr[1], -0x50D198D0);
  EXPECT_EQ(xr[2], 0);
}

TEST_F(LayerIIIHuffman, MissingTableFailsOnlyWhenItsRegionIsReached) {
  channel.part2_3_length = 100;
  channel.table_select[0] = 1;
  channel.table_select[1] = 1;
  channel.table_select[2] = 4;  // no such table
  channel.region0_count = 0;    // band 0: lines 0..3
  channel.region1_count = 0;    // band 1: lines 4..7; region 2 from line 8
  BitWriter part3;
  for (int i = 0; i < 6; ++i) part3.put(1, 1);  // pairs of (0, 0)

  channel.big_values = 4;
  EXPECT_EQ(decode(part3), 0) << "four pairs stay in regions 0 and 1";
  channel.big_values = 5;
  EXPECT_EQ(decode(part3), AULO_ERROR_HUFFMAN_TABLE);
  EXPECT_EQ(xr[7], 0) << "lines before the region are written";
  EXPECT_EQ(xr[8], 0x7777) << "the rest untouched";
  EXPECT_EQ(advanced, 100u) << "the bit pointer already stands after the channel";

  // Table 14 does not exist either. As region 0 is the first to be decoded, not a single line gets
  // written this time.
  channel.table_select[0] = 14;
  EXPECT_EQ(decode(part3), AULO_ERROR_HUFFMAN_TABLE);
  EXPECT_EQ(xr[0], 0x7777);
}

TEST_F(LayerIIIHuffman, BigValuesBeyondPart3AreAnOverrun) {
  channel.part2_3_length = 8;
  channel.big_values = 8;
  channel.table_select[0] = 16;  // (15, 15) takes 8 bits, and 1 linbit plus a sign each
  // Sixteen bands in region 0 keep all eight pairs on table 16. The first code uses up the 8 bits
  // of part 3, so its linbits and signs already lie outside.
  channel.region0_count = 15;
  BitWriter part3;
  part3.put(0b00000011, 8).put(0, 2).put(0, 2);
  EXPECT_EQ(decode(part3), AULO_ERROR_HUFFMAN_OVERRUN);
  EXPECT_EQ(advanced, 8u);
}

TEST_F(LayerIIIHuffman, Count1RegionEndsAtLine576AndDropsAnOverrunningQuadruple) {
  // Table B codes every quadruple in 4 bits: (1, 1, 1, 1) is 0000, with four sign bits.
  channel.flags = III_COUNT1TABLE_SELECT;
  BitWriter part3;
  for (int q = 0; q < 144; ++q) part3.put(0, 4).put(0b0101, 4);
  channel.part2_3_length = static_cast<uint16_t>(part3.bit_count());
  EXPECT_EQ(decode(part3), 0);
  EXPECT_EQ(xr[0], one);
  EXPECT_EQ(xr[1], -one);
  EXPECT_EQ(xr[575], -one) << "144 quadruples fill the spectrum";

  channel.part2_3_length = static_cast<uint16_t>(part3.bit_count() - 1);
  EXPECT_EQ(decode(part3), 0);
  EXPECT_EQ(xr[571], -one);
  for (int i = 572; i < 576; ++i) EXPECT_EQ(xr[i], 0) << "the last quadruple ran past part 3";
  EXPECT_EQ(advanced, part3.bit_count() - 1);
}

}  // namespace
