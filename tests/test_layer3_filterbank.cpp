// Layer III hybrid filterbank: joint stereo, reordering, alias reduction, IMDCT with windows,
// overlap-add, frequency inversion, and saturation where a spectrum leaves the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "internal.h"

namespace {

using namespace aulo;

constexpr aulo_fixed_t ONE = AULO_F_ONE;
constexpr aulo_fixed_t HALF = AULO_F_ONE / 2;

// ---- Joint stereo ---------------------------------------------------------------------------

class LayerIIIStereo : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }

  void reset() {
    for (auto &granule : granules) granule = {};
    aulo_header_init(&header);
    header.layer = AULO_LAYER_III;
    header.mode = AULO_MODE_JOINT_STEREO;
    header.samplerate = 44100;
    std::fill(&xr[0][0], &xr[0][0] + 2 * 576, 0);
    std::fill(std::begin(xr[0]), std::end(xr[0]), ONE);  // left 1.0 everywhere
  }

  int run(int mode_extension) {
    header.mode_extension = mode_extension;
    const uint8_t *table = band_table(header, granules[0].channels[0]);
    return III_stereo(xr, granules, &header, table, kernels_for(isa::portable));
  }

  // First line and width of band entry sfb of channel 0's table.
  std::pair<unsigned, unsigned> entry(unsigned sfb) const {
    const uint8_t *table = band_table(header, granules[0].channels[0]);
    return {std::accumulate(table, table + sfb, 0u), table[sfb]};
  }
  aulo_fixed_t left(unsigned sfb) const { return xr[0][entry(sfb).first]; }
  aulo_fixed_t right(unsigned sfb) const { return xr[1][entry(sfb).first]; }
  void set_right(unsigned sfb, aulo_fixed_t value) { xr[1][entry(sfb).first] = value; }

  void set_blocks(uint8_t block_type, uint8_t flags) {
    for (auto &channel : granules[0].channels) {
      channel.block_type = block_type;
      channel.flags = flags;
    }
  }

  aulo_header header;
  layer3_granule granules[2] = {};  // [1].channels[1] holds the LSF illegal_pos flags
  aulo_fixed_t xr[2][576];
};

TEST_F(LayerIIIStereo, DifferentBlocksInTheTwoChannelsAreRefusedUntouched) {
  struct Case {
    uint8_t type0, flags0, type1, flags1;
  };
  const Case cases[] = {{0, 0, 2, 0}, {2, III_MIXED_BLOCK_FLAG, 2, 0}, {1, 0, 3, 0}};
  for (const Case &c : cases) {
    granules[0].channels[0].block_type = c.type0;
    granules[0].channels[0].flags = c.flags0;
    granules[0].channels[1].block_type = c.type1;
    granules[0].channels[1].flags = c.flags1;
    EXPECT_EQ(run(3), AULO_ERROR_JS_BLOCK_TYPE);
    EXPECT_EQ(header.flags, 0) << "no stereo flag set";
    EXPECT_EQ(xr[0][100], ONE);
    EXPECT_EQ(xr[1][100], 0);
  }
}

TEST_F(LayerIIIStereo, MiddleSideAloneTransformsEveryLine) {
  for (int i = 0; i < 576; ++i) xr[1][i] = i % 2 ? HALF : -HALF;
  EXPECT_EQ(run(2), 0);
  EXPECT_EQ(header.flags, AULO_FLAG_MS_STEREO);
  const aulo_fixed_t inv_sqrt2 = 0x0B504F33;
  for (int i = 0; i < 576; i += 7) {
    const aulo_fixed_t s = i % 2 ? HALF : -HALF;
    EXPECT_EQ(xr[0][i], aulo_f_mul(ONE + s, inv_sqrt2)) << i;
    EXPECT_EQ(xr[1][i], aulo_f_mul(ONE - s, inv_sqrt2)) << i;
  }
}

TEST_F(LayerIIIStereo, Mpeg1PositionsSplitTheLeftValue) {
  layer3_channel &r = granules[0].channels[1];
  const uint8_t positions[22] = {0, 6, 3, 7, 15, 1, 0};  // all zero right spectrum
  std::copy(std::begin(positions), std::end(positions), r.scalefac);
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(header.flags, AULO_FLAG_INTENSITY_STEREO);
  EXPECT_EQ(left(0), 0);
  EXPECT_EQ(right(0), ONE) << "position 0 sends everything right";
  EXPECT_EQ(left(1), ONE);
  EXPECT_EQ(right(1), 0) << "position 6 keeps everything left";
  EXPECT_EQ(left(2), HALF);
  EXPECT_EQ(right(2), HALF);
  EXPECT_EQ(left(3), ONE) << "7 is no position: the band is left alone";
  EXPECT_EQ(right(3), 0);
  EXPECT_EQ(left(4), ONE);
  EXPECT_EQ(left(5), aulo_f_mul(ONE, is_table[1]));
  EXPECT_EQ(right(5), aulo_f_mul(ONE, is_table[5]));
}

TEST_F(LayerIIIStereo, RightChannelDataBoundsIntensityAndTheRestGetsMiddleSide) {
  layer3_channel &r = granules[0].channels[1];
  std::fill(std::begin(r.scalefac), std::end(r.scalefac), 3);
  r.scalefac[15] = 7;  // illegal: middle/side instead
  set_right(9, ONE);
  EXPECT_EQ(run(3), 0);
  EXPECT_EQ(header.flags, AULO_FLAG_INTENSITY_STEREO | AULO_FLAG_MS_STEREO);
  const aulo_fixed_t ms = aulo_f_mul(ONE, 0x0B504F33);
  for (unsigned sfb = 0; sfb < 22; ++sfb) {
    const bool midside = sfb <= 9 || sfb == 15;
    EXPECT_EQ(left(sfb), midside ? (sfb == 9 ? aulo_f_mul(2 * ONE, 0x0B504F33) : ms) : HALF)
        << "band " << sfb;
    EXPECT_EQ(right(sfb), midside ? (sfb == 9 ? 0 : ms) : HALF) << "band " << sfb;
  }
}

TEST_F(LayerIIIStereo, LsfPositionsAttenuateOneSideAndIllegalOnesFallBack) {
  header.flags = AULO_FLAG_LSF;
  header.samplerate = 22050;
  layer3_channel &r = granules[0].channels[1];
  r.scalefac_compress = 1;  // intensity_scale 1: steps of 2^(-1/2)
  const uint8_t positions[] = {0, 1, 2, 5, 4};
  std::copy(std::begin(positions), std::end(positions), r.scalefac);
  granules[1].channels[1].scalefac[4] = 1;  // illegal position
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(left(0), ONE);
  EXPECT_EQ(right(0), ONE) << "position 0 copies the left value";
  EXPECT_EQ(left(1), 0x0B504F33) << "odd: the left side is attenuated";
  EXPECT_EQ(right(1), ONE);
  EXPECT_EQ(left(2), ONE);
  EXPECT_EQ(right(2), 0x0B504F33) << "even: the right side";
  EXPECT_EQ(left(3), 0x05A8279A) << "position 5: 2^(-3/2)";
  EXPECT_EQ(left(4), ONE);
  EXPECT_EQ(right(4), 0) << "illegal position left alone";
}

TEST_F(LayerIIIStereo, ShortBlockBoundsAreKeptPerWindow) {
  set_blocks(2, 0);
  set_right(3 * 5 + 1, ONE);  // window 1 of band 5
  EXPECT_EQ(run(1), 0);       // positions all 0: intensity sends left to the right
  for (unsigned sfb = 0; sfb < 39; ++sfb) {
    const unsigned window = sfb % 3;
    const bool intensity = window != 1 || sfb > 3 * 5 + 1;
    EXPECT_EQ(left(sfb), intensity ? 0 : ONE) << "entry " << sfb;
  }
}

TEST_F(LayerIIIStereo, MixedBlockWithShortDataSwitchesAllLongBandsOff) {
  set_blocks(2, III_MIXED_BLOCK_FLAG);
  set_right(8 + 3 * 2 + 2, ONE);  // short band 5, window 2
  EXPECT_EQ(run(1), 0);
  for (unsigned sfb = 0; sfb < 8; ++sfb) EXPECT_EQ(left(sfb), ONE) << "long band " << sfb;
  EXPECT_EQ(left(8), 0) << "window 0 of the first short band";
  EXPECT_EQ(left(8 + 2), ONE) << "window 2 below its bound";
}

// The top entries carry no scalefactor of their own (long band 21; short band 12 of each
// window, the last three entries of short and mixed tables). Each takes the intensity position,
// and in LSF frames the illegal flag, of the entry below it in its window when that one is
// intensity coded; otherwise the neutral position that gives both channels the same share of
// the left value: in LSF frames position 0 (both L), in MPEG-1 position 3 (both L/2).
TEST_F(LayerIIIStereo, TopEntriesTakeThePositionBelowThemOrTheNeutralOne) {
  struct Case {
    const char *what;
    bool lsf;
    uint8_t block_type, flags;
  };
  const Case cases[] = {
      {"MPEG-1 long", false, 0, 0},
      {"MPEG-1 short", false, 2, 0},
      {"MPEG-1 mixed", false, 2, III_MIXED_BLOCK_FLAG},
      {"LSF long", true, 0, 0},
      {"LSF short", true, 2, 0},
      {"LSF mixed", true, 2, III_MIXED_BLOCK_FLAG},
  };
  enum Below { CODED, RIGHT_DATA, ILLEGAL };
  for (const Case &c : cases) {
    for (const Below below : {CODED, RIGHT_DATA, ILLEGAL}) {
      const char *kinds[] = {"intensity coded", "with right-channel data", "illegal"};
      SCOPED_TRACE(std::string(c.what) + ", entry below " + kinds[below]);
      reset();
      header.flags = c.lsf ? AULO_FLAG_LSF : 0;
      header.samplerate = c.lsf ? 22050 : 44100;
      set_blocks(c.block_type, c.flags);
      const uint8_t *table = band_table(header, granules[0].channels[0]);
      unsigned entries = 0;
      for (unsigned line = 0; line < 576; line += table[entries++]) {
      }
      const unsigned step = c.block_type == 2 ? 3 : 1;
      const unsigned top = entries - 1, under = top - step;  // window 2 in short blocks

      // Positions that attenuate one side everywhere; the top entries' stored 0 as parsed.
      layer3_channel &r = granules[0].channels[1];
      std::fill(r.scalefac, r.scalefac + entries - step, c.lsf ? 3 : 1);
      if (below == RIGHT_DATA) set_right(under, ONE);
      if (below == ILLEGAL) {
        if (c.lsf)
          granules[1].channels[1].scalefac[under] = 1;
        else
          r.scalefac[under] = 7;
      }
      ASSERT_EQ(run(1), 0);

      // Position 3 of LSF (scale 2^(-1/4) per step) attenuates the left side by 2^(-1/2);
      // position 1 of MPEG-1 gives tan(pi / 12) / (1 + tan(pi / 12)) to the left.
      const long double tan15 = std::tan(std::acos(-1.0L) / 12);
      const aulo_fixed_t attenuated_left = c.lsf ? 0x0B504F33 : aulo_f_mul(ONE, is_table[1]);
      const aulo_fixed_t attenuated_right = c.lsf ? ONE : aulo_f_mul(ONE, is_table[5]);
      EXPECT_NEAR(attenuated_left, c.lsf ? ONE / std::sqrt(2.0L) : ONE * tan15 / (1 + tan15), 2);
      switch (below) {
        case CODED:
          EXPECT_EQ(left(under), attenuated_left) << "the entry below";
          EXPECT_EQ(left(top), attenuated_left);
          EXPECT_EQ(right(top), attenuated_right);
          break;
        case RIGHT_DATA:
          EXPECT_EQ(left(under), ONE) << "the entry below is not intensity coded";
          EXPECT_EQ(left(top), c.lsf ? ONE : HALF) << "neutral position";
          EXPECT_EQ(right(top), c.lsf ? ONE : HALF) << "neutral position";
          break;
        case ILLEGAL:
          EXPECT_EQ(left(top), ONE) << "illegal like the entry below: left alone";
          EXPECT_EQ(right(top), 0);
          break;
      }
      if (step == 3) {
        EXPECT_EQ(left(top - 1), attenuated_left) << "window 1 follows its own entry below";
        EXPECT_EQ(right(top - 1), attenuated_right) << "window 1 follows its own entry below";
      }
    }
  }
}

// ---- Reordering and alias reduction ---------------------------------------------------------

std::vector<aulo_fixed_t> line_numbers() {
  std::vector<aulo_fixed_t> lines(576);
  std::iota(lines.begin(), lines.end(), 0);
  return lines;
}

// At 44.1 kHz the short bands 0..2 have 4 lines: window w's k-th value of a subband lands at
// 6w + k, so the three windows' lines interleave in runs of their band widths.
TEST(LayerIIIReorder, ShortAndMixedSubbandsInterleaveTheThreeWindows) {
  struct Case {
    const char *what;
    uint8_t flags;
    unsigned subband;
    aulo_fixed_t expected[18];
  };
  const Case cases[] = {
      {"short, subband 0", 0, 0, {0, 1, 2, 3, 12, 13, 4, 5, 6, 7, 16, 17, 8, 9, 10, 11, 20, 21}},
      {"short, subband 1", 0, 1,
       {14, 15, 24, 25, 26, 27, 18, 19, 28, 29, 30, 31, 22, 23, 32, 33, 34, 35}},
      {"mixed, subband 2", III_MIXED_BLOCK_FLAG, 2,
       {36, 37, 38, 39, 48, 49, 40, 41, 42, 43, 54, 55, 44, 45, 46, 47, 60, 61}},
  };
  for (const Case &c : cases) {
    std::vector<aulo_fixed_t> xr = line_numbers();
    layer3_channel channel{};
    channel.block_type = 2;
    channel.flags = c.flags;
    const sfbwidth &row = sfbwidth_table[1];
    III_reorder(xr.data(), channel, c.flags ? row.mixed_bands : row.short_bands);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(xr[18 * c.subband + i], c.expected[i]) << c.what << " " << i;
    for (int i = 0; c.flags && i < 36; ++i) EXPECT_EQ(xr[i], i) << "long part moved";
  }
}

// Counting window w's values band after band from the first short line, the k-th lands at line
// 18 (first short subband + k / 6) + 6w + k mod 6; every table, short and mixed.
TEST(LayerIIIReorder, EveryWindowValueLandsInItsSubbandSlot) {
  for (size_t row = 0; row < sfbwidth_table.size(); ++row) {
    for (bool mixed : {false, true}) {
      SCOPED_TRACE("row " + std::to_string(row) + (mixed ? " mixed" : " short"));
      const uint8_t *table = mixed ? sfbwidth_table[row].mixed_bands : sfbwidth_table[row].short_bands;
      std::vector<aulo_fixed_t> xr = line_numbers();
      layer3_channel channel{};
      channel.block_type = 2;
      channel.flags = mixed ? III_MIXED_BLOCK_FLAG : 0;
      III_reorder(xr.data(), channel, table);

      std::vector<aulo_fixed_t> expected = line_numbers();
      const unsigned first_subband = mixed ? 2 : 0;
      unsigned sfb = 0, line = 0;
      if (mixed)
        while (line < 36) line += table[sfb++];
      unsigned count[3] = {0, 0, 0};
      for (unsigned w = 0; line < 576; ++sfb, w = (w + 1) % 3) {
        for (unsigned i = 0; i < table[sfb]; ++i, ++line, ++count[w]) {
          const unsigned k = count[w];
          expected[18 * (first_subband + k / 6) + 6 * w + k % 6] = static_cast<aulo_fixed_t>(line);
        }
      }
      EXPECT_EQ(xr, expected);
    }
  }
}

TEST(LayerIIIAliasReduce, ButterfliesCrossOnlyTheSubbandBoundaries) {
  std::vector<aulo_fixed_t> xr(576, ONE);
  III_aliasreduce(xr.data(), 36);
  for (int i = 0; i < 576; ++i) EXPECT_EQ(xr[i] != ONE, i >= 10 && i <= 25) << "line " << i;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(xr[17 - i], aulo_f_mul(ONE, cs[i]) + aulo_f_mul(-ONE, ca[i])) << i;
    EXPECT_EQ(xr[18 + i], aulo_f_mul(ONE, cs[i]) + aulo_f_mul(ONE, ca[i])) << i;
  }

  std::fill(xr.begin(), xr.end(), ONE);
  III_aliasreduce(xr.data(), 576);
  for (int i = 0; i < 576; ++i) {
    const int j = i % 18, subband = i / 18;
    const bool near_boundary = (j >= 10 && subband <= 30) || (j < 8 && subband >= 1);
    EXPECT_EQ(xr[i] != ONE, near_boundary) << "line " << i;
  }
}

TEST(LayerIIIAliasReduce, ZeroPairsStayZeroAndNegationPrecedesTheProduct) {
  std::vector<aulo_fixed_t> xr(576, 0);
  xr[18] = -1;  // the lowest line above the first boundary, alone
  III_aliasreduce(xr.data(), 36);
  EXPECT_EQ(xr[17], aulo_f_mul(1, ca[0])) << "-u is multiplied, not the product negated";
  EXPECT_EQ(xr[18], aulo_f_mul(-1, cs[0]));
  for (int i = 0; i < 576; ++i) EXPECT_EQ(xr[i] != 0, i == 17 || i == 18) << i;
}

// ---- IMDCT, windows, overlap ----------------------------------------------------------------

std::array<aulo_fixed_t, 18> impulse(int k, aulo_fixed_t value = ONE) {
  std::array<aulo_fixed_t, 18> X{};
  X[k] = value;
  return X;
}

// An impulse in line 0 gives the transform's first cosine row, cos((2i + 19) pi / 72), and the
// window multiplies it by sin((2i + 1) pi / 72). The expectations are the library's exact bits;
// each lies within 8 units of the real value (the transform's products truncate).
TEST(LayerIIIImdct, LongTransformOfAnImpulseIsItsCosineRow) {
  const long double pi = std::acos(-1.0L);
  const auto X = impulse(0);
  aulo_fixed_t x[36];
  EXPECT_TRUE(imdct36(X.data(), x));
  for (int i = 0; i < 36; ++i)
    EXPECT_NEAR(x[i], std::ldexp(std::cos((2 * i + 19) * pi / 72), 28), 8) << "rule, " << i;
  const aulo_fixed_t first[9] = {181352362, 163413156, 144230265, 123949700, 102725797,
                                 80720102,  58100066,  35037858,  11708987};
  const aulo_fixed_t second[9] = {-197911379, -212964164, -226396169, -238105155, -248002024,
                                  -256011444, -262072465, -266138953, -268179965};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(x[i], first[i]) << i;
    EXPECT_EQ(x[17 - i], -first[i]) << 17 - i;
    EXPECT_EQ(x[18 + i], second[i]) << 18 + i;
    EXPECT_EQ(x[35 - i], second[i]) << 35 - i;
  }

  aulo_fixed_t z[36];
  III_imdct_l(X.data(), z, 0);
  const aulo_fixed_t windowed[9] = {7910478,  21329697, 31217142, 37272393, 39311460,
                                    37272395, 31217142, 21329696, 7910476};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(z[i], windowed[i]) << i;
    const long double windowed_row =
        std::cos((2 * i + 19) * pi / 72) * std::sin((2 * i + 1) * pi / 72);
    EXPECT_NEAR(z[i], std::ldexp(windowed_row, 28), 8) << "rule, " << i;
  }
}

TEST(LayerIIIImdct, StartAndStopWindows) {
  const auto X = impulse(0);
  aulo_fixed_t x[36], start[36], stop[36];
  imdct36(X.data(), x);
  III_imdct_l(X.data(), start, 1);
  III_imdct_l(X.data(), stop, 3);
  for (int i = 0; i < 36; ++i) {
    const aulo_fixed_t expected_start = i < 18   ? aulo_f_mul(x[i], window_l[i])
                                        : i < 24 ? x[i]
                                        : i < 30 ? aulo_f_mul(x[i], window_s[i - 18])
                                                 : 0;
    const aulo_fixed_t expected_stop = i < 6    ? 0
                                       : i < 12 ? aulo_f_mul(x[i], window_s[i - 6])
                                       : i < 18 ? x[i]
                                                : aulo_f_mul(x[i], window_l[i]);
    EXPECT_EQ(start[i], expected_start) << "start " << i;
    EXPECT_EQ(stop[i], expected_stop) << "stop " << i;
  }
}

// An impulse in line 0 of window 0: outputs 6..17 are cos((2n + 7) pi / 24) sin((2n + 1) pi / 24)
// for n = 0..11, the rest 0. The expectations are the library's exact bits, each within 8 units
// of the real value.
TEST(LayerIIIImdct, ShortTransformOfAnImpulseIsItsWindowedCosineRow) {
  const long double pi = std::acos(-1.0L);
  const auto X = impulse(0);
  aulo_fixed_t z[36];
  III_imdct_s(X.data(), z);
  for (int n = 0; n < 12; ++n) {
    const long double windowed_row =
        std::cos((2 * n + 7) * pi / 24) * std::sin((2 * n + 1) * pi / 24);
    EXPECT_NEAR(z[6 + n], std::ldexp(windowed_row, 28), 8) << "rule, " << n;
  }
  const aulo_fixed_t expected[12] = {21329696,   39311462,   21329696,   -27797402,
                                     -94906267,  -162015130, -211142228, -229123995,
                                     -211142228, -162015130, -94906267,  -27797402};
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(z[i], i >= 6 && i < 18 ? expected[i - 6] : 0) << i;
}

TEST(LayerIIIImdct, SilenceGivesSilenceAndOverlapZMatchesOverlap) {
  const std::array<aulo_fixed_t, 18> X{};
  aulo_fixed_t z[36];
  for (unsigned type : {0u, 1u, 3u}) {
    III_imdct_l(X.data(), z, type);
    for (aulo_fixed_t v : z) ASSERT_EQ(v, 0);
  }
  III_imdct_s(X.data(), z);
  for (aulo_fixed_t v : z) ASSERT_EQ(v, 0);

  aulo_fixed_t overlap_a[18], overlap_b[18], rows_a[18][32] = {}, rows_b[18][32] = {};
  for (int i = 0; i < 18; ++i) overlap_a[i] = overlap_b[i] = i * 1000 - 7;
  III_overlap(z, overlap_a, rows_a, 5);
  III_overlap_z(overlap_b, rows_b, 5);
  EXPECT_EQ(std::memcmp(rows_a, rows_b, sizeof rows_a), 0);
  EXPECT_EQ(std::memcmp(overlap_a, overlap_b, sizeof overlap_a), 0);
  EXPECT_EQ(rows_a[17][5], 17 * 1000 - 7);
  EXPECT_EQ(overlap_a[0], 0);
}

TEST(LayerIIIImdct, OverlapAddsTheStoredHalfAndKeepsTheNext) {
  aulo_fixed_t output[36], overlap[18], rows[18][32] = {};
  for (int i = 0; i < 36; ++i) output[i] = 100 + i;
  for (int i = 0; i < 18; ++i) overlap[i] = -i;
  III_overlap(output, overlap, rows, 31);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(rows[i][31], 100 + i - i);
    EXPECT_EQ(overlap[i], 118 + i);
    EXPECT_EQ(rows[i][30], 0) << "other subbands untouched";
  }
}

// Full-scale spectra in consecutive granules give halves whose sum leaves the range: the
// overlap-add saturates at +-AULO_F_MAX there instead of wrapping around to the other sign, and
// every sum that fits is the plain one, AULO_F_MIN included.
TEST(LayerIIIImdct, OverlapAddSaturatesWhereTheSumLeavesTheRange) {
  struct Case {
    const char *what;
    aulo_fixed_t output, overlap, expected;
  };
  const Case cases[] = {
      {"the largest sum that fits", AULO_F_MAX - ONE, ONE, AULO_F_MAX},
      {"one above it", AULO_F_MAX - ONE, ONE + 1, AULO_F_MAX},
      {"both halves at full scale", AULO_F_MAX, AULO_F_MAX, AULO_F_MAX},
      {"the smallest sum that fits", AULO_F_MIN + ONE, -ONE, AULO_F_MIN},
      {"one below it", AULO_F_MIN + ONE, -ONE - 1, -AULO_F_MAX},
      {"both halves at negative full scale", AULO_F_MIN, AULO_F_MIN, -AULO_F_MAX},
      {"opposite signs at full scale", AULO_F_MAX, AULO_F_MIN, -1},
  };
  for (const Case &c : cases) {
    aulo_fixed_t output[36], overlap[18], rows[18][32] = {};
    for (int i = 0; i < 18; ++i) {
      output[i] = c.output;
      output[18 + i] = i;
      overlap[i] = c.overlap;
    }
    III_overlap(output, overlap, rows, 3);
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(rows[i][3], c.expected) << c.what << ", slot " << i;
      EXPECT_EQ(overlap[i], i) << c.what << ": the second half is kept as it is";
    }
  }
}

TEST(LayerIIIImdct, FrequencyInversionNegatesOddRowsOnly) {
  aulo_fixed_t rows[18][32];
  for (int i = 0; i < 18; ++i)
    for (int sb = 0; sb < 32; ++sb) rows[i][sb] = i * 32 + sb + 1;
  III_freqinver(rows, 7);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(rows[i][7], (i % 2 ? -1 : 1) * (i * 32 + 8)) << i;
    EXPECT_EQ(rows[i][6], i * 32 + 7);
  }
  III_freqinver(rows, 7);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(rows[i][7], i * 32 + 8) << "twice restores";
}

// A spectrum beyond the range (two lines of 5.0 with opposite signs, as in a stream of
// escape values at full scale) would wrap around inside the transform; the outputs instead
// follow the exact transform, saturated at the range.
TEST(LayerIIIImdct, TransformsLeavingTheRangeSaturateInsteadOfWrapping) {
  const long double pi = std::acos(-1.0L);
  std::array<aulo_fixed_t, 18> X{};
  X[4] = 5 * ONE;
  X[5] = -5 * ONE;
  aulo_fixed_t plain[36];
  EXPECT_FALSE(imdct36(X.data(), plain)) << "the plain transform leaves the range";

  struct Case {
    bool short_blocks;
    unsigned block_type;
  };
  for (const Case c : {Case{false, 0}, Case{false, 1}, Case{false, 3}, Case{true, 2}}) {
    SCOPED_TRACE(c.short_blocks ? "short" : "long, block_type " + std::to_string(c.block_type));
    aulo_fixed_t z[36];
    if (c.short_blocks)
      III_imdct_s(X.data(), z);
    else
      III_imdct_l(X.data(), z, c.block_type);
    for (int i = 0; i < 36; ++i) {
      long double exact = 0;
      if (!c.short_blocks) {
        for (int k = 0; k < 18; ++k) exact += X[k] * std::cos((2 * i + 19) * (2 * k + 1) * pi / 72);
        if (c.block_type == 0 || (c.block_type == 1 && i < 18) || (c.block_type == 3 && i >= 18))
          exact *= std::sin((2 * i + 1) * pi / 72);
        if ((c.block_type == 1 && i >= 30) || (c.block_type == 3 && i < 6)) exact = 0;
        if (c.block_type == 1 && i >= 24 && i < 30) exact *= std::sin((2 * (i - 18) + 1) * pi / 24);
        if (c.block_type == 3 && i >= 6 && i < 12) exact *= std::sin((2 * (i - 6) + 1) * pi / 24);
      } else {
        for (int w = 0; w < 3; ++w) {
          const int n = i - 6 - 6 * w;  // position in window w's 12 outputs
          if (n < 0 || n >= 12) continue;
          long double sum = 0;
          for (int k = 0; k < 6; ++k) sum += X[6 * w + k] * std::cos((2 * n + 7) * (2 * k + 1) * pi / 24);
          exact += sum * std::sin((2 * n + 1) * pi / 24);
        }
      }
      const long double limit = AULO_F_MAX;
      const long double expected = std::clamp(exact, -limit, limit);
      EXPECT_NEAR(z[i], expected, 64) << "output " << i;
    }
  }
}

}  // namespace
