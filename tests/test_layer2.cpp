// Layer II: allocation layouts, requantisation of grouped and plain classes, scalefactor
// selection, joint stereo, CRC, ancillary data and corrupt frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "frames.h"
#include "guarded_buffer.h"
#include "internal.h"

namespace {

using namespace aulo_test;

// 48 kHz, 384 kbit/s: 1152-byte frames, layout A.
const HeaderFields STEREO{.layer = LAYER_FIELD_II, .bitrate_index = 14};
constexpr size_t FRAME_BYTES = 1152;
// 48 kHz, 48 kbit/s, one channel: 144-byte frames, layout C.
const HeaderFields MONO_C{.layer = LAYER_FIELD_II, .bitrate_index = 2, .mode = MODE_FIELD_SINGLE};

constexpr unsigned SCALE_ONE = 3;  // sf_table[3] is 1.0
constexpr unsigned SCALE_HALF = 6;
// Index 9 is two halvings below index 3. The three constants give distinct values, so the
// selection test can tell which scalefactor each third used.
constexpr unsigned SCALE_QUARTER = 9;

// Codes 0 and 2 of class 0 (3 steps, the class of allocation 1 in every subband): -2/3, 2/3.
constexpr aulo_fixed_t THIRDS_LOW = -178956971, THIRDS_HIGH = 178956970;

// The same code in every slot of a subband.
void fill_subband(Layer2Body &body, unsigned ch, unsigned sb, uint16_t code) {
  for (auto &slot : body.sample[ch]) slot[sb] = code;
}

class LayerII : public LayerFixture<aulo_layer_II> {};

// ---- Allocation layout ----------------------------------------------------------------------

TEST_F(LayerII, SingleChannelAbove192kbitIsRefusedBeforeAnythingIsRead) {
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t length;
  };
  // Both rates are above 192 kbit/s for one channel. The lengths follow from 144 x bit rate /
  // sample rate, rounded down: 144 x 384000 / 44100 = 1253.
  const Case cases[] = {
      {"224 kbit/s at 48 kHz",
       {.layer = LAYER_FIELD_II, .bitrate_index = 11, .mode = MODE_FIELD_SINGLE}, 672},
      {"384 kbit/s at 44.1 kHz, joint-stereo bits in the mode extension",
       {.layer = LAYER_FIELD_II, .bitrate_index = 14, .samplerate_index = RATE_FIELD_44100,
        .mode = MODE_FIELD_SINGLE, .mode_extension = 3},
       1253},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fill_samples(0x777);
    load(layer2_frame(c.fields, LAYOUT_A, Layer2Body{}, c.length));
    // A copy of the whole header is kept, since the decoder works on frame.header in place and the
    // original flags would otherwise be gone.
    const aulo_header before = frame.header;
    const aulo_bitptr after_header = stream.bits;
    ASSERT_EQ(aulo_layer_II(&stream, &frame), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_BITRATE_MODE);
    EXPECT_TRUE(AULO_RECOVERABLE(stream.error));
    EXPECT_EQ(stream.bits.byte, after_header.byte) << "nothing may be read";
    EXPECT_EQ(stream.bits.left, after_header.left);
    // The second case carries mode extension 3 in a single-channel frame. A decoder that acted on
    // those bits before refusing the frame would be noticed here.
    EXPECT_EQ(frame.header.flags, before.flags) << "the header must be left as it was";
    EXPECT_EQ(frame.sbsample[0][0][0], 0x777) << "samples must be left as they were";
  }
}

TEST_F(LayerII, LayoutFollowsFormatSampleRateAndBitratePerChannel) {
  const auto fields = [](unsigned bitrate_index, unsigned rate, unsigned mode) {
    return HeaderFields{.layer = LAYER_FIELD_II, .bitrate_index = bitrate_index,
                        .samplerate_index = rate, .mode = mode};
  };
  // The rate constants only name field values. With id 0, RATE_FIELD_48000 means 24 kHz, and with
  // mpeg25_bit 0 as well it means 12 kHz, so the lengths in the table are worked out from those
  // rates.
  const auto lsf = [](unsigned mpeg25_bit, unsigned bitrate_index, unsigned rate, unsigned mode) {
    return HeaderFields{.mpeg25_bit = mpeg25_bit, .id = 0, .layer = LAYER_FIELD_II,
                        .bitrate_index = bitrate_index, .samplerate_index = rate, .mode = mode};
  };
  constexpr unsigned ST = MODE_FIELD_STEREO, MONO = MODE_FIELD_SINGLE, DUAL = MODE_FIELD_DUAL;
  constexpr unsigned R44 = RATE_FIELD_44100, R48 = RATE_FIELD_48000, R32 = RATE_FIELD_32000;
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t length;   // the frame's length; free-format frames come in pairs this far apart
    Layer2Layout layout;
  };
  // The cases sit on both sides of each boundary in kbit/s per channel: 48 still selects C or D,
  // 56 to 80 select A, and 96 selects B except at 48 kHz, which stays with A. At lower sampling
  // frequencies and in free format the bit rate does not matter.
  const Case cases[] = {
      {"stereo 64 kbit/s at 44.1 kHz: 32 kbit/s a channel", fields(4, R44, ST), 208, LAYOUT_C},
      {"stereo 64 kbit/s at 48 kHz", fields(4, R48, ST), 192, LAYOUT_C},
      {"stereo 64 kbit/s at 32 kHz", fields(4, R32, ST), 288, LAYOUT_D},
      {"stereo 96 kbit/s at 44.1 kHz: 48 kbit/s a channel, the top of C", fields(6, R44, ST), 313,
       LAYOUT_C},
      {"stereo 112 kbit/s at 32 kHz: 56 kbit/s a channel", fields(7, R32, ST), 504, LAYOUT_A},
      {"stereo 128 kbit/s at 44.1 kHz", fields(8, R44, ST), 417, LAYOUT_A},
      {"stereo 160 kbit/s at 44.1 kHz: 80 kbit/s a channel, the top of A", fields(9, R44, ST),
       522, LAYOUT_A},
      {"stereo 192 kbit/s at 44.1 kHz", fields(10, R44, ST), 626, LAYOUT_B},
      {"stereo 192 kbit/s at 32 kHz", fields(10, R32, ST), 864, LAYOUT_B},
      {"stereo 192 kbit/s at 48 kHz", fields(10, R48, ST), 576, LAYOUT_A},
      {"dual channel 384 kbit/s: two channels are not checked", fields(14, R44, DUAL), 1253,
       LAYOUT_B},
      {"mono 48 kbit/s at 32 kHz", fields(2, R32, MONO), 216, LAYOUT_D},
      {"mono 56 kbit/s at 44.1 kHz", fields(3, R44, MONO), 182, LAYOUT_A},
      {"mono 192 kbit/s at 44.1 kHz, the most a channel may have", fields(10, R44, MONO), 626,
       LAYOUT_B},
      {"mono 192 kbit/s at 48 kHz", fields(10, R48, MONO), 576, LAYOUT_A},
      {"lower sampling frequencies at 8 kbit/s", lsf(1, 1, R48, ST), 48, LAYOUT_LSF},
      {"lower sampling frequencies, mono 160 kbit/s at 16 kHz", lsf(1, 14, R32, MONO), 1440,
       LAYOUT_LSF},
      {"MPEG 2.5 at 12 kHz", lsf(0, 8, R48, MONO), 768, LAYOUT_LSF},
      {"free format at 48 kHz, 192 kbit/s", fields(0, R48, ST), 576, LAYOUT_A},
      {"free format at 44.1 kHz, 192 kbit/s mono", fields(0, R44, MONO), 626, LAYOUT_B},
      {"free format mono at 384 kbit/s is never refused", fields(0, R32, MONO), 1728, LAYOUT_B},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The highest coded subband is the most telling one to use: its field lies behind all the
    // other allocation fields, so a layout with other widths or another limit misplaces it.
    const unsigned top = layer2_sblimit(c.layout) - 1;
    Layer2Body body;
    body.allocation[0][top] = 1;
    // Selection 2 sends one scalefactor for all three thirds of the frame, so only element 0 of
    // the scalefactor array is filled in.
    body.scfsi[0][top] = 2;
    body.scalefactor[0][top][0] = SCALE_ONE;
    // The whole subband is first set to code 1, which is level 0, and the two assignments after it
    // change slots 0 and 2. The order matters, because fill_subband overwrites every slot. The
    // first granule then holds codes 0, 1, 2.
    fill_subband(body, 0, top, 1);
    body.sample[0][0][top] = 0;
    body.sample[0][2][top] = 2;
    std::vector<uint8_t> bytes = layer2_frame(c.fields, c.layout, body, c.length);
    if (c.fields.bitrate_index == 0) append(bytes, bytes);  // the rate is learned from the next

    fill_samples(0x5555);
    ASSERT_EQ(decode(bytes), 0) << aulo_stream_errorstr(&stream);
    // For free format this checks the learned length, and for the other cases that the header's
    // bit rate and sample rate give the length in the table.
    ASSERT_EQ(stream.next_frame - stream.this_frame, static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(bits_read(), 32 + layer2_body_bits(c.fields, c.layout, body))
        << "the body was read in another layout";
    EXPECT_EQ(frame.sbsample[0][0][top], THIRDS_LOW);
    EXPECT_EQ(frame.sbsample[0][1][top], 0);
    EXPECT_EQ(frame.sbsample[0][2][top], THIRDS_HIGH);
    // The subband just past the limit has no field in the layout, yet must have been cleared: the
    // filler was 0x5555.
    EXPECT_EQ(frame.sbsample[0][0][top + 1], 0);
  }
}

TEST_F(LayerII, SubbandsFromTheLimitUpAreZeroInAll36Slots) {
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t length;
  };
  const Case cases[] = {
      {"stereo, 64 kbit/s at 48 kHz", {.layer = LAYER_FIELD_II, .bitrate_index = 4}, 192},
      {"mono, 48 kbit/s at 48 kHz", MONO_C, 144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The second channel exists only outside single-channel mode. In mono its samples are expected
    // to keep the filler, not to be zeroed.
    const unsigned nch = c.fields.mode == MODE_FIELD_SINGLE ? 1 : 2;
    Layer2Body body;
    // All eight subbands of layout C get an audible code, so any zero below subband 8 is a
    // decoding error and any non-zero value from 8 up is a missed clear.
    for (unsigned ch = 0; ch < nch; ++ch)
      for (unsigned sb = 0; sb < 8; ++sb) {
        body.allocation[ch][sb] = 1;
        body.scfsi[ch][sb] = 2;
        body.scalefactor[ch][sb][0] = SCALE_ONE;
        fill_subband(body, ch, sb, 2);
      }
    const aulo_fixed_t untouched = 0x0BADBAD;
    fill_samples(untouched);
    ASSERT_EQ(decode(layer2_frame(c.fields, LAYOUT_C, body, c.length)), 0)
        << aulo_stream_errorstr(&stream);
    for (unsigned ch = 0; ch < 2; ++ch)
      for (unsigned s = 0; s < 36; ++s)
        for (unsigned sb = 0; sb < 32; ++sb) {
          // There are three outcomes: a channel the frame does not have is left alone, a coded
          // subband holds 2/3, and a subband from the limit up is zero.
          const aulo_fixed_t expected = ch >= nch ? untouched : sb < 8 ? THIRDS_HIGH : 0;
          // An assertion that stops at the first mismatch keeps one fault from printing up to 2304
          // messages.
          ASSERT_EQ(frame.sbsample[ch][s][sb], expected)
              << "channel " << ch << " slot " << s << " subband " << sb;
        }
  }
}

// ---- Requantisation -------------------------------------------------------------------------

// factor (s + bias) of the class the allocation selects, both products truncating.
TEST_F(LayerII, GranulesRequantiseByTheirClassesFactorAndBias) {
  struct Case {
    const char *what;
    // The same allocation value selects different classes in different subbands: 3 is class 2 in
    // subband 11 but class 16 in subband 23. Both numbers are needed to name a class.
    unsigned subband, allocation;  // in layout A
    uint16_t codes[3];             // grouped: the digits that make the codeword
    aulo_fixed_t expected[3];
  };
  // A grouped codeword is c0 + n x c1 + n^2 x c2. For 3 steps, 0 + 3 + 18 = 21 and 1 + 3 + 27 =
  // 31. For 9 steps, 6 + 45 + 972 = 1023, whose last digit 12 is taken modulo 9, giving code 3 and
  // the level -2/9, or -59652324.
  const Case cases[] = {
      {"class 0, codeword 21: digits 0, 1, 2", 0, 1, {0, 1, 2}, {THIRDS_LOW, 0, THIRDS_HIGH}},
      {"class 0, codeword 31: the fourth digit is ignored, as codeword 4", 0, 1, {1, 1, 3},
       {0, 0, THIRDS_LOW}},
      {"class 1 (5 steps), codes 0 to 2", 3, 2, {0, 1, 2}, {-214748365, -107374183, 0}},
      {"class 1, codes 3, 4, 0", 3, 2, {3, 4, 0}, {107374182, 214748365, -214748365}},
      {"class 3 (9 steps), codeword 1023: codes 6, 5, 3", 11, 4, {6, 5, 12},
       {119304647, 59652323, -59652324}},
      {"class 2 (7 steps), plain 3-bit codes", 11, 3, {0, 3, 6}, {-230087534, 0, 230087533}},
      {"class 10 (1023 steps): three 10-bit codes, the widest that share one read", 0, 9,
       {0, 511, 1022}, {-268173056, 0, 268173055}},
      {"class 11 (2047 steps): three 11-bit codes, too wide for one read", 0, 10, {0, 1023, 2046},
       {-268304320, 0, 268304319}},
      {"class 16 (65535 steps) from a 2-bit field", 23, 3, {0, 32767, 65534},
       {-268431360, 0, 268431359}},
      {"class 16 from a 4-bit field", 0, 15, {0, 32767, 65534}, {-268431360, 0, 268431359}},
  };
  // Granule 5 covers slots 15 to 17, in the middle third of the frame, so the test also needs the
  // granules before it to be stepped over correctly.
  constexpr unsigned granule = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layer2Body body;
    body.allocation[1][c.subband] = static_cast<uint8_t>(c.allocation);
    body.scfsi[1][c.subband] = 2;
    body.scalefactor[1][c.subband][0] = SCALE_ONE;
    // The three codes go into consecutive slots of one subband. In a grouped class they are joined
    // into a single codeword, and in a plain class each has its own field.
    for (unsigned i = 0; i < 3; ++i) body.sample[1][3 * granule + i][c.subband] = c.codes[i];
    ASSERT_EQ(decode(layer2_frame(STEREO, LAYOUT_A, body, FRAME_BYTES)), 0)
        << aulo_stream_errorstr(&stream);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(frame.sbsample[1][3 * granule + i][c.subband], c.expected[i]) << "sample " << i;
    // The total catches a field read at the wrong width even where the three samples checked above
    // happen to be right.
    EXPECT_EQ(bits_read(), 32 + layer2_body_bits(STEREO, LAYOUT_A, body));
  }
}

// Every codeword of a grouped class's width, corrupt ones (n^3 and above) too, holds three
// codes that are its base-n digits, the first sample's least significant: sample i is the
// level of digit c / n^i mod n, which is sample 0 of the codeword that digit is alone. The
// levels are (2 code - (n - 1)) / n, evenly spaced around 0, within the half unit of the
// rounded factor and the unit the truncating product takes off.
TEST_F(LayerII, EveryGroupedCodewordSplitsIntoItsBaseNDigits) {
  struct Case {
    unsigned allocation;  // in subbands 11 to 22 of layout A
    unsigned steps;
    unsigned codeword_bits;
  };
  // The codeword widths leave room above n^3: 27 of 32 values are regular for 3 steps, 125 of 128
  // for 5 and 729 of 1024 for 9. The rest are the corrupt codewords.
  const Case cases[] = {{1, 3, 5}, {2, 5, 7}, {4, 9, 10}};
  constexpr unsigned first_subband = 11, subbands = 12;
  // One frame carries 2 x 12 x 12 = 288 codewords, so the 1024 codewords of the 9-step class take
  // four frames and the other two classes take one each.
  constexpr unsigned per_frame = 2 * subbands * 12;  // channels x subbands x granules
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps");
    ASSERT_EQ(layer2_steps(LAYOUT_A, first_subband, c.allocation), c.steps) << "builder disagrees";
    const unsigned codewords = 1u << c.codeword_bits;
    std::vector<std::array<aulo_fixed_t, 3>> samples(codewords);
    for (unsigned first = 0; first < codewords; first += per_frame) {
      Layer2Body body;
      // The second condition ends the last frame early, when fewer than 288 codewords are left.
      // The subbands not reached stay unallocated.
      for (unsigned k = 0; k < per_frame && first + k < codewords; ++k) {
        // This spreads k over channel, subband and granule, in that order. For k = 100 it gives
        // channel 0, subband 11 + 50 % 12 = 13 and granule 50 / 12 = 4. The loop that reads the
        // results must use the same formulas.
        const unsigned ch = k % 2, sb = first_subband + k / 2 % subbands, g = k / 2 / subbands;
        body.allocation[ch][sb] = static_cast<uint8_t>(c.allocation);
        body.scfsi[ch][sb] = 2;
        body.scalefactor[ch][sb][0] = SCALE_ONE;
        // The other two slots of the granule stay 0, so c0 + n x 0 + n^2 x 0 leaves this value
        // unchanged as the codeword, even where it is larger than n - 1.
        body.sample[ch][3 * g][sb] = static_cast<uint16_t>(first + k);  // the codeword itself
      }
      ASSERT_EQ(decode(layer2_frame(STEREO, LAYOUT_A, body, FRAME_BYTES)), 0)
          << aulo_stream_errorstr(&stream);
      for (unsigned k = 0; k < per_frame && first + k < codewords; ++k) {
        const unsigned ch = k % 2, sb = first_subband + k / 2 % subbands, g = k / 2 / subbands;
        // The samples are copied out before the next frame is decoded, which would overwrite them.
        for (unsigned i = 0; i < 3; ++i) samples[first + k][i] = frame.sbsample[ch][3 * g + i][sb];
      }
    }

    // A codeword below n has the digits (codeword, 0, 0), so its first sample is the level of that
    // digit alone. These levels serve as the reference for all the other codewords.
    const auto level = [&](unsigned digit) { return samples[digit][0]; };
    for (unsigned d = 0; d < c.steps; ++d) {
      // The factor 2.0 makes the subtraction floating point. In unsigned arithmetic code 0 would
      // wrap around instead of giving -(n - 1).
      const double exact = std::ldexp((2.0 * d - (c.steps - 1)) / c.steps, 28);
      EXPECT_LT(std::fabs(level(d) - exact), 1.5) << "level of code " << d;
    }
    for (unsigned cw = 0; cw < codewords; ++cw) {
      // Codeword 31 with 3 steps gives 31 % 3 = 1, 10 % 3 = 1 and 3 % 3 = 0. The last modulo is
      // what brings a codeword of n^3 or more back into range.
      const unsigned digits[3] = {cw % c.steps, cw / c.steps % c.steps,
                                  cw / c.steps / c.steps % c.steps};
      for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(samples[cw][i], level(digits[i])) << "codeword " << cw << " sample " << i;
    }
  }
}

TEST_F(LayerII, ScalefactorSelectionSharesIndexesBetweenThirds) {
  struct Case {
    const char *what;
    uint8_t scfsi;
    unsigned indexes_read;
    aulo_fixed_t expected[3];  // for the thirds, from indexes 1.0, 0.5, 0.25 in stream order
  };
  // The values are 178956970 times 1/2 and 1/4, truncated: 89478485 exactly, and 44739242 from
  // 44739242.5.
  const aulo_fixed_t one = THIRDS_HIGH, half = 89478485, quarter = 44739242;
  const Case cases[] = {
      {"scfsi 0: a, b, e", 0, 3, {one, half, quarter}},
      {"scfsi 1: a, a, b", 1, 2, {one, one, half}},
      {"scfsi 2: a, a, a", 2, 1, {one, one, one}},
      {"scfsi 3: a, b, b", 3, 2, {one, half, half}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layer2Body body;
    for (unsigned sb : {2u, 7u}) {  // the second shows the bits stay in step
      body.allocation[0][sb] = 1;
      body.scfsi[0][sb] = c.scfsi;
      // All three indexes are set in each case, but only as many as the selection calls for are
      // sent, in this order. With selection 3 the second one serves both later thirds and the 0.25
      // never reaches the stream.
      body.scalefactor[0][sb] = {SCALE_ONE, SCALE_HALF, SCALE_QUARTER};
      fill_subband(body, 0, sb, 2);
    }
    ASSERT_EQ(decode(layer2_frame(MONO_C, LAYOUT_C, body, 144)), 0)
        << aulo_stream_errorstr(&stream);
    for (unsigned s = 0; s < 36; ++s) {
      // Each third is 12 slots, so s / 12 picks the scalefactor: slots 0 to 11, 12 to 23 and 24 to
      // 35.
      EXPECT_EQ(frame.sbsample[0][s][2], c.expected[s / 12]) << "slot " << s;
      EXPECT_EQ(frame.sbsample[0][s][7], c.expected[s / 12]) << "slot " << s;
    }
    // The 26 bits are layout C's allocation. Each of the two subbands then costs 2 selection bits,
    // 6 per index and twelve 5-bit codewords, so selection 0 gives 32 + 26 + 2 x 80 = 218.
    EXPECT_EQ(bits_read(), 32 + 26 + 2 * (2 + 6 * c.indexes_read + 12 * 5));
  }
}

// ---- Joint stereo, CRC and ancillary data ---------------------------------------------------

TEST_F(LayerII, JointStereoCodesSubbandsFromTheBoundOnceForBothChannels) {
  struct Case {
    const char *what;
    HeaderFields fields;
    Layer2Layout layout;
    size_t length;
    unsigned bound;
  };
  const auto joint = [](unsigned id, unsigned bitrate_index, unsigned extension) {
    return HeaderFields{.id = id, .layer = LAYER_FIELD_II, .bitrate_index = bitrate_index,
                        .mode = MODE_FIELD_JOINT, .mode_extension = extension};
  };
  // The bound is 4 x (extension + 1), limited to the number of coded subbands. Extension 3 asks
  // for 16, but layout C has only 8, so the second case has no shared subband although it is a
  // joint stereo frame.
  const Case cases[] = {
      {"mode_extension 0 in layout A: bound 4", joint(1, 14, 0), LAYOUT_A, 1152, 4},
      {"mode_extension 3 in layout C: bound 16 cut to the 8 subbands, none shared",
       joint(1, 4, 3), LAYOUT_C, 192, 8},
      {"mode_extension 1 at a lower sampling frequency: bound 8", joint(0, 14, 1), LAYOUT_LSF,
       960, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(layer2_bound(c.fields, c.layout), c.bound) << "builder disagrees";
    const unsigned sblimit = layer2_sblimit(c.layout);
    Layer2Body body;
    for (unsigned sb = 0; sb < sblimit; ++sb) {
      body.allocation[0][sb] = 1;  // from the bound up the one shared field
      // Channel 1 has no allocation field of its own from the bound up. The 0 marks that, and the
      // shared field in channel 0 stands for both.
      body.allocation[1][sb] = sb < c.bound ? 1 : 0;
      for (unsigned ch = 0; ch < 2; ++ch) {
        // Selection and scalefactors are set for both channels in every subband, since a shared
        // subband still carries a separate set for each channel.
        body.scfsi[ch][sb] = 2;
        body.scalefactor[ch][sb][0] = ch == 0 ? SCALE_ONE : SCALE_HALF;
      }
      fill_subband(body, 0, sb, 2);
      fill_subband(body, 1, sb, 0);
    }
    ASSERT_EQ(decode(layer2_frame(c.fields, c.layout, body, c.length)), 0)
        << aulo_stream_errorstr(&stream);
    EXPECT_TRUE(frame.header.flags & AULO_FLAG_INTENSITY_STEREO);
    EXPECT_EQ(bits_read(), 32 + layer2_body_bits(c.fields, c.layout, body));
    for (unsigned sb = 0; sb < sblimit; ++sb) {
      SCOPED_TRACE(testing::Message() << "subband " << sb);
      // Slot 35 is the last of the frame, so an error in the number of bits taken by any earlier
      // granule would reach it.
      EXPECT_EQ(frame.sbsample[0][35][sb], THIRDS_HIGH);
      // Below the bound channel 1 has its own code 0 at scale 0.5 (the product truncates);
      // from the bound up channel 0's sample at channel 1's scale.
      EXPECT_EQ(frame.sbsample[1][35][sb], sb < c.bound ? -89478486 : THIRDS_HIGH / 2);
    }
  }
}

TEST_F(LayerII, CrcCoversExactlyTheAllocationAndSelectionFields) {
  struct Case {
    const char *what;
    HeaderFields fields;
    Layer2Layout layout;
    size_t length;
    std::vector<unsigned> allocated;  // subbands of channel 0 with allocation 1
    unsigned protected_bits;
  };
  HeaderFields mono = MONO_C;
  // The shared constants are copied and only the copies are protected, so the other tests keep
  // working on frames without a CRC word.
  mono.protection = 0;
  HeaderFields stereo = STEREO;
  stereo.protection = 0;
  HeaderFields joint = stereo;
  joint.mode = MODE_FIELD_JOINT;
  // Each allocated subband adds 2 selection bits per channel to the protected span, so the span
  // depends on the content. Joint stereo with bound 4 starts from 104 bits, not 176, because
  // channel 1 no longer sends its fields from subband 4 up, 72 bits in layout A.
  const Case cases[] = {
      {"mono in layout C, nothing allocated: 2 x 4 + 6 x 3 bits", mono, LAYOUT_C, 144, {}, 26},
      {"mono in layout C, subband 0 allocated: its 2-bit selection too", mono, LAYOUT_C, 144, {0},
       28},
      {"stereo in layout A, two subbands of one channel", stereo, LAYOUT_A, 1152, {0, 26},
       176 + 4},
      {"joint stereo bound 4, a shared subband: a selection for each channel", joint, LAYOUT_A,
       1152, {10}, 104 + 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layer2Body body;
    for (unsigned sb : c.allocated) {
      body.allocation[0][sb] = 1;
      // Channel 1 is filled in as well for the joint stereo case, where the shared subband 10
      // needs its own selection and scalefactor for that channel. In the other cases channel 1 has
      // no allocation, so these values are not sent.
      body.scalefactor[0][sb][0] = body.scalefactor[1][sb][0] = SCALE_ONE;
      body.scfsi[0][sb] = body.scfsi[1][sb] = 2;
    }
    ASSERT_EQ(layer2_protected_bits(c.fields, c.layout, body), c.protected_bits)
        << "builder disagrees";
    ASSERT_NO_FATAL_FAILURE(expect_crc_covers(layer2_frame(c.fields, c.layout, body, c.length),
                                              c.protected_bits,
                                              "the last selection or allocation bit",
                                              "the bit after them"));
  }
}

TEST_F(LayerII, WrongCrcFailsAfterTheSelectionFieldsUnlessIgnored) {
  HeaderFields protected_stereo = STEREO;
  protected_stereo.protection = 0;
  Layer2Body body;
  // One subband in each channel is allocated, so the protected part ends with two selection
  // fields, 4 bits.
  body.allocation[0][0] = body.allocation[1][5] = 1;
  body.scfsi[0][0] = body.scfsi[1][5] = 2;
  body.scalefactor[0][0][0] = body.scalefactor[1][5][0] = SCALE_ONE;
  const std::vector<uint8_t> bad = layer2_frame(protected_stereo, LAYOUT_A, body, FRAME_BYTES, 1);

  const aulo_fixed_t previous = 0x1234;
  fill_samples(previous);
  ASSERT_EQ(decode(bad), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_CRC);
  EXPECT_NE(frame.header.crc_check, frame.header.crc_target);
  // The 48 is the 32-bit header and the 16-bit CRC word. Unlike Layer I, the decoder has to read
  // the allocation before it knows how many selection bits the CRC covers, so a failure leaves the
  // stream at bit 228.
  EXPECT_EQ(bits_read(), 48u + 176 + 4) << "the stream stands after the selection fields";
  EXPECT_EQ(frame.sbsample[0][0][0], previous) << "samples must be left as they were";

  // Loading again takes the stream back to the start of the layer data, since the failed attempt
  // moved it past the selection fields.
  load(bad);
  frame.options = AULO_OPTION_IGNORECRC;
  ASSERT_EQ(aulo_layer_II(&stream, &frame), 0);
  EXPECT_NE(frame.header.crc_check, frame.header.crc_target);
  EXPECT_EQ(frame.sbsample[0][0][0], THIRDS_LOW) << "the samples are decoded anyway";
  // Channel 1's only allocated subband is checked too: it lies behind channel 0's data, so it
  // comes out right only if the whole sequence was read in step.
  EXPECT_EQ(frame.sbsample[1][0][5], THIRDS_LOW);
}

TEST_F(LayerII, AncillaryDataIsWhatFollowsTheLastSample) {
  // Lower sampling frequencies, 8 kbit/s at 24 kHz, mono: 48-byte frames of 384 bits.
  const HeaderFields mono_lsf{.id = 0, .layer = LAYER_FIELD_II, .bitrate_index = 1,
                              .mode = MODE_FIELD_SINGLE};
  // 75 allocation bits, then subbands 0 (3 steps) and 1 (5 steps) with one scalefactor and
  // subband 2 (5 steps) with two: 75 + 8 + 8 + 14 + 12 x (5 + 7 + 7) = 333 bits after the
  // header, ending 2 bytes and 3 bits before the next frame.
  Layer2Body body;
  // Selection 1 in subband 2 sends two scalefactors, where the other two subbands send one. That
  // accounts for its 2 + 12 = 14 bits against 8.
  const uint8_t allocation[3] = {1, 2, 2}, scfsi[3] = {2, 2, 1};
  for (unsigned sb = 0; sb < 3; ++sb) {
    body.allocation[0][sb] = allocation[sb];
    body.scfsi[0][sb] = scfsi[sb];
    body.scalefactor[0][sb] = {SCALE_ONE, SCALE_ONE};
  }
  // The pattern is exactly 19 bits long with its top bit set, so a read that starts one bit early
  // or late gives another value. It fills the 384 - 32 - 333 bits left in the frame.
  body.ancillary = 0x5A5A5;
  body.ancillary_bits = 19;
  ASSERT_EQ(layer2_body_bits(mono_lsf, LAYOUT_LSF, body), 333u) << "builder disagrees";

  input = layer2_frame(mono_lsf, LAYOUT_LSF, body, 48);
  append(input, std::vector<uint8_t>(AULO_BUFFER_GUARD, 0));
  aulo_stream_buffer(&stream, input.data(), input.size());
  // This goes through the full frame decoder and not just the layer function, because the test
  // looks at next_frame and the ancillary fields of the stream after a complete decode.
  ASSERT_EQ(aulo_frame_decode(&frame, &stream), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(stream.next_frame - input.data(), 48);
  EXPECT_EQ(stream.anc_bit_length, 19u);
  // Header and body end at bit 32 + 333 = 365, which is byte 45 with 5 of its bits used and 3
  // left.
  EXPECT_EQ(stream.anc_bits.byte - input.data(), 45);
  EXPECT_EQ(stream.anc_bits.left, 3);
  // Reading advances the pointer it is given, so a copy is used and the stream's own ancillary
  // position stays as it was.
  aulo_bitptr anc = stream.anc_bits;
  EXPECT_EQ(aulo_bit_read(&anc, 19), body.ancillary);
}

// ---- Corrupt frames -------------------------------------------------------------------------

TEST(LayerIICorruptFrames, FramesTooShortForTheirAllocationAreRefusedWithoutReadingPastThem) {
  GuardedBuffer guarded;
  ASSERT_TRUE(guarded.ok()) << "cannot map the guard page";

  // Free format at 32 kHz, 36 bytes apart: 8 kbit/s frames of 256 body bits, of which the
  // stereo allocation in layout B takes 188.
  const HeaderFields free32{.layer = LAYER_FIELD_II, .bitrate_index = 0,
                            .samplerate_index = RATE_FIELD_32000};
  Layer2Body exact;  // 188 + one subband of 3 steps: 2 + 6 + 12 x 5 bits, the whole frame
  exact.allocation[0][0] = 1;
  exact.scfsi[0][0] = 2;
  Layer2Body one_scalefactor_over = exact;
  // Selection 1 sends two scalefactors in place of one, so the body needs 262 bits where the frame
  // has 256.
  one_scalefactor_over.scfsi[0][0] = 1;
  Layer2Body selection_over;  // 188 allocation bits that fit, then 120 bits of selection
  // 30 subbands in two channels need 60 selection fields of 2 bits. After the 188 allocation bits
  // that makes 308, so the shortage appears before any scalefactor is reached.
  for (auto &channel : selection_over.allocation) std::fill_n(channel.begin(), 30, 1);
  // Free format at 48 kHz, 24 bytes apart: 160 body bits, short of the 176 of its allocation.
  const HeaderFields free48{.layer = LAYER_FIELD_II, .bitrate_index = 0};
  Layer2Body greedy;  // every subband of layout C at its finest class
  std::fill_n(greedy.allocation[0].begin(), 8, 7);
  // Subbands 0 and 1 have 4-bit allocation fields and can hold 15, while the other six have 3-bit
  // fields and stop at 7. The demand of 2778 bits compares with 1120 behind the header of a
  // 144-byte frame.
  greedy.allocation[0][0] = greedy.allocation[0][1] = 15;

  // Free-format frames come in pairs because the length of the first is found from the position of
  // the second header. The second frame then relies on the rate already learned.
  const auto pair = [](const std::vector<uint8_t> &frame) {
    std::vector<uint8_t> frames = frame;
    append(frames, frame);
    return frames;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> frames;
    size_t frame_count;
    int result;  // of every frame
  };
  // Free format does not choose its layout by bit rate, so even these 8 kbit/s frames use the
  // large layouts A and B. That is what makes an allocation longer than the frame possible here.
  const Case cases[] = {
      {"mono frame of 144 bytes whose allocation demands 2778 body bits",
       layer2_frame(MONO_C, LAYOUT_C, greedy, 144), 1, -1},
      {"stereo free-format frames too short for their allocation",
       pair(layer2_frame(free48, LAYOUT_A, Layer2Body{}, 24)), 2, -1},
      {"allocation that fits, selection fields that do not",
       pair(layer2_frame(free32, LAYOUT_B, selection_over, 36)), 2, -1},
      {"audio data filling the frame exactly", pair(layer2_frame(free32, LAYOUT_B, exact, 36)), 2,
       0},
      {"one scalefactor more than the frame holds",
       pair(layer2_frame(free32, LAYOUT_B, one_scalefactor_over, 36)), 2, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The last frame ends at the inaccessible page, which stands in for the guard bytes the
    // stream is told about: any read at or past the end of the last frame faults.
    const unsigned char *start = guarded.place(c.frames);
    // The stream and frame are new for each case, so the free-format rate of one pair is not used
    // for the next.
    aulo_stream stream;
    aulo_stream_init(&stream);
    aulo_stream_buffer(&stream, start, c.frames.size() + AULO_BUFFER_GUARD);
    aulo_frame frame;
    aulo_frame_init(&frame);
    for (size_t i = 0; i < c.frame_count; ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      // Both frames of a pair must give the same result. The second is the one that ends at the
      // inaccessible page, so it is the one that would expose a read past the end.
      EXPECT_EQ(aulo_frame_decode(&frame, &stream), c.result) << aulo_stream_errorstr(&stream);
      if (c.result == -1) {
        EXPECT_EQ(stream.error, AULO_ERROR_FRAME_LENGTH) << "the allocation itself is legal";
      }
    }
    // A refused frame is still stepped over by its full length, so decoding could continue with
    // whatever follows it.
    EXPECT_EQ(stream.next_frame, start + c.frames.size());
    aulo_frame_finish(&frame);
  }
}

}  // namespace
