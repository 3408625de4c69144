// Frame header decoding: fields, lengths, sync loss and regain, free format, skips, hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

#include "aulo.h"
#include "fixtures.h"
#include "frames.h"

namespace {

using namespace aulo_test;

// Feeds built byte buffers to the header decoder and checks the decoded fields, the frame's start
// and end, the error, the sync state and the bytes left to skip. Builders produce frames of known
// length, so expected offsets come from adding lengths. A test registers a buffer, may set sync, a
// skip or the end mark, then decodes and inspects the stream and header. The stream keeps its
// position between calls, so tables of failures initialise it again for each case. Later tests use
// a loop that feeds input as a host would and compare whole with chunked input.
std::vector<uint8_t> with_length(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

std::vector<uint8_t> zeros(size_t count) { return std::vector<uint8_t>(count, 0); }

// Garbage that holds no sync word.
std::vector<uint8_t> garbage(size_t count) { return std::vector<uint8_t>(count, 0x55); }

// Positions are reported as offsets from the start of the registered input, so a test can state
// them as plain byte counts. The header is a member because a host reuses one header from frame to
// frame, and stale contents must not leak into the next result.
class HeaderDecode : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    aulo_header_init(&header);
  }

  int decode() { return aulo_header_decode(&header, &stream); }
  std::ptrdiff_t this_frame() const { return at(stream.this_frame); }
  std::ptrdiff_t next_frame() const { return at(stream.next_frame); }
  // Taken from the two pointers, so it does not depend on where the frame lies in the buffer.
  std::ptrdiff_t frame_length() const { return stream.next_frame - stream.this_frame; }

  aulo_header header;
};

// ---- Fields, lengths and durations ----------------------------------------------------------

TEST_F(HeaderDecode, HeadersDecodeToTheirFieldsLengthAndDuration) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    aulo_layer layer;
    aulo_mode mode;
    int mode_extension;
    aulo_emphasis emphasis;
    unsigned long bitrate;
    uint32_t samplerate;
    int flags;  // besides AULO_FLAG_INCOMPLETE
    int private_bits;
    std::ptrdiff_t length;
    unsigned long samples;  // duration = samples / samplerate
  };
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbit/s 44.1 kHz joint stereo", {0xFF, 0xFB, 0x90, 0x64},
       AULO_LAYER_III, AULO_MODE_JOINT_STEREO, 2, AULO_EMPHASIS_NONE, 128000, 44100,
       AULO_FLAG_ORIGINAL, 0, 417, 1152},
      {"the same with padding is one byte longer", {0xFF, 0xFB, 0x92, 0x64}, AULO_LAYER_III,
       AULO_MODE_JOINT_STEREO, 2, AULO_EMPHASIS_NONE, 128000, 44100,
       AULO_FLAG_ORIGINAL | AULO_FLAG_PADDING, 0, 418, 1152},
      {"lower sampling frequencies: half rate, 72-byte slots, 576 samples",
       {0xFF, 0xF3, 0x90, 0x64}, AULO_LAYER_III, AULO_MODE_JOINT_STEREO, 2, AULO_EMPHASIS_NONE,
       80000, 22050, AULO_FLAG_ORIGINAL | AULO_FLAG_LSF, 0, 261, 576},
      {"MPEG 2.5: quarter rate, both version flags", {0xFF, 0xE3, 0x90, 0x64}, AULO_LAYER_III,
       AULO_MODE_JOINT_STEREO, 2, AULO_EMPHASIS_NONE, 80000, 11025,
       AULO_FLAG_ORIGINAL | AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5, 0, 522, 576},
      {"Layer II 384 kbit/s 48 kHz", {0xFF, 0xFD, 0xE4, 0x00}, AULO_LAYER_II, AULO_MODE_STEREO,
       0, AULO_EMPHASIS_NONE, 384000, 48000, 0, 0, 1152, 1152},
      {"Layer II of the lower sampling frequencies keeps 1152 samples",
       {0xFF, 0xF5, 0x84, 0xC0}, AULO_LAYER_II, AULO_MODE_SINGLE_CHANNEL, 0,
       AULO_EMPHASIS_NONE, 64000, 24000, AULO_FLAG_LSF, 0, 384, 1152},
      {"Layer I 32 kbit/s 32 kHz counts 4-byte slots", {0xFF, 0xFF, 0x18, 0x00}, AULO_LAYER_I,
       AULO_MODE_STEREO, 0, AULO_EMPHASIS_NONE, 32000, 32000, 0, 0, 48, 384},
      {"Layer I padding adds a slot", {0xFF, 0xFF, 0x1A, 0x00}, AULO_LAYER_I, AULO_MODE_STEREO,
       0, AULO_EMPHASIS_NONE, 32000, 32000, AULO_FLAG_PADDING, 0, 52, 384},
      {"Layer I of the lower sampling frequencies has its own rates", {0xFF, 0xF7, 0x98, 0x00},
       AULO_LAYER_I, AULO_MODE_STEREO, 0, AULO_EMPHASIS_NONE, 144000, 16000, AULO_FLAG_LSF, 0,
       432, 384},
      {"private, copyright, dual channel and the reserved emphasis are taken as they are",
       {0xFF, 0xFF, 0x19, 0xBE}, AULO_LAYER_I, AULO_MODE_DUAL_CHANNEL, 3,
       AULO_EMPHASIS_RESERVED, 32000, 32000, AULO_FLAG_COPYRIGHT | AULO_FLAG_ORIGINAL,
       AULO_PRIVATE_HEADER, 48, 384},
  };
  // The stream is not initialised again between cases: a successful decode leaves it in sync, and
  // each new buffer begins with a header.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is exactly the frame plus the guard, so a length computed too long would fail
    // with a short buffer.
    use(with_length(c.bytes, static_cast<size_t>(c.length) + AULO_BUFFER_GUARD));
    // Flags and private bits are seeded with leftovers of a previous frame. The decoder has to
    // start both from zero, or a stale stereo flag would be applied to the new frame.
    header.flags = AULO_FLAG_INTENSITY_STEREO | AULO_FLAG_MS_STEREO;  // a layer decoder's bits
    header.private_bits = AULO_PRIVATE_III;
    ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);

    EXPECT_EQ(header.layer, c.layer);
    EXPECT_EQ(header.mode, c.mode);
    EXPECT_EQ(header.mode_extension, c.mode_extension);
    EXPECT_EQ(header.emphasis, c.emphasis);
    EXPECT_EQ(header.bitrate, c.bitrate);
    EXPECT_EQ(header.samplerate, c.samplerate);
    EXPECT_EQ(header.flags, c.flags | AULO_FLAG_INCOMPLETE) << "previous frame's flags kept?";
    EXPECT_EQ(header.private_bits, c.private_bits);
    EXPECT_EQ(this_frame(), 0);
    EXPECT_EQ(frame_length(), c.length);
    EXPECT_EQ(stream.bits.byte, input.data() + 4) << "bits must stand after the header";
    // 8 bits left means that the pointer stands at the start of a byte.
    EXPECT_EQ(stream.bits.left, 8);
    EXPECT_EQ(stream.synced, 1);

    aulo_timer_t expected;
    // The duration is compared in exact timer units, samples over sample rate, such as 1152 /
    // 44100 s, so no floating-point tolerance is needed.
    aulo_timer_set(&expected, 0, c.samples, c.samplerate);
    EXPECT_EQ(aulo_timer_compare(header.duration, expected), 0)
        << "duration " << header.duration.seconds << " s + " << header.duration.fraction;
  }
}

// The second byte, 0xFE, has its lowest bit clear, which announces a CRC word. The running check
// starts at 0xffff and covers header bits 16 to 31, here the bytes 0x84 0x00. The stored word
// 0xABCD is kept beside it for comparison once the protected part of the body has been added.
TEST_F(HeaderDecode, ProtectedHeaderKeepsTheCrcOfItsLastSixteenBitsAndTheCrcWord) {
  use(with_length({0xFF, 0xFE, 0x84, 0x00, 0xAB, 0xCD}, 384 + AULO_BUFFER_GUARD));
  ASSERT_EQ(decode(), 0);
  EXPECT_TRUE(header.flags & AULO_FLAG_PROTECTION);
  EXPECT_EQ(header.crc_check, serial_crc16(input.data(), 16, 16, 0xffff));
  EXPECT_EQ(header.crc_target, 0xABCD);
  EXPECT_EQ(stream.bits.byte, input.data() + 6) << "bits must stand after the CRC word";
  EXPECT_EQ(stream.bits.left, 8);
}

// This is the exact boundary: 425 bytes are accepted and 424 are refused. On refusal next_frame
// stays at the frame's start, so a host that keeps the bytes from there on retains the whole frame
// for the next buffer.
TEST_F(HeaderDecode, FrameIsAcceptedOnlyWithItsWholeLengthPlusGuardBytes) {
  use(with_length({0xFF, 0xFB, 0x90, 0x64}, 417 + 8));
  EXPECT_EQ(decode(), 0) << "417 + 8 bytes are enough";

  aulo_stream_init(&stream);
  use(with_length({0xFF, 0xFB, 0x90, 0x64}, 417 + 7));
  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT);
  EXPECT_EQ(this_frame(), 0);
  EXPECT_EQ(next_frame(), 0) << "the whole frame is still needed";
  EXPECT_EQ(stream.synced, 0);
}

// ---- Failures -------------------------------------------------------------------------------

TEST_F(HeaderDecode, InvalidFieldsFailWithTheFirstBadFieldsCode) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    aulo_error error;
  };
  // The two rows with two bad fields fix the order of the checks: layer before bitrate, and
  // bitrate before sample rate. In the first row the byte 0xEB clears the MPEG 2.5 bit but sets ID
  // to 1. That combination does not count as a sync word, so the error is a loss of sync and not a
  // reserved field.
  const Case cases[] = {
      {"MPEG 2.5 bit with ID 1", {0xFF, 0xEB, 0x90, 0x64}, AULO_ERROR_LOST_SYNC},
      {"layer field 0", {0xFF, 0xF9, 0x90, 0x64}, AULO_ERROR_RESERVED_LAYER},
      {"bitrate_index 15", {0xFF, 0xFB, 0xF0, 0x64}, AULO_ERROR_FORBIDDEN_BITRATE},
      {"sampling_frequency 3", {0xFF, 0xFB, 0x9C, 0x64}, AULO_ERROR_RESERVED_SAMPLERATE},
      {"layer 0 and bitrate 15: the layer is reported", {0xFF, 0xF9, 0xFC, 0x64},
       AULO_ERROR_RESERVED_LAYER},
      {"bitrate 15 and sample rate 3: the bitrate is reported", {0xFF, 0xFB, 0xFC, 0x64},
       AULO_ERROR_FORBIDDEN_BITRATE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_init(&stream);
    // 2000 bytes leave room for a full frame, so a short buffer cannot be the cause of the
    // failure.
    use(with_length(c.bytes, 2000));
    ASSERT_EQ(decode(), -1);
    EXPECT_EQ(stream.error, c.error);
    EXPECT_EQ(this_frame(), 0);
    EXPECT_EQ(next_frame(), 1) << "the search must resume one byte further";
    EXPECT_EQ(stream.synced, 0);
  }
}

TEST_F(HeaderDecode, EachFailureLeavesTheStreamWhereDecodingCanResume) {
  // 13 zeros and 6 bytes make 19. Keeping the last 8 bytes resumes at 11, which still leaves the
  // sync word at 13 in the buffer for when more input arrives.
  std::vector<uint8_t> late_sync = zeros(13);
  append(late_sync, {0xFF, 0xFB, 0x90, 0x64, 0, 0});  // 6 bytes: too close to the end
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool synced;
    unsigned long skip;
    aulo_error error;
    std::ptrdiff_t this_frame, next_frame;
    unsigned long skip_left;
    bool last_buffer = false;  // the host marked the buffer as the end of its input
  };
  // A short buffer means that more input may settle the question, so next_frame marks what must be
  // kept. A loss of sync or a bad field means that the bytes are no frame, so the search moves on
  // by one. A skip of 100 over 40 bytes uses them up and leaves 60. Marking the last buffer turns
  // waiting into a loss of sync, except with fewer than 8 bytes, where nothing is left to search.
  const Case cases[] = {
      {"pending skip longer than the buffer", zeros(40), true, 100, AULO_ERROR_BUFFER_SHORT, 0,
       40, 60},
      {"in sync, fewer than 8 bytes at the frame start", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0},
       true, 0, AULO_ERROR_BUFFER_SHORT, 0, 0, 0},
      {"in sync, no sync word at the frame start", zeros(20), true, 0, AULO_ERROR_LOST_SYNC, 0,
       1, 0},
      {"out of sync, no sync word: the last 8 bytes are kept", zeros(20), false, 0,
       AULO_ERROR_BUFFER_SHORT, 0, 12, 0},
      {"out of sync, a sync word in the last 7 bytes is kept", late_sync, false, 0,
       AULO_ERROR_BUFFER_SHORT, 0, 11, 0},
      {"out of sync, fewer than 8 bytes: nothing moves", zeros(7), false, 0,
       AULO_ERROR_BUFFER_SHORT, 0, 0, 0},
      {"header field invalid", with_length({0xFF, 0xF9, 0x90, 0x64}, 500), true, 0,
       AULO_ERROR_RESERVED_LAYER, 0, 1, 0},
      {"free-format rate not found within the longest frame (2089 bytes)",
       with_length({0xFF, 0xFB, 0x00, 0x64}, 2089 + 8), true, 0, AULO_ERROR_LOST_SYNC, 0, 1, 0},
      {"free format, the buffer ends before the longest frame: more is needed",
       with_length({0xFF, 0xFB, 0x00, 0x64}, 2089 + 7), true, 0, AULO_ERROR_BUFFER_SHORT, 0, 0,
       0},
      {"frame plus guard does not fit", with_length({0xFF, 0xFB, 0x90, 0x64}, 424), true, 0,
       AULO_ERROR_BUFFER_SHORT, 0, 0, 0},
      // The last buffer holds all there is: what needs more is no frame, and the search goes on.
      {"free format, the last buffer ends before the longest frame: no next header",
       with_length({0xFF, 0xFB, 0x00, 0x64}, 2089 + 7), true, 0, AULO_ERROR_LOST_SYNC, 0, 1, 0,
       true},
      {"frame plus guard does not fit the last buffer", with_length({0xFF, 0xFB, 0x90, 0x64}, 424),
       true, 0, AULO_ERROR_LOST_SYNC, 0, 1, 0, true},
      {"in sync, fewer than 8 bytes at the frame start of the last buffer",
       {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0}, true, 0, AULO_ERROR_BUFFER_SHORT, 0, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_init(&stream);
    use(c.bytes);
    // The end mark applies to the registered buffer, so it follows the registration. Sync and skip
    // are then set directly, to put the decoder in the branch that the row describes.
    if (c.last_buffer) aulo_stream_end(&stream);
    stream.synced = c.synced ? 1 : 0;
    aulo_stream_skip(&stream, c.skip);
    ASSERT_EQ(decode(), -1);
    EXPECT_EQ(stream.error, c.error);
    EXPECT_EQ(this_frame(), c.this_frame);
    EXPECT_EQ(next_frame(), c.next_frame);
    EXPECT_EQ(stream.skip_length, c.skip_left);
    EXPECT_EQ(stream.synced, 0);
  }
}

// With no buffer there is no position to report, so both frame pointers stay null and sync is
// dropped.
TEST_F(HeaderDecode, NullBufferIsReportedAndNothingMoves) {
  aulo_stream_buffer(&stream, nullptr, 0);
  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_NULL);
  EXPECT_EQ(stream.this_frame, nullptr);
  EXPECT_EQ(stream.next_frame, nullptr);
  EXPECT_EQ(stream.synced, 0);
}

// ---- Synchronisation ------------------------------------------------------------------------

// Layer I, 32 kbit/s at 32 kHz: 48-byte frames.
HeaderFields small_layer1() {
  return HeaderFields{.bitrate_index = 1, .samplerate_index = RATE_FIELD_32000};
}

// The first frame ends at 48, where the 30 bytes of garbage begin, so the next header is expected
// there and is missing. The search then reaches 48 + 30 = 78 and accepts that frame because
// another header stands at 126. Once back in sync, the frame at 126 is taken without a further
// header behind it.
TEST_F(HeaderDecode, SyncIsLostAtGarbageAndRegainedAtAConfirmedFrame) {
  std::vector<uint8_t> bytes = header_frame(small_layer1(), 48);
  append(bytes, garbage(30));
  for (int i = 0; i < 2; ++i) append(bytes, header_frame(small_layer1(), 48));
  append(bytes, zeros(AULO_BUFFER_GUARD));
  use(bytes);

  ASSERT_EQ(decode(), 0);
  EXPECT_EQ(this_frame(), 0);

  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_LOST_SYNC);
  EXPECT_EQ(this_frame(), 48) << "the garbage starts where the next frame was expected";
  EXPECT_EQ(next_frame(), 49);

  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(this_frame(), 78) << "the search finds the frame after the garbage";
  EXPECT_EQ(stream.synced, 1);

  ASSERT_EQ(decode(), 0);
  EXPECT_EQ(this_frame(), 126);
}

// The frame at 10 ends at 58, where garbage stands instead of a header. The candidate is dropped
// and the search runs to the end, keeping the last 8 of the 78 bytes, so decoding would resume at
// 70.
TEST_F(HeaderDecode, FrameFoundOutOfSyncCountsOnlyWhenTheNextFrameFollows) {
  // A frame after garbage with no frame behind it: searching it finds nothing to confirm it.
  std::vector<uint8_t> bytes = garbage(10);
  append(bytes, header_frame(small_layer1(), 48));
  append(bytes, garbage(20));
  use(bytes);
  stream.synced = 0;
  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT)
      << "an unconfirmed frame must be passed over without an error of its own";
  EXPECT_EQ(next_frame(), static_cast<std::ptrdiff_t>(bytes.size()) - 8);
}

// The frame at 10 ends at 58, and only the guard follows. While more input may come, nothing
// confirms it and the decode fails. With the end marked, the end of the input stands in for the
// next header and the same bytes are accepted.
TEST_F(HeaderDecode, EndOfTheLastBufferConfirmsAFrameThatEndsThere) {
  std::vector<uint8_t> bytes = garbage(10);
  append(bytes, header_frame(small_layer1(), 48));
  append(bytes, zeros(AULO_BUFFER_GUARD));
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last buffer" : "more input may follow");
    aulo_stream_init(&stream);
    use(bytes);
    if (last) aulo_stream_end(&stream);
    stream.synced = 0;
    ASSERT_EQ(decode(), last ? 0 : -1) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(this_frame(), 10);
  }
}

// The false header starts at 3 and claims 48 bytes, so its successor would be at 51, in the middle
// of the real frame that runs from 10 to 58. No header is there, so the search passes on to 10,
// which the header at 58 confirms. The caller sees one successful call.
TEST_F(HeaderDecode, FalseSyncIsRejectedWithoutAnErrorAndTheSearchGoesOn) {
  // A valid-looking header at 3 whose frame would end at 51, inside the real frame at 10.
  std::vector<uint8_t> bytes = garbage(3);
  BitWriter false_header;
  put_header(false_header, small_layer1());
  append(bytes, false_header.data());
  append(bytes, garbage(3));
  for (int i = 0; i < 2; ++i) append(bytes, header_frame(small_layer1(), 48));
  append(bytes, zeros(AULO_BUFFER_GUARD));
  use(bytes);
  stream.synced = 0;

  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(this_frame(), 10);
  EXPECT_EQ(next_frame(), 58);
  EXPECT_EQ(stream.synced, 1);
}

// ---- Free format ----------------------------------------------------------------------------

// A stream of free-format frames (bitrate_index 0) at the given distances, then guard bytes.
std::vector<uint8_t> free_stream(HeaderFields fields, const std::vector<size_t> &distances,
                                 bool first_padded = false) {
  // Index 0 is the free-format code. The header then names no bitrate, and the distance between
  // frames becomes the only clue to their length.
  fields.bitrate_index = 0;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < distances.size(); ++i) {
    // Only the first frame can be padded, so the learner has to take the padding off before it
    // works out the rate.
    fields.padding = (i == 0 && first_padded) ? 1 : 0;
    append(bytes, header_frame(fields, distances[i]));
  }
  append(bytes, zeros(AULO_BUFFER_GUARD));
  return bytes;
}

const HeaderFields LAYER_III_44100{.layer = LAYER_FIELD_III,
                                   .samplerate_index = RATE_FIELD_44100};

TEST_F(HeaderDecode, FreeFormatRateIsLearnedFromTheDistanceToTheNextFrame) {
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t first, rest;  // frame distances; a longer first frame is a padded one
    unsigned long rate;
  };
  const Case cases[] = {
      {"Layer III 44.1 kHz, 626 bytes apart", LAYER_III_44100, 626, 626, 192000},
      {"the same with a padded first frame", LAYER_III_44100, 627, 626, 192000},
      {"Layer II 48 kHz", {.layer = LAYER_FIELD_II, .samplerate_index = RATE_FIELD_48000}, 1200,
       1200, 400000},
      {"Layer III lower sampling frequencies, 72-byte slots",
       {.id = 0, .layer = LAYER_FIELD_III, .samplerate_index = RATE_FIELD_48000}, 300, 300,
       100000},
      // In Layer I one slot is worth more than 1 kbit/s: the rate must land on the slot count.
      {"Layer I 48 kHz", {.samplerate_index = RATE_FIELD_48000}, 400, 400, 400000},
      {"Layer I 48 kHz, a padded first frame is a slot longer",
       {.samplerate_index = RATE_FIELD_48000}, 404, 400, 400000},
      {"Layer I 32 kHz, 143 slots", {.samplerate_index = RATE_FIELD_32000}, 572, 572, 382000},
      {"Layer I 44.1 kHz, 104 slots", {.samplerate_index = RATE_FIELD_44100}, 416, 416, 383000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_init(&stream);
    // Three frames are built: the first is measured against the second, and the other two check
    // that the learned rate keeps giving the right length.
    use(free_stream(c.fields, {c.first, c.rest, c.rest}, c.first != c.rest));
    ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.free_rate, c.rate);
    EXPECT_EQ(header.bitrate, c.rate);
    EXPECT_TRUE(header.flags & AULO_FLAG_FREE_FORMAT);
    EXPECT_EQ(frame_length(), static_cast<std::ptrdiff_t>(c.first))
        << "the learned rate must give back the frame's own length";
    // From here the rate is reused, and the unpadded length must result even when the first frame
    // was padded.
    for (int frame = 1; frame < 3; ++frame) {
      ASSERT_EQ(decode(), 0) << "frame " << frame << ": " << aulo_stream_errorstr(&stream);
      EXPECT_EQ(frame_length(), static_cast<std::ptrdiff_t>(c.rest));
    }
  }
}

TEST_F(HeaderDecode, FreeFormatRateIsLearnedOnceWhileInSyncAndAgainAfterSyncLoss) {
  // The third frame's distance of 700 is a trap: in sync the known rate still gives 626, while
  // learning again from that distance would give 215000 bit/s.
  std::vector<uint8_t> bytes = free_stream(LAYER_III_44100, {626, 626, 700});
  // The guard belongs at the end of the input only. Left in, it would put zeros between the joined
  // streams and shift the expected offsets.
  bytes.resize(bytes.size() - AULO_BUFFER_GUARD);
  append(bytes, garbage(40));
  append(bytes, free_stream(LAYER_III_44100, {522, 522}));  // 160 kbit/s
  use(bytes);
  aulo_stream_end(&stream);  // the second frame at 160 kbit/s chains to the end

  ASSERT_EQ(decode(), 0);
  ASSERT_EQ(decode(), 0);
  ASSERT_EQ(decode(), 0);
  EXPECT_EQ(frame_length(), 626) << "in sync the learned rate is reused, whatever follows";
  EXPECT_EQ(stream.free_rate, 192000u);

  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_LOST_SYNC);
  // A failed call moves the search position on, so calling again makes progress. A short buffer is
  // not recoverable and ends the test here, so the loop cannot spin once the input is used up.
  do {  // the search passes through the rest of the 700-byte frame and the garbage
    if (decode() == 0) break;
    ASSERT_TRUE(AULO_RECOVERABLE(stream.error)) << aulo_stream_errorstr(&stream);
  } while (true);
  // 626 + 626 + 700 + 40 = 1992, where the second stream begins. Its 522-byte distance gives 522 x
  // 44100 / 144 = 159862, rounded up to 160000.
  EXPECT_EQ(this_frame(), 626 + 626 + 700 + 40);
  EXPECT_EQ(stream.free_rate, 160000u) << "after a loss of sync the rate is learned again";
  EXPECT_EQ(frame_length(), 522);
}

// Rates up to twice a layer's highest standard rate are believed (896, 768 and 640 kbit/s), so
// the next header is looked for no farther than the frame length at that rate.
TEST_F(HeaderDecode, FreeFormatRateIsBelievedUpToTheLayersCap) {
  const HeaderFields layer2_44100{.layer = LAYER_FIELD_II, .samplerate_index = RATE_FIELD_44100};
  const HeaderFields layer1_48000{.samplerate_index = RATE_FIELD_48000};
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t distance;
    unsigned long rate;  // 0: rejected
  };
  const Case cases[] = {
      {"Layer III at 640 kbit/s: 144 x 640000 / 44100 = 2089 bytes", LAYER_III_44100, 2089,
       640000},
      {"Layer III one byte longer", LAYER_III_44100, 2090, 0},
      {"Layer II at 700 kbit/s", layer2_44100, 2285, 700000},
      {"Layer II at 768 kbit/s: 2507 bytes", layer2_44100, 2507, 768000},
      {"Layer II one byte longer", layer2_44100, 2508, 0},
      {"Layer I at 896 kbit/s: 4 x 12 x 896000 / 48000 = 896 bytes", layer1_48000, 896, 896000},
      {"Layer I one slot longer", layer1_48000, 900, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_init(&stream);
    use(free_stream(c.fields, {c.distance, c.distance}));
    if (c.rate == 0) {
      ASSERT_EQ(decode(), -1);
      EXPECT_EQ(stream.error, AULO_ERROR_LOST_SYNC);
      EXPECT_EQ(next_frame(), 1);
      // A refused distance must leave no rate behind, or a later free-format frame would take its
      // length from it.
      EXPECT_EQ(stream.free_rate, 0u);
      continue;
    }
    ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(header.bitrate, c.rate);
    EXPECT_EQ(frame_length(), static_cast<std::ptrdiff_t>(c.distance));
  }
}

// The longest frame of all: free-format Layer II at 8000 Hz (MPEG 2.5) and 768 kbit/s, padded,
// 144 x 768000 / 8000 + 1 = 13825 bytes. A buffer of AULO_BUFFER_MAX bytes from the frame on
// always decides it; one byte less may not.
TEST_F(HeaderDecode, LargestBufferDecidesEveryFrame) {
  // With the MPEG 2.5 bit and ID both 0, the rate field for 32000 stands for a quarter of that,
  // 8000 Hz. The lowest sample rate makes the longest frame.
  const HeaderFields longest{.mpeg25_bit = 0, .id = 0, .layer = LAYER_FIELD_II,
                             .samplerate_index = RATE_FIELD_32000};
  std::vector<uint8_t> frames = free_stream(longest, {13825, 13824}, true);
  std::vector<uint8_t> alone = free_stream(longest, {13825}, true);
  struct Case {
    const char *what;
    const std::vector<uint8_t> &bytes;
    size_t size;
    int result;
    aulo_error error;
  };
  // The next header would start at 13825 and needs 8 bytes to be read, so 13833 bytes are enough
  // to decide. With one byte less the decoder has to ask for more. In the last row the same amount
  // of data has no header at its end, and that is an answer too: a loss of sync instead of a wait.
  const Case cases[] = {
      {"the frame and the next header's guard", frames, AULO_BUFFER_MAX, 0, AULO_ERROR_NONE},
      {"a byte short of the next header's guard", frames, AULO_BUFFER_MAX - 1, -1,
       AULO_ERROR_BUFFER_SHORT},
      {"no next header within the longest frame", alone, AULO_BUFFER_MAX, -1,
       AULO_ERROR_LOST_SYNC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_init(&stream);
    // This also cuts: the two-frame stream is longer than the largest buffer and is trimmed to the
    // size under test.
    use(with_length(c.bytes, c.size));
    ASSERT_EQ(decode(), c.result) << aulo_stream_errorstr(&stream);
    if (c.result == 0) {
      EXPECT_EQ(header.bitrate, 768000u);
      EXPECT_EQ(frame_length(), 13825);
    } else {
      EXPECT_EQ(stream.error, c.error);
    }
  }
}

// The learned rate belongs to the layer and sample rate it was learned from: in sync, a
// free-format frame of another kind learns its own instead of taking a length that is not its.
// The second kind's two frames chain to the end of the input, which the host marks.
TEST_F(HeaderDecode, FreeFormatRateIsLearnedAgainForAnotherLayerOrSampleRate) {
  const HeaderFields layer2_48000{.layer = LAYER_FIELD_II, .samplerate_index = RATE_FIELD_48000};
  struct Case {
    const char *what;
    HeaderFields first;
    size_t first_distance;
    HeaderFields then;
    size_t then_distance;
  };
  // In the first row 1500 bytes at 48 kHz mean 500 kbit/s, while 576 bytes at 16 kHz mean 64
  // kbit/s. The last row changes the sample rate within Layer III, so comparing the layer alone
  // would not notice that the rate is stale.
  const Case cases[] = {
      {"Layer II 48 kHz, then 16 kHz", layer2_48000, 1500,
       {.id = 0, .layer = LAYER_FIELD_II, .samplerate_index = RATE_FIELD_32000}, 576},
      {"Layer II 48 kHz, then Layer III 48 kHz", layer2_48000, 1500,
       {.layer = LAYER_FIELD_III, .samplerate_index = RATE_FIELD_48000}, 576},
      {"Layer III 44.1 kHz, then the lower sampling frequencies' 22.05 kHz", LAYER_III_44100,
       626, {.id = 0, .layer = LAYER_FIELD_III, .samplerate_index = RATE_FIELD_44100}, 261},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = free_stream(c.first, {c.first_distance, c.first_distance});
    // Removes the first stream's guard, so the second kind follows directly and the decoder meets
    // it while in sync.
    bytes.resize(bytes.size() - AULO_BUFFER_GUARD);
    append(bytes, free_stream(c.then, {c.then_distance, c.then_distance}));
    aulo_stream_init(&stream);
    use(bytes);
    aulo_stream_end(&stream);
    for (int frame = 0; frame < 4; ++frame) {
      ASSERT_EQ(decode(), 0) << "frame " << frame << ": " << aulo_stream_errorstr(&stream);
      // Frames 0 and 1 are of the first kind, 2 and 3 of the second. Frame 2 is where a rate kept
      // from the first kind would give a wrong length.
      EXPECT_EQ(frame_length(),
                static_cast<std::ptrdiff_t>(frame < 2 ? c.first_distance : c.then_distance))
          << "frame " << frame;
    }
  }
}

// The learner must compare layer and sample rate, not just find a sync word. Taking the header at
// 200 would give a 200-byte frame, and the one at 250 a 250-byte frame. The true successor is at
// 300.
TEST_F(HeaderDecode, FreeFormatIgnoresCandidatesOfAnotherLayerOrSampleRate) {
  std::vector<uint8_t> bytes = header_frame({.layer = LAYER_FIELD_III, .bitrate_index = 0,
                                             .samplerate_index = RATE_FIELD_44100},
                                            300);
  BitWriter other_rate;  // a sync word with 48 kHz at 300: not this stream's next frame
  put_header(other_rate, {.layer = LAYER_FIELD_III, .bitrate_index = 0,
                          .samplerate_index = RATE_FIELD_48000});
  // The false header overwrites filler inside the first frame, so the frame keeps its 300 bytes
  // and the next one stays in place.
  std::copy(other_rate.data().begin(), other_rate.data().end(), bytes.begin() + 200);
  BitWriter other_layer;
  put_header(other_layer, {.layer = LAYER_FIELD_II, .bitrate_index = 0,
                           .samplerate_index = RATE_FIELD_44100});
  std::copy(other_layer.data().begin(), other_layer.data().end(), bytes.begin() + 250);
  append(bytes, free_stream(LAYER_III_44100, {300}));
  use(bytes);

  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(frame_length(), 300);
}

// ---- Skips and buffer hand-over -------------------------------------------------------------

TEST_F(HeaderDecode, PendingSkipCarriesIntoTheNextBuffer) {
  // The skip is longer than the buffer: 40 bytes are used up and 60 stay owed. next_frame stands
  // at the end, so the host has nothing to keep.
  use(garbage(40));
  aulo_stream_skip(&stream, 100);
  ASSERT_EQ(decode(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT);
  EXPECT_EQ(stream.skip_length, 60u);
  EXPECT_EQ(stream.next_frame, stream.buffer_end);

  // The 60 garbage bytes are exactly the rest of the skip. If the count were lost between buffers,
  // the decoder would look for a frame at 0 and fail.
  std::vector<uint8_t> next = garbage(60);
  append(next, header_frame(small_layer1(), 48));
  append(next, zeros(AULO_BUFFER_GUARD));
  use(next);
  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(this_frame(), 60) << "the frame is expected right after the skipped bytes";
  EXPECT_EQ(stream.skip_length, 0u);
}

TEST_F(HeaderDecode, SkipAfterAFailureCountsFromTheFailedData) {
  std::vector<uint8_t> bytes = with_length({0xFF, 0xF9, 0x90, 0x64}, 10);  // reserved layer
  append(bytes, header_frame(small_layer1(), 48));
  append(bytes, zeros(AULO_BUFFER_GUARD));
  use(bytes);
  ASSERT_EQ(decode(), -1);
  ASSERT_EQ(stream.error, AULO_ERROR_RESERVED_LAYER);

  // The failed call left next_frame at 1, but the skip is measured from the failed data at 0. It
  // therefore lands on 10, where the real frame starts, and not on 11.
  aulo_stream_skip(&stream, 10);
  ASSERT_EQ(decode(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(this_frame(), 10);
}

// What one decoded header looked like, with its offset counted in the whole input and not in the
// current buffer. That makes runs with different chunk sizes comparable by a plain vector
// comparison.
struct Seen {
  size_t offset;
  aulo_layer layer;
  unsigned long bitrate;
  uint32_t samplerate;
  int flags;
  size_t length;
  bool operator==(const Seen &) const = default;
};

// Lets a failed comparison print the differing frames in readable form instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Seen &seen) {
  return out << "{offset " << seen.offset << ", layer " << seen.layer << ", " << seen.bitrate
             << " bit/s, " << seen.samplerate << " Hz, flags " << seen.flags << ", length "
             << seen.length << "}";
}

// Decodes every header of `input`, handing it over in chunks of `chunk` bytes the way a host
// does: keep the bytes from next_frame on, append fresh input, register again; guard at the end.
// A host whose buffer holds only `capacity` bytes appends no more than fit; when a full buffer
// still asks for more, decoding has stalled and the headers seen so far are returned.
std::vector<Seen> headers_in_chunks(const std::vector<uint8_t> &input, size_t chunk,
                                    size_t capacity = SIZE_MAX) {
  aulo_stream stream;
  aulo_stream_init(&stream);
  aulo_header header;
  aulo_header_init(&header);
  std::vector<Seen> seen;
  std::vector<uint8_t> buffer;
  size_t base = 0;  // stream offset of buffer[0]
  size_t fed = 0;

  for (bool last = false; !last;) {
    // With no room left, another round could add nothing and the loop would not end, so this is
    // recorded as a failure and the loop stops.
    if (buffer.size() >= capacity) {
      ADD_FAILURE() << "a full buffer of " << capacity << " bytes still asks for more at "
                    << base;
      break;
    }
    // Takes the smallest of the chunk size, the input still unread and the room left in the
    // buffer.
    const size_t count = std::min({chunk, input.size() - fed, capacity - buffer.size()});
    buffer.insert(buffer.end(), input.begin() + fed, input.begin() + fed + count);
    fed += count;
    // The round is the last only when the input is used up and the guard still fits. Otherwise the
    // guard waits until decoding has freed some room.
    last = fed == input.size() && buffer.size() + AULO_BUFFER_GUARD <= capacity;
    if (last) append(buffer, zeros(AULO_BUFFER_GUARD));

    // Inserting may have moved the vector's storage and erasing has shifted its contents, so the
    // stream's old pointers are stale until the buffer is registered again.
    aulo_stream_buffer(&stream, buffer.data(), buffer.size());
    if (last) aulo_stream_end(&stream);
    // Decodes until the buffer is exhausted. A recoverable error costs one failed call and the
    // next call searches on; an unrecoverable one hands control back to the feeding step.
    for (;;) {
      if (aulo_header_decode(&header, &stream) == 0) {
        seen.push_back({base + static_cast<size_t>(stream.this_frame - buffer.data()),
                        header.layer, header.bitrate, header.samplerate, header.flags,
                        static_cast<size_t>(stream.next_frame - stream.this_frame)});
      } else if (!AULO_RECOVERABLE(stream.error)) {
        break;
      }
    }
    EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT);
    // Bytes before next_frame are finished with and can go. The rest, often the start of a frame
    // that is still incomplete, moves to the front, and the base offset grows by the amount
    // removed. With 100 bytes fed and next_frame at 48, 52 bytes stay and the base rises by 48.
    const auto keep_from = static_cast<size_t>(stream.next_frame - buffer.data());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
    base += keep_from;
  }
  return seen;
}

TEST(HeaderHandOver, StreamFedInChunksGivesTheSameFramesAsWhole) {
  std::vector<uint8_t> input;
  // The mix changes layer, sample rate, padding and protection from frame to frame, so a decoder
  // that assumed constant settings while in sync would fail. The lengths below belong to these
  // headers in order: the first is 12 x 448000 / 48000 = 112 slots, or 448 bytes.
  const HeaderFields kinds[] = {
      {.bitrate_index = 14, .samplerate_index = RATE_FIELD_48000},
      {.protection = 0, .bitrate_index = 3, .samplerate_index = RATE_FIELD_44100, .padding = 1},
      {.layer = LAYER_FIELD_II, .bitrate_index = 10, .samplerate_index = RATE_FIELD_32000},
      {.layer = LAYER_FIELD_III, .bitrate_index = 9, .samplerate_index = RATE_FIELD_44100},
      {.layer = LAYER_FIELD_III, .bitrate_index = 9, .samplerate_index = RATE_FIELD_44100,
       .padding = 1},
      {.id = 0, .layer = LAYER_FIELD_III, .bitrate_index = 4},
      {.mpeg25_bit = 0, .id = 0, .layer = LAYER_FIELD_III, .bitrate_index = 2,
       .samplerate_index = RATE_FIELD_32000},
  };
  const size_t lengths[] = {448, 108, 864, 417, 418, 96, 144};
  for (int round = 0; round < 4; ++round) {
    for (size_t k = 0; k < std::size(kinds); ++k) append(input, header_frame(kinds[k], lengths[k]));
    if (round == 1) append(input, garbage(333));  // sync lost and found again mid-stream
  }

  // The run over the whole input is the reference for the chunked ones. Its count is checked
  // first, 4 x 7 = 28, so that two equally incomplete results cannot pass as equal.
  const std::vector<Seen> whole = headers_in_chunks(input, input.size());
  ASSERT_EQ(whole.size(), 4 * std::size(kinds));
  // Chunks of 1 byte split the headers themselves, 7 stays below the 8 bytes needed to examine
  // one, and 4096 spans several frames.
  for (size_t chunk : {1, 7, 100, 4096}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " bytes");
    EXPECT_EQ(headers_in_chunks(input, chunk), whole);
  }
}

// Free format in chunks shorter than a frame: learning the rate needs the next header, so the
// search asks for more input rather than giving the frame up.
TEST(HeaderHandOver, FreeFormatStreamFedInChunksGivesEveryFrame) {
  std::vector<uint8_t> input;
  // Frame 2 is padded and one byte longer, so both lengths have to come from the one learned rate,
  // 192 kbit/s.
  for (int frame = 0; frame < 6; ++frame)
    append(input, header_frame({.layer = LAYER_FIELD_III, .bitrate_index = 0,
                                .samplerate_index = RATE_FIELD_44100, .padding = frame == 2},
                               frame == 2 ? 627 : 626));
  const std::vector<Seen> whole = headers_in_chunks(input, input.size());
  ASSERT_EQ(whole.size(), 6u);
  // All three sizes are shorter than the 626-byte frame, so the next header is not yet in the
  // buffer when the first one is met.
  for (size_t chunk : {1, 256, 512}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " bytes");
    EXPECT_EQ(headers_in_chunks(input, chunk), whole);
  }
}

// Two free-format Layer II frames at 48 kHz, 1500 bytes apart (500 kbit/s), then free-format
// frames at 16 kHz, 576 bytes apart (64 kbit/s). Taken at 500 kbit/s, a 16 kHz frame would
// be 4500 bytes long, more than a host's fixed 4 KiB buffer can ever hold.
TEST(HeaderHandOver, FixedBufferGetsPastAChangeOfFreeFormatSampleRate) {
  std::vector<uint8_t> input;
  for (int frame = 0; frame < 2; ++frame)
    append(input, header_frame({.layer = LAYER_FIELD_II, .bitrate_index = 0,
                                .samplerate_index = RATE_FIELD_48000},
                               1500));
  for (int frame = 0; frame < 5; ++frame)
    append(input, header_frame({.id = 0, .layer = LAYER_FIELD_II, .bitrate_index = 0,
                                .samplerate_index = RATE_FIELD_32000},
                               576));
  // Chunk and capacity are both 4096, so the buffer fills completely. If the 16 kHz frame were
  // given 4500 bytes, it would never fit and the feeding loop would report a stall.
  const std::vector<Seen> seen = headers_in_chunks(input, 4096, 4096);
  ASSERT_EQ(seen.size(), 7u);
  // The first two frames end at 2 x 1500 = 3000. The learned rate there is 576 x 16000 / 144 =
  // 64000.
  EXPECT_EQ(seen[2].offset, 3000u);
  EXPECT_EQ(seen[2].samplerate, 16000u);
  EXPECT_EQ(seen[2].bitrate, 64000u);
  EXPECT_EQ(seen[6].length, 576u);
  EXPECT_EQ(headers_in_chunks(input, input.size()), seen);
}

// ---- False free-format headers --------------------------------------------------------------

const HeaderFields LAYER_III_128{.layer = LAYER_FIELD_III, .bitrate_index = 9,
                                 .samplerate_index = RATE_FIELD_44100};  // 417 bytes
// 72 x 8000 / 8000 gives 72-byte frames, the short ones used below so that many frames lie within
// one long free-format search.
const HeaderFields LAYER_III_8000{.mpeg25_bit = 0, .id = 0, .layer = LAYER_FIELD_III,
                                  .bitrate_index = 1, .samplerate_index = RATE_FIELD_32000};
const HeaderFields LAYER_II_8000_FREE{.mpeg25_bit = 0, .id = 0, .layer = LAYER_FIELD_II,
                                      .bitrate_index = 0, .samplerate_index = RATE_FIELD_32000};

// Bytes put between two frames, where a decoder in sync expects the next header.
struct Planted {
  size_t frame;  // inserted before this frame (counted from 0) of the stream
  std::vector<uint8_t> bytes;
};

// `count` frames of `fields` of `length` bytes with the planted bytes inserted; `offsets` gets
// where the frames begin.
std::vector<uint8_t> stream_with(const HeaderFields &fields, size_t length, size_t count,
                                 const std::vector<Planted> &planted,
                                 std::vector<size_t> *offsets = nullptr) {
  std::vector<uint8_t> bytes;
  for (size_t f = 0; f < count; ++f) {
    for (const Planted &p : planted)
      if (p.frame == f) append(bytes, p.bytes);
    // The offset is noted after the planted bytes, so it names the frame itself. The result then
    // lists exactly the offsets that decoding should find.
    if (offsets) offsets->push_back(bytes.size());
    append(bytes, header_frame(fields, length));
  }
  return bytes;
}

// A false free-format header in sync inside a stream of another layer, version or rate is
// believed only when it chains; at the end of the input its search ends, and the search for
// the frames goes on a byte after it. Every frame of the stream is found, whether the input
// comes whole, in chunks, or in a buffer of AULO_BUFFER_MAX bytes.
TEST(HeaderFalseFreeFormat, FalseHeaderCostsNoFrame) {
  struct Case {
    const char *what;
    HeaderFields fields;
    size_t length, count;
    std::vector<Planted> planted;
    size_t replaced = SIZE_MAX;  // a frame replaced by one holding a false candidate
  };
  // The positions vary how much input is left for the false header's search: plenty, less than the
  // longest frame, or a single frame. A second false candidate gives it something to match, which
  // must not be enough. In the long rows 833 frames of 576 samples at 8000 Hz last 59.976 s.
  const Case cases[] = {
      {"128 kbit/s, far from the end", LAYER_III_128, 417, 40, {{5, false_free_header()}}},
      {"128 kbit/s, within the longest frame of the end", LAYER_III_128, 417, 40,
       {{37, false_free_header()}}},
      {"128 kbit/s, before the last frame", LAYER_III_128, 417, 40, {{39, false_free_header()}}},
      {"128 kbit/s, a false candidate 5 frames on", LAYER_III_128, 417, 40,
       {{5, false_free_header()}}, 9},
      {"60 s at 8 kbit/s, 8000 Hz, a false candidate 80 frames on", LAYER_III_8000, 72, 833,
       {{400, false_free_header()}}, 480},
      {"two false headers", LAYER_III_8000, 72, 833,
       {{100, false_free_header()}, {820, false_free_header()}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> offsets;
    std::vector<uint8_t> input = stream_with(c.fields, c.length, c.count, c.planted, &offsets);
    if (c.replaced != SIZE_MAX) {
      const std::vector<uint8_t> frame = frame_with_false_candidate(c.fields, c.length);
      // The replacement has the same length as the frame it overwrites, so the offsets gathered
      // above still hold.
      std::copy(frame.begin(), frame.end(), input.begin() + offsets[c.replaced]);
    }
    for (const size_t chunk : {input.size(), size_t{1000}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " bytes");
      // The largest buffer is tried as well as an unlimited one, since the search may not depend
      // on more data than a host with that buffer can hold.
      for (const size_t capacity : {SIZE_MAX, size_t{AULO_BUFFER_MAX}}) {
        std::vector<size_t> found;
        for (const Seen &seen : headers_in_chunks(input, chunk, capacity)) {
          // The streams used here are Layer III throughout, so another layer in the results would
          // mean that a false header had been accepted.
          EXPECT_EQ(seen.layer, AULO_LAYER_III) << "at " << seen.offset;
          found.push_back(seen.offset);
        }
        // Comparing the full lists catches both a missed frame and an extra one.
        EXPECT_EQ(found, offsets) << "in a buffer of at most " << capacity << " bytes";
      }
    }
  }
}

// A true change to free format in sync chains, and keeps its frames; one whose two frames do
// not fit a buffer of AULO_BUFFER_MAX bytes cannot be told from a false header.
TEST(HeaderFalseFreeFormat, TrueChangeToFreeFormatChains) {
  struct Case {
    const char *what;
    HeaderFields free;
    size_t free_length, free_count;
    bool found;  // its frames
  };
  // 1728 bytes at 8000 Hz give 1728 x 8000 / 144 = 96000 bit/s. In the second row nothing follows
  // the second frame, so the end of the input has to complete the chain. In the last row two
  // frames take 27648 bytes, about twice the largest buffer, so the free-format frames are
  // expected to be passed over.
  const Case cases[] = {
      {"Layer II at 8000 Hz, 96 kbit/s", LAYER_II_8000_FREE, 1728, 4, true},
      {"Layer II at 8000 Hz, 2 frames chain to the end of the input", LAYER_II_8000_FREE, 1728,
       2, true},
      {"Layer II at 48 kHz", {.layer = LAYER_FIELD_II, .bitrate_index = 0,
                              .samplerate_index = RATE_FIELD_48000}, 1500, 4, true},
      {"Layer II at 8000 Hz, 768 kbit/s: two frames are longer than the largest buffer",
       LAYER_II_8000_FREE, 13824, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> offsets;
    std::vector<uint8_t> input = stream_with(LAYER_III_128, 417, 5, {}, &offsets);
    for (size_t f = 0; f < c.free_count; ++f) {
      // Frames that cannot be confirmed are still added to the input but not to the expected
      // offsets, so the last case expects the five Layer III frames alone.
      if (c.found) offsets.push_back(input.size());
      append(input, header_frame(c.free, c.free_length));
    }
    std::vector<size_t> found;
    // The input is handed over in one piece, so even the last case has its frames in memory. Their
    // rejection comes from the decoder's own limit and not from a lack of data.
    for (const Seen &seen : headers_in_chunks(input, input.size())) {
      found.push_back(seen.offset);
      EXPECT_EQ(seen.length, seen.offset < offsets[5] ? 417 : c.free_length);
    }
    EXPECT_EQ(found, offsets);
  }
}

}  // namespace
