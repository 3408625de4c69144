// Layer I: requantisation, scalefactors, allocation, joint stereo, CRC, corrupt frames and the
// conformance streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "conformance.h"
#include "fixtures.h"
#include "frames.h"
#include "guarded_buffer.h"
#include "internal.h"

namespace {

using namespace aulo_test;

// 48 kHz, 448 kbit/s: 448-byte frames, room for most bodies.
const HeaderFields STEREO{.bitrate_index = 14};
// A protection field of 0 puts a CRC word behind the header. STEREO leaves the field at its
// default and has none, which is why its bit counts start from 32.
const HeaderFields PROTECTED_STEREO{.protection = 0, .bitrate_index = 14};
constexpr size_t FRAME_BYTES = 448;

// Three index steps halve the scalefactor: index 0 is 2.0, 3 is 1.0 and 6 is 0.5. At 1.0 the
// second product changes nothing, so expected values show the linear factor alone.
constexpr unsigned SCALE_ONE = 3;   // sf_table[3] is 1.0
constexpr unsigned SCALE_HALF = 6;  // 0.5

// The template argument is the decoder under test. Tests that must look at the stream between
// loading and decoding call load() and aulo_layer_I themselves instead of decode().
class LayerI : public LayerFixture<aulo_layer_I> {};

// ---- Tables ---------------------------------------------------------------------------------

TEST(LayerITables, ScalefactorsAreTwoToTheOneMinusIndexThirds) {
  for (int i = 0; i < 63; ++i) {
    // The expected value is worked out in long double and rounded once to 28 fraction bits. Entry
    // 0 is 2.0, or 536870912, and entry 3 is 1.0, or 268435456.
    const auto expected =
        static_cast<aulo_fixed_t>(std::llround(std::ldexp(std::exp2(1.0L - i / 3.0L), 28)));
    EXPECT_EQ(aulo::sf_table[i], expected) << "entry " << i;
  }
  // The formula would give 2^-20 here, or 256 in fixed point. The table holds 0 instead, and the
  // silencing tests below depend on that.
  EXPECT_EQ(aulo::sf_table[63], 0);
}

// ---- Requantisation -------------------------------------------------------------------------

// (2^nb / (2^nb - 1)) (s + 2^(1 - nb)) times the scalefactor, both products truncating.
TEST_F(LayerI, SamplesRequantiseByTheLinearFactorAndScalefactor) {
  struct Case {
    const char *what;
    uint8_t field;  // nb - 1
    uint8_t scalefactor;
    uint16_t code;
    aulo_fixed_t expected;
  };
  // For nb 2, code 0 is s = -1, so 4/3 x (-1 + 1/2) = -2/3, which is -178956970.67 and truncates
  // downwards to -178956971. Truncating after each product matters: the highest code at scale 2.0
  // is twice the truncated 178956970, or 357913940, where one truncation at the end would give
  // 357913941.
  const Case cases[] = {
      {"nb 2, lowest code", 1, SCALE_ONE, 0, -178956971},
      {"nb 2, middle code is zero", 1, SCALE_ONE, 1, 0},
      {"nb 2, highest code", 1, SCALE_ONE, 2, 178956970},
      {"nb 2, lowest code at scale 2.0", 1, 0, 0, -357913942},
      {"nb 2, middle code at scale 2.0", 1, 0, 1, 0},
      {"nb 2, highest code at scale 2.0", 1, 0, 2, 357913940},
      {"nb 4, lowest code", 3, SCALE_ONE, 0, -250539759},
      {"nb 4, middle code", 3, SCALE_ONE, 7, 0},
      {"nb 4, highest code", 3, SCALE_ONE, 14, 250539758},
      {"nb 15, the unused all-ones code is the linear factor", 14, SCALE_ONE, 0x7fff,
       0x10002000},
      {"nb 15, lowest code at scale 0.5: both products truncate", 14, SCALE_HALF, 0,
       -134213632},
      {"scalefactor 63 silences any code", 14, 63, 0x1234, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layer1Body body;
    // Subband 7 and slot 5 are away from the array starts, so a value stored under the wrong slot
    // or subband does not pass by landing on index 0.
    body.allocation[0][7] = c.field;
    body.scalefactor[0][7] = c.scalefactor;
    body.sample[0][5][7] = c.code;
    ASSERT_EQ(decode(layer1_frame(STEREO, body, FRAME_BYTES)), 0)
        << aulo_stream_errorstr(&stream);
    EXPECT_EQ(frame.sbsample[0][5][7], c.expected);
  }
}

TEST_F(LayerI, SubbandsWithoutAllocationAreSilentAndTakeNoBits) {
  Layer1Body body;
  body.allocation[0][3] = 3;  // nb 4 in subband 3 of channel 0 only
  body.scalefactor[0][3] = SCALE_ONE;
  for (int s = 0; s < 12; ++s) body.sample[0][s][3] = 14;
  // The frame starts out non-zero, so a zero found afterwards was written by the decoder and not
  // merely left there.
  fill_samples(0x5555);
  ASSERT_EQ(decode(layer1_frame(STEREO, body, FRAME_BYTES)), 0);

  for (int s = 0; s < 12; ++s) {
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb)
        EXPECT_EQ(frame.sbsample[ch][s][sb], ch == 0 && sb == 3 ? 250539758 : 0)
            << "channel " << ch << " slot " << s << " subband " << sb;
  }
  // An unallocated subband still has its 4-bit allocation field, 64 fields in all, but no
  // scalefactor and no samples. The sum is 32 + 256 + 6 + 48 = 342 bits.
  EXPECT_EQ(bits_read(), 32u + 256 + 6 + 12 * 4) << "header, allocation, one scalefactor, "
                                                    "twelve 4-bit samples";
}

TEST_F(LayerI, ScalefactorSixtyThreeSilencesASubbandWhoseSamplesAreStillRead) {
  Layer1Body body;
  // Field 14 means 15-bit samples. Subband 0 comes before subband 1 in each slot, so a decoder
  // that skipped the silent subband's bits would take 0x1357 as subband 1's sample.
  body.allocation[0][0] = body.allocation[0][1] = 14;
  body.scalefactor[0][0] = 63;
  body.scalefactor[0][1] = SCALE_ONE;
  for (int s = 0; s < 12; ++s) {
    body.sample[0][s][0] = 0x1357;
    body.sample[0][s][1] = 0x7fff;
  }
  ASSERT_EQ(decode(layer1_frame(STEREO, body, FRAME_BYTES)), 0);
  for (int s = 0; s < 12; ++s) {
    EXPECT_EQ(frame.sbsample[0][s][0], 0) << "slot " << s;
    EXPECT_EQ(frame.sbsample[0][s][1], 0x10002000) << "slot " << s << ": bits out of step";
  }
}

TEST_F(LayerI, SingleChannelWritesChannelZeroSlotsZeroToElevenOnly) {
  const HeaderFields mono{.bitrate_index = 14, .mode = MODE_FIELD_SINGLE};
  Layer1Body body;
  // Every subband gets an allocation and keeps its sample code at 0, the lowest level, so each
  // decoded value is -178956971 and cannot be mistaken for the filler.
  for (int sb = 0; sb < 32; ++sb) {
    body.allocation[0][sb] = 1;
    body.scalefactor[0][sb] = SCALE_ONE;
  }
  const aulo_fixed_t untouched = 0x0BADBAD;
  fill_samples(untouched);
  ASSERT_EQ(decode(layer1_frame(mono, body, FRAME_BYTES)), 0);
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 36; ++s)
      for (int sb = 0; sb < 32; ++sb) {
        const bool written = ch == 0 && s < 12;
        // One comparison checks both directions: samples in the first twelve slots of channel 0
        // must have changed, and all the others must still hold the filler.
        EXPECT_EQ(frame.sbsample[ch][s][sb] == untouched, !written)
            << "channel " << ch << " slot " << s << " subband " << sb;
      }
}

// ---- Joint stereo and CRC coverage ----------------------------------------------------------

TEST_F(LayerI, JointStereoCodesSubbandsFromTheBoundOnceForBothChannels) {
  for (unsigned extension = 0; extension < 4; ++extension) {
    // The four extension values give bounds 4, 8, 12 and 16. Subbands below the bound have an
    // allocation and samples for each channel, and those from the bound up share one set.
    const unsigned bound = 4 * (extension + 1);
    SCOPED_TRACE(testing::Message() << "mode_extension " << extension << ", bound " << bound);
    const HeaderFields joint{.bitrate_index = 14, .mode = MODE_FIELD_JOINT,
                             .mode_extension = extension};
    Layer1Body body;
    for (unsigned sb = 0; sb < 32; ++sb) {
      body.allocation[0][sb] = 1;  // above the bound this is the one shared field
      // Below the bound channel 1 uses 3-bit samples against channel 0's 2-bit ones. The different
      // widths make a swapped channel order or a wrong bound show up in both the values and the
      // bit count.
      body.allocation[1][sb] = sb < bound ? 2 : 0;
      body.scalefactor[0][sb] = SCALE_ONE;
      // The two channels keep separate scalefactors even where they share a sample, so the shared
      // code 2 must come out at 2/3 in channel 0 and at 1/3 in channel 1.
      body.scalefactor[1][sb] = SCALE_HALF;
      for (int s = 0; s < 12; ++s) {
        body.sample[0][s][sb] = 2;
        body.sample[1][s][sb] = 0;
      }
    }
    ASSERT_EQ(decode(layer1_frame(joint, body, FRAME_BYTES)), 0) << aulo_stream_errorstr(&stream);
    EXPECT_TRUE(frame.header.flags & AULO_FLAG_INTENSITY_STEREO);
    for (unsigned sb = 0; sb < 32; ++sb) {
      SCOPED_TRACE(testing::Message() << "subband " << sb);
      // Slot 11 is the last one, so a bit lost or read twice in an earlier slot has already
      // shifted the data by this point.
      EXPECT_EQ(frame.sbsample[0][11][sb], 178956970);
      // Below the bound channel 1 has its own nb-3 code 0 (-230087534) at scale 0.5; above it
      // channel 0's sample at channel 1's scale.
      EXPECT_EQ(frame.sbsample[1][11][sb], sb < bound ? -115043767 : 89478485);
    }
    const uint32_t allocation_bits = 4 * (32 + bound);
    // Channel 0 or the shared sample costs 2 bits in all 32 subbands, and channel 1 adds 3 bits
    // below the bound. With bound 4 that is 12 x (64 + 12) = 912 bits.
    const uint32_t sample_bits = 12 * (32 * 2 + bound * 3);
    // Scalefactors are sent for both channels on either side of the bound, so their 6 x 64 = 384
    // bits do not depend on it. With bound 4 the total is 32 + 144 + 384 + 912 = 1472.
    EXPECT_EQ(bits_read(), 32 + allocation_bits + 6 * (32 + bound + (32 - bound)) + sample_bits);
  }
}

TEST_F(LayerI, CrcCoversExactlyTheAllocationFields) {
  struct Case {
    const char *what;
    HeaderFields fields;
    unsigned protected_bits;
  };
  // Each allocation field is 4 bits, with 32 + bound of them in joint stereo: 4 x 36 = 144 for
  // bound 4 and 4 x 48 = 192 for bound 16.
  const Case cases[] = {
      {"single channel", {.protection = 0, .bitrate_index = 14, .mode = MODE_FIELD_SINGLE},
       128},
      {"stereo", PROTECTED_STEREO, 256},
      {"joint stereo, bound 4",
       {.protection = 0, .bitrate_index = 14, .mode = MODE_FIELD_JOINT, .mode_extension = 0},
       144},
      {"joint stereo, bound 16",
       {.protection = 0, .bitrate_index = 14, .mode = MODE_FIELD_JOINT, .mode_extension = 3},
       192},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The expected span is a literal, so the frame builder is compared with it first. Otherwise a
    // mistake in the builder could look like one in the decoder.
    ASSERT_EQ(layer1_allocation_bits(c.fields), c.protected_bits) << "builder disagrees";
    Layer1Body body;
    // One allocated subband puts a scalefactor field directly behind the allocation, which gives
    // the check a meaningful first bit outside the protected span.
    body.allocation[0][0] = 5;
    body.scalefactor[0][0] = SCALE_ONE;
    // A fatal assertion inside a helper only returns from that helper. The macro ends this test as
    // well.
    ASSERT_NO_FATAL_FAILURE(expect_crc_covers(layer1_frame(c.fields, body, FRAME_BYTES),
                                              c.protected_bits, "the last allocation bit",
                                              "the first scalefactor bit"));
  }
}

TEST_F(LayerI, WrongCrcFailsTheFrameUnlessIgnored) {
  Layer1Body body;
  body.allocation[0][0] = 1;
  body.scalefactor[0][0] = SCALE_ONE;
  const std::vector<uint8_t> bad = layer1_frame(PROTECTED_STEREO, body, FRAME_BYTES, 1);

  const aulo_fixed_t previous = 0x1234;
  fill_samples(previous);
  load(bad);
  // The position is saved between load() and the decoder call, which is why decode() is not used
  // here. The comparison below needs the exact byte and bit where the layer decoder started.
  const aulo_bitptr after_header = stream.bits;
  ASSERT_EQ(aulo_layer_I(&stream, &frame), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_CRC);
  EXPECT_NE(frame.header.crc_check, frame.header.crc_target);
  EXPECT_EQ(stream.bits.byte, after_header.byte) << "nothing may be read after a CRC failure";
  EXPECT_EQ(stream.bits.left, after_header.left);
  EXPECT_EQ(frame.sbsample[0][0][0], previous);

  // The same bytes are loaded again so that the second attempt starts from the same position, with
  // only the option changed.
  load(bad);
  frame.options = AULO_OPTION_IGNORECRC;
  ASSERT_EQ(aulo_layer_I(&stream, &frame), 0);
  // Ignoring the CRC does not hide the mismatch: both values stay in the header, and a caller can
  // still compare them.
  EXPECT_NE(frame.header.crc_check, frame.header.crc_target);
  EXPECT_EQ(frame.sbsample[0][0][0], -178956971) << "the samples are decoded anyway";
}

// ---- Corrupt frames -------------------------------------------------------------------------

TEST_F(LayerI, ForbiddenAllocationFailsBelowAndAboveTheBound) {
  struct Case {
    const char *what;
    HeaderFields fields;
    unsigned channel, subband;
    uint32_t bits_after;  // the offending field's end
  };
  const HeaderFields joint{.bitrate_index = 14, .mode = MODE_FIELD_JOINT};
  // Fields alternate between the channels below the bound, so subband 0 of channel 1 ends 8 bits
  // into the allocation. In joint stereo with bound 4, subband 31 is the last field: 4 x 2 x 4 +
  // 28 x 4 = 144 bits.
  const Case cases[] = {
      {"stereo, subband 0 of channel 1", STEREO, 1, 0, 32 + 8},
      {"joint stereo, subband 31 above the bound", joint, 0, 31, 32 + 144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Layer1Body body;
    body.allocation[c.channel][c.subband] = 15;
    fill_samples(7);
    ASSERT_EQ(decode(layer1_frame(c.fields, body, FRAME_BYTES)), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_BIT_ALLOCATION);
    // Decoding must stop at the offending field and not after the whole allocation, so the
    // position tells which field was refused.
    EXPECT_EQ(bits_read(), c.bits_after);
    EXPECT_EQ(frame.sbsample[0][0][0], 7) << "samples must be left as they were";
  }
}

TEST(LayerICorruptFrames, FramesTooShortForTheirAllocationAreRefusedWithoutReadingPastThem) {
  GuardedBuffer guarded;
  ASSERT_TRUE(guarded.ok()) << "cannot map the guard page";

  // 48 kHz, 32 kbit/s: 32-byte frames.
  const HeaderFields small{.bitrate_index = 1};
  const HeaderFields small_mono{.bitrate_index = 1, .mode = MODE_FIELD_SINGLE};
  Layer1Body greedy;  // every subband at 15 bits: 5952 bits of mono body, 12160 of stereo
  for (auto &channel : greedy.allocation) channel.fill(14);
  Layer1Body exact;  // mono: 32 + 128 + 2 * 6 + 12 * (3 + 4) = 256 bits, the whole frame
  exact.allocation[0][0] = 2;
  exact.allocation[0][1] = 3;
  Layer1Body one_slot_over = exact;
  // Field 4 means 5-bit samples in place of 4-bit ones, twelve bits more in all: 268 against the
  // 256 the frame has.
  one_slot_over.allocation[0][1] = 4;

  // Free-format frames 8 bytes apart at 48 kHz are 8 kbit/s: too short for their allocation.
  std::vector<uint8_t> tiny;
  // A free-format header does not give the frame length, which has to be learned from the distance
  // to the next header. A second frame is therefore needed, and it is decoded with the rate the
  // first one established.
  for (int i = 0; i < 2; ++i) append(tiny, header_frame({.bitrate_index = 0}, 8));
  Layer1Body greedy_forbidden = greedy;
  // Subband 31 is the last field of a mono allocation, so 31 legal fields are read first. The
  // expected error differs from that of the plain greedy frame, which pins the order of the two
  // checks.
  greedy_forbidden.allocation[0][31] = 15;

  // A legal allocation the frame is too short for is a bad frame length; the forbidden value is
  // found while the allocation is read, before the rest of the frame is measured.
  struct Case {
    const char *what;
    std::vector<uint8_t> frames;
    int frame_count;
    int result;        // of the last frame
    aulo_error error;  // of every failed frame
  };
  const Case cases[] = {
      {"mono allocation demanding 744 bytes of a 32-byte frame",
       layer1_frame(small_mono, greedy, 32), 1, -1, AULO_ERROR_FRAME_LENGTH},
      {"stereo frame too short for its own allocation", layer1_frame(small, greedy, 32), 1, -1,
       AULO_ERROR_FRAME_LENGTH},
      {"allocation filling the frame exactly", layer1_frame(small_mono, exact, 32), 1, 0,
       AULO_ERROR_NONE},
      {"allocation needing one slot more than the frame",
       layer1_frame(small_mono, one_slot_over, 32), 1, -1, AULO_ERROR_FRAME_LENGTH},
      {"free-format frames too short for their allocation", tiny, 2, -1, AULO_ERROR_FRAME_LENGTH},
      {"forbidden value in an allocation the frame could not hold either",
       layer1_frame(small_mono, greedy_forbidden, 32), 1, -1, AULO_ERROR_BIT_ALLOCATION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The last frame ends at the inaccessible page, which stands in for the guard bytes the
    // stream is told about: any read at or past the end of the last frame faults.
    const unsigned char *start = guarded.place(c.frames);

    // Each case gets a new stream and frame, so a free-format rate learned in one case cannot
    // carry over to the next.
    aulo_stream stream;
    aulo_stream_init(&stream);
    aulo_stream_buffer(&stream, start, c.frames.size() + AULO_BUFFER_GUARD);
    aulo_frame frame;
    aulo_frame_init(&frame);
    int result = 0;
    for (int i = 0; i < c.frame_count; ++i) {
      // The loop goes on after a failure on purpose: a recoverable error must leave the stream
      // able to move on to the next frame.
      result = aulo_frame_decode(&frame, &stream);
      if (result == -1) {
        EXPECT_EQ(stream.error, c.error) << aulo_stream_errorstr(&stream);
        EXPECT_TRUE(AULO_RECOVERABLE(stream.error));
      }
    }
    EXPECT_EQ(result, c.result);
    // Failed or not, the stream must have stepped over every frame by its length, so next_frame
    // ends exactly at the end of the data.
    EXPECT_EQ(stream.next_frame, start + c.frames.size());
    aulo_frame_finish(&frame);
  }
}

// ---- Conformance ----------------------------------------------------------------------------

TEST(LayerIConformance, EveryFrameOfTheLayerIStreamsDecodes) {
  if (!conformance_available())
    GTEST_SKIP() << "no conformance streams at " << conformance_dir().string();

  for (const ConformanceStream &s : conformance_streams()) {
    if (s.layer != 1) continue;
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> bytes = read_file(conformance_file(s, ".bit"));
    ASSERT_FALSE(bytes.empty()) << "cannot read the stream";
    // The length is taken before the guard bytes are appended, because the checks after the loop
    // compare with the end of the real data.
    const size_t length = bytes.size();
    // The last frame decodes only if AULO_BUFFER_GUARD bytes follow it, so zeros are added and
    // counted in the buffer size.
    append(bytes, std::vector<uint8_t>(AULO_BUFFER_GUARD, 0));
    aulo_stream stream;
    aulo_stream_init(&stream);
    aulo_stream_buffer(&stream, bytes.data(), bytes.size());
    aulo_frame frame;
    aulo_frame_init(&frame);

    size_t frames = 0, shortest = bytes.size();
    while (aulo_frame_decode(&frame, &stream) == 0) {
      ++frames;
      shortest = std::min(shortest, static_cast<size_t>(stream.next_frame - stream.this_frame));
    }
    // The loop ends on any error, so the place of the failure is what shows success: this_frame
    // must stand just past the last real byte.
    EXPECT_EQ(static_cast<size_t>(stream.this_frame - bytes.data()), length)
        << "frame " << frames << " failed: " << aulo_stream_errorstr(&stream);
    EXPECT_EQ(aulo_frame_decode(&frame, &stream), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT) << "only the guard bytes may be left";
    // Frames can differ in length by padding, and dividing by the shortest still counts them while
    // the total excess is below one frame. Ten frames of 416 bytes, three of them 4 bytes longer,
    // make 4172, and 4172 / 416 is 10.
    EXPECT_EQ(frames, length / shortest);
    aulo_frame_finish(&frame);
  }
}

}  // namespace
