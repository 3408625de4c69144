// Frame decoding: header hand-off, layer failures, ancillary data, muting and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "aulo.h"
#include "fixtures.h"
#include "frames.h"

namespace {

using namespace aulo_test;

// Layer I, 32 kbit/s at 32 kHz: 48-byte frames (384 bits).
const HeaderFields STEREO{.bitrate_index = 1, .samplerate_index = RATE_FIELD_32000};
const HeaderFields MONO{.bitrate_index = 1, .samplerate_index = RATE_FIELD_32000,
                        .mode = MODE_FIELD_SINGLE};
// The protection bit is inverted in the bitstream: 0 means that a 16-bit CRC word follows the
// header.
const HeaderFields PROTECTED_STEREO{.protection = 0, .bitrate_index = 1,
                                    .samplerate_index = RATE_FIELD_32000};
constexpr size_t FRAME_BYTES = 48;

// One subband per channel carries sound, in a different place for each, so swapped channels would
// show. Allocation 1 means 2-bit samples. With scalefactor 3, code 0 decodes to about -2/3 and
// code 2 to about +2/3, so the sign of a sample tells which frame it came from.
Layer1Body loud_body(uint16_t code) {
  Layer1Body body;
  body.allocation[0][0] = body.allocation[1][2] = 1;
  body.scalefactor[0][0] = body.scalefactor[1][2] = 3;
  for (int s = 0; s < 12; ++s) body.sample[0][s][0] = body.sample[1][s][2] = code;
  return body;
}

class FrameDecode : public FrameFixture {
 protected:
  // The frames one after another, then the guard bytes.
  void use(const std::vector<std::vector<uint8_t>> &frames) {
    std::vector<uint8_t> bytes;
    for (const auto &frame_bytes : frames) append(bytes, frame_bytes);
    // The decoder accepts a frame only with the guard bytes behind it, so without this the last
    // frame would be reported as a short buffer.
    append(bytes, std::vector<uint8_t>(AULO_BUFFER_GUARD, 0));
    FrameFixture::use(bytes);
  }

  // Returns 0 on success and -1 on failure, with the reason left in stream.error.
  int decode() { return aulo_frame_decode(&frame, &stream); }
};

// In the mono case 384 - 358 = 26 bits remain. Bit 358 lies 6 bits into byte 44, so the pointer
// stands at byte 44 with 2 bits left, and 2 + 3 x 8 = 26.
TEST_F(FrameDecode, AncillaryDataIsWhatFollowsTheAudioData) {
  Layer1Body exact;  // stereo: 32 + 256 + 2 * 6 + 12 * (3 + 4) = 384 bits, the whole frame
  exact.allocation[0][0] = 2;
  exact.allocation[1][0] = 3;
  Layer1Body short_of_frame;  // mono: 32 + 128 + 3 * 6 + 12 * 15 = 358 bits
  for (int sb = 0; sb < 3; ++sb) short_of_frame.allocation[0][sb] = 4;
  short_of_frame.ancillary = 0x2AAAAAB;
  short_of_frame.ancillary_bits = 26;

  struct Case {
    const char *what;
    HeaderFields fields;
    Layer1Body body;
    uint32_t anc_bit_length;
    std::ptrdiff_t anc_byte;
    uint16_t anc_left;
  };
  const Case cases[] = {
      {"audio data filling the frame leaves none", STEREO, exact, 0, 48, 8},
      {"3 bytes and 2 bits left after the audio data", MONO, short_of_frame, 26, 44, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh stream, so sync state and positions of the previous case
    // cannot carry over.
    aulo_stream_init(&stream);
    use({layer1_frame(c.fields, c.body, FRAME_BYTES)});
    ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.anc_bit_length, c.anc_bit_length);
    EXPECT_EQ(at(stream.anc_bits.byte), c.anc_byte);
    EXPECT_EQ(stream.anc_bits.left, c.anc_left);
    // Reading advances the bit pointer it is given, so the test reads through a copy and leaves
    // the stream's own position alone.
    aulo_bitptr anc = stream.anc_bits;
    EXPECT_EQ(aulo_bit_read(&anc, c.anc_bit_length), c.body.ancillary);
  }
}

// The incomplete flag marks a header whose body is still unread. Frame decoding sees it, goes
// straight to the body and clears it. If the header were decoded again, the first frame would be
// passed over and the sample would be positive.
TEST_F(FrameDecode, HeaderDecodedFirstIsNotDecodedAgain) {
  use({layer1_frame(STEREO, loud_body(0), FRAME_BYTES),
       layer1_frame(STEREO, loud_body(2), FRAME_BYTES)});
  ASSERT_EQ(aulo_header_decode(&frame.header, &stream), 0);
  EXPECT_TRUE(frame.header.flags & AULO_FLAG_INCOMPLETE);

  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(at(stream.this_frame), 0) << "the stream must advance by one frame, not two";
  EXPECT_EQ(at(stream.next_frame), 48);
  EXPECT_FALSE(frame.header.flags & AULO_FLAG_INCOMPLETE);
  EXPECT_EQ(frame.sbsample[0][0][0], -178956971) << "the first frame's body";

  ASSERT_EQ(decode(), 0);
  EXPECT_EQ(at(stream.this_frame), 48);
  EXPECT_EQ(frame.sbsample[0][0][0], 178956970) << "the second frame's body";
}

// Between the two calls the header is the caller's: a layer changed to a value no decoder has
// fails the frame as a reserved layer, and the stream goes on with the next one.
TEST_F(FrameDecode, HeaderWhoseLayerTheCallerChangedFailsAsReserved) {
  for (int layer : {0, 4, -1, 0x7fffffff}) {
    SCOPED_TRACE(layer);
    aulo_stream_init(&stream);
    use({layer1_frame(STEREO, loud_body(0), FRAME_BYTES),
         layer1_frame(STEREO, loud_body(2), FRAME_BYTES)});
    ASSERT_EQ(aulo_header_decode(&frame.header, &stream), 0);
    std::memcpy(&frame.header.layer, &layer, sizeof layer);  // as a C caller may store it
    EXPECT_EQ(decode(), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_RESERVED_LAYER);
    // The flag has to be cleared on failure too. Otherwise the next call would take this header as
    // pending again instead of moving to the second frame.
    EXPECT_FALSE(frame.header.flags & AULO_FLAG_INCOMPLETE);
    ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(frame.sbsample[0][0][0], 178956970) << "the second frame's body";
  }
}

TEST_F(FrameDecode, CrcFailureSkipsTheFrameAndKeepsThePreviousSamples) {
  // The last argument of 1 makes the middle frame's stored CRC disagree with its data. Its body
  // also differs from the first frame's, so samples written despite the failure would show in the
  // comparison.
  use({layer1_frame(PROTECTED_STEREO, loud_body(0), FRAME_BYTES),
       layer1_frame(PROTECTED_STEREO, loud_body(2), FRAME_BYTES, 1),
       layer1_frame(PROTECTED_STEREO, loud_body(2), FRAME_BYTES)});
  ASSERT_EQ(decode(), 0);
  // The later check for 0 means something only if this frame left some ancillary bits.
  ASSERT_NE(stream.anc_bit_length, 0u);
  aulo_fixed_t previous[2][36][32];
  std::memcpy(previous, frame.sbsample, sizeof previous);

  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_CRC);
  EXPECT_EQ(at(stream.this_frame), 48);
  EXPECT_EQ(at(stream.next_frame), 96) << "a recoverable failure skips to the following frame";
  EXPECT_EQ(stream.anc_bit_length, 0u);
  EXPECT_EQ(std::memcmp(previous, frame.sbsample, sizeof previous), 0)
      << "the failed frame must leave the previous frame's samples";

  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(at(stream.this_frame), 96);
}

// The option is set on the stream, and decoding copies it into the frame. With it the mismatching
// CRC is ignored and the samples come through.
TEST_F(FrameDecode, StreamOptionsApplyToEachFrame) {
  use({layer1_frame(PROTECTED_STEREO, loud_body(2), FRAME_BYTES, 1)});
  stream.options = AULO_OPTION_IGNORECRC;
  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(frame.options, AULO_OPTION_IGNORECRC);
  EXPECT_EQ(frame.sbsample[1][0][2], 178956970);
}

// The second frame is expected at byte 48, where the filler has no sync word. The search position
// moves one byte, to 49, and the ancillary length of the good frame must not survive.
TEST_F(FrameDecode, HeaderFailurePassesThroughWithoutAncillaryData) {
  use({layer1_frame(STEREO, loud_body(2), FRAME_BYTES), std::vector<uint8_t>(20, 0x55)});
  ASSERT_EQ(decode(), 0);
  ASSERT_NE(stream.anc_bit_length, 0u);
  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_LOST_SYNC);
  EXPECT_EQ(at(stream.next_frame), 49);
  EXPECT_EQ(stream.anc_bit_length, 0u);
}

// ---- Init, mute, finish ---------------------------------------------------------------------

using Overlap = aulo_fixed_t[2][32][18];

// Comparing bytes is enough for integer arrays, since an integer zero has all its bytes zero.
bool all_zero(const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(FrameRecord, InitGivesSilenceAndNoOverlap) {
  aulo_frame frame;
  // A non-zero fill makes a member that initialisation leaves unset stand out.
  std::memset(&frame, 0x5A, sizeof frame);
  aulo_frame_init(&frame);
  EXPECT_TRUE(all_zero(frame.sbsample, sizeof frame.sbsample));
  EXPECT_EQ(frame.overlap, nullptr);
  EXPECT_EQ(frame.options, 0);
  EXPECT_EQ(frame.header.layer, 0);
  EXPECT_EQ(frame.header.flags, 0);
}

// Muting is tried first with a null overlap pointer and then with a block attached, since the
// overlap exists only for some frames. Non-zero header and option values show that muting leaves
// them alone.
TEST(FrameRecord, MuteSilencesSamplesAndOverlapButNothingElse) {
  aulo_frame frame;
  aulo_frame_init(&frame);
  std::memset(frame.sbsample, 0x5A, sizeof frame.sbsample);
  aulo_frame_mute(&frame);
  EXPECT_TRUE(all_zero(frame.sbsample, sizeof frame.sbsample)) << "without overlap";

  // The frame owns this block from here on, and finishing the frame releases it and clears the
  // pointer.
  frame.overlap = static_cast<Overlap *>(std::malloc(sizeof(Overlap)));
  ASSERT_NE(frame.overlap, nullptr);
  std::memset(frame.overlap, 0x5A, sizeof(Overlap));
  std::memset(frame.sbsample, 0x5A, sizeof frame.sbsample);
  frame.header.bitrate = 128000;
  frame.options = AULO_OPTION_HALFSAMPLERATE;

  aulo_frame_mute(&frame);
  EXPECT_TRUE(all_zero(frame.sbsample, sizeof frame.sbsample));
  EXPECT_TRUE(all_zero(frame.overlap, sizeof(Overlap)));
  EXPECT_EQ(frame.header.bitrate, 128000u);
  EXPECT_EQ(frame.options, AULO_OPTION_HALFSAMPLERATE);

  aulo_frame_finish(&frame);
  EXPECT_EQ(frame.overlap, nullptr);
  aulo_frame_finish(&frame);  // a second finish finds nothing to release
  EXPECT_EQ(frame.overlap, nullptr);
}

}  // namespace
