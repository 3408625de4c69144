// Layer III frames: the main-data reservoir, side-information checks, CRC, the granule pipeline
// and corrupt frames that claim more than they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "internal.h"
#include "layer3_writer.h"

namespace {

using namespace aulo;
using namespace aulo_test;

// MPEG-1 Layer III, 48 kHz, 128 kbit/s, single channel: 384-byte frames, 17 bytes of side
// information, so 363 bytes of body.
const HeaderFields MONO{.layer = LAYER_FIELD_III, .bitrate_index = 9,
                        .samplerate_index = RATE_FIELD_48000, .mode = MODE_FIELD_SINGLE};
constexpr size_t FRAME = 384;
constexpr size_t BODY = FRAME - 4 - 17;

SideInfo silent(unsigned main_data_begin) {
  SideInfo side;
  side.main_data_begin = main_data_begin;
  return side;
}

// A body of distinct bytes, so that what the reservoir keeps can be recognised.
std::vector<uint8_t> numbered_body(uint8_t seed) {
  std::vector<uint8_t> body(BODY);
  for (size_t i = 0; i < BODY; ++i) body[i] = static_cast<uint8_t>(seed + i);
  return body;
}

class LayerIIIFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    aulo_stream_init(&stream);
    aulo_frame_init(&frame);
  }
  void TearDown() override {
    aulo_frame_finish(&frame);
    aulo_stream_finish(&stream);
  }

  // Registers the frames in a heap block of exactly their size plus the guard bytes, so the
  // sanitizer build catches any read beyond it.
  void load(const std::vector<std::vector<uint8_t>> &frames) {
    size_t size = AULO_BUFFER_GUARD;
    for (const auto &f : frames) size += f.size();
    input = std::make_unique<uint8_t[]>(size);
    uint8_t *p = input.get();
    for (const auto &f : frames) p = std::copy(f.begin(), f.end(), p);
    aulo_stream_buffer(&stream, input.get(), size);
  }
  int next() { return aulo_frame_decode(&frame, &stream); }
  const uint8_t *frame_start(size_t n) const { return input.get() + n * FRAME; }

  aulo_stream stream;
  aulo_frame frame;
  std::unique_ptr<uint8_t[]> input;
};

TEST_F(LayerIIIFrames, FirstFrameReachingBackIsLostButFeedsTheNext) {
  const std::vector<uint8_t> first_body = numbered_body(1);
  load({layer3_frame(MONO, silent(100), first_body, FRAME),
        layer3_frame(MONO, silent(50), numbered_body(7), FRAME),
        layer3_frame(MONO, silent(0), {}, FRAME)});

  EXPECT_EQ(next(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_MAIN_DATA_BEGIN);
  ASSERT_EQ(stream.main_data_length, 50u) << "the next frame's main_data_begin";
  EXPECT_EQ(std::memcmp(stream.main_data, first_body.data() + BODY - 50, 50), 0);
  EXPECT_EQ(stream.next_frame, frame_start(1)) << "the lost frame is skipped";

  EXPECT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(stream.anc_bits.byte, stream.main_data) << "main data from the reservoir's start";
  EXPECT_EQ(stream.anc_bit_length, 8u * (50 + BODY)) << "silent: all main data is ancillary";
  EXPECT_EQ(stream.main_data_length, 0u);
}

TEST_F(LayerIIIFrames, MainDataInPlaceLeavesTheReservoirEmpty) {
  load({layer3_frame(MONO, silent(0), {}, FRAME), layer3_frame(MONO, silent(0), {}, FRAME)});
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.main_data_length, 0u);
    EXPECT_EQ(stream.anc_bits.byte, frame_start(n) + 4 + 17) << "read in place";
    EXPECT_EQ(stream.anc_bit_length, 8 * BODY);
  }
  EXPECT_NE(stream.main_data, nullptr) << "allocated by the first frame";
  EXPECT_NE(frame.overlap, nullptr);
}

TEST_F(LayerIIIFrames, NextMainDataBeginDecidesWhatIsKept) {
  struct Case {
    const char *what;
    std::vector<uint8_t> following;  // what lies after the frame
    uint32_t kept;
  };
  const Case cases[] = {
      {"a Layer III frame reaching back 200 bytes", layer3_frame(MONO, silent(200), {}, FRAME),
       200},
      {"a Layer I frame", header_frame(HeaderFields{.bitrate_index = 14}, 448), 0},
      {"no header", std::vector<uint8_t>(FRAME, 0x55), 0},
      {"a main_data_begin beyond this frame and the reservoir",
       layer3_frame(MONO, silent(BODY + 1), {}, FRAME), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_finish(&stream);
    aulo_stream_init(&stream);
    load({layer3_frame(MONO, silent(0), numbered_body(3), FRAME), c.following});
    EXPECT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.main_data_length, c.kept);
    EXPECT_EQ(stream.anc_bit_length, 8 * (BODY - c.kept));
  }
}

TEST_F(LayerIIIFrames, InvalidSideInformationStillPassesItsBytesOn) {
  SideInfo bad = silent(0);
  bad.gr[1][0].big_values = 289;
  load({layer3_frame(MONO, bad, numbered_body(9), FRAME), layer3_frame(MONO, silent(30), {}, FRAME)});
  EXPECT_EQ(next(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_BIG_VALUES);
  EXPECT_EQ(stream.main_data_length, 30u);
  EXPECT_EQ(next(), 0) << "the following frame finds its main data";
}

TEST_F(LayerIIIFrames, FrameShorterThanItsSideInformationEmptiesTheReservoir) {
  load({layer3_frame(MONO, silent(0), {}, FRAME), layer3_frame(MONO, silent(0), {}, FRAME)});
  for (const ptrdiff_t length : {17, 16}) {
    SCOPED_TRACE(length);
    aulo_stream_buffer(&stream, input.get(), 2 * FRAME + AULO_BUFFER_GUARD);
    ASSERT_EQ(aulo_header_decode(&frame.header, &stream), 0);
    stream.main_data_length = 5;  // as if bytes were kept from an earlier frame
    stream.next_frame = aulo_bit_nextbyte(&stream.bits) + length;
    const int result = aulo_layer_III(&stream, &frame);
    if (length == 17) {
      EXPECT_NE(stream.error, AULO_ERROR_FRAME_LENGTH) << "exactly the side information";
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(stream.error, AULO_ERROR_FRAME_LENGTH);
      EXPECT_EQ(stream.main_data_length, 0u);
    }
  }
}

TEST_F(LayerIIIFrames, CrcCoversTheSideInformation) {
  HeaderFields protected_mono = MONO;
  protected_mono.protection = 0;
  SideInfo side = silent(0);
  side.private_bits = 0x15;
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignoring CRC" : "checking CRC");
    aulo_stream_finish(&stream);
    aulo_stream_init(&stream);
    stream.options = ignore ? AULO_OPTION_IGNORECRC : 0;
    load({layer3_frame(protected_mono, side, {}, FRAME),
          layer3_frame(protected_mono, side, {}, FRAME, 1)});
    EXPECT_EQ(next(), 0) << "a correct CRC";
    EXPECT_EQ(frame.header.crc_check, frame.header.crc_target);

    EXPECT_EQ(next(), ignore ? 0 : -1);
    EXPECT_NE(frame.header.crc_check, frame.header.crc_target) << "the computed value is kept";
    if (!ignore) {
      EXPECT_EQ(stream.error, AULO_ERROR_CRC);
    }
    EXPECT_EQ(frame.header.flags & AULO_FLAG_III_PRIVATE_COUNT, 5) << "side information read";
    EXPECT_EQ(frame.header.private_bits & AULO_PRIVATE_III, 0x15);
  }
}

TEST_F(LayerIIIFrames, AnImpulseRunsThroughTheGranulePipeline) {
  SideInfo side = silent(0);
  ChannelSide &line0 = side.gr[0][0];
  line0.part2_3_length = 3;
  line0.big_values = 1;
  line0.table_select[0] = 1;  // (1, 0) is 01, then the sign of x
  BitWriter main_data;
  main_data.put(0b01, 2).put(0, 1);
  std::vector<uint8_t> body = main_data.data();
  load({layer3_frame(MONO, side, body, FRAME), layer3_frame(MONO, silent(0), {}, FRAME)});

  ASSERT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(stream.anc_bit_length, 8 * BODY - 3);
  aulo_fixed_t X[18] = {AULO_F_ONE}, z[36];
  III_imdct_l(X, z, 0);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(frame.sbsample[0][i][0], z[i]) << "granule 0, slot " << i;
    EXPECT_EQ(frame.sbsample[0][18 + i][0], z[18 + i]) << "granule 1 adds the overlap";
    for (int sb = 1; sb < 32; ++sb) ASSERT_EQ(frame.sbsample[0][i][sb], 0) << sb;
  }

  ASSERT_EQ(next(), 0);
  for (int slot = 0; slot < 36; ++slot) ASSERT_EQ(frame.sbsample[0][slot][0], 0) << slot;
}

// Lines 0 and 1 at full scale in both granules (escape values at their largest): each IMDCT
// stays within the range, but granule 1's overlap-add leaves it, and saturates there instead of
// wrapping around to the other sign.
TEST_F(LayerIIIFrames, FullScaleGranulesSaturateInTheOverlapAdd) {
  SideInfo side = silent(0);
  BitWriter main_data;
  for (auto &granule : side.gr) {
    granule[0] = {.part2_3_length = 4 + 2 * (13 + 1), .big_values = 1, .table_select = {31}};
    main_data.put(0b0011, 4);  // (15, 15) in the code set of table 24, linbits 13
    for (int line = 0; line < 2; ++line) main_data.put(0x1FFF, 13).put(0, 1);  // 8206, positive
  }
  load({layer3_frame(MONO, side, main_data.data(), FRAME),
        layer3_frame(MONO, silent(0), {}, FRAME)});
  ASSERT_EQ(next(), 0) << aulo_stream_errorstr(&stream);

  aulo_fixed_t X[18] = {AULO_F_MAX, AULO_F_MAX}, z[36];
  III_imdct_l(X, z, 0);
  unsigned saturated = 0;
  for (int i = 0; i < 18; ++i) {
    const int64_t sum = int64_t{z[i]} + z[18 + i];
    saturated += sum > AULO_F_MAX || sum < AULO_F_MIN;
    EXPECT_EQ(frame.sbsample[0][i][0], z[i]) << "granule 0, slot " << i;
    EXPECT_EQ(frame.sbsample[0][18 + i][0], std::clamp<int64_t>(sum, -AULO_F_MAX, AULO_F_MAX))
        << "granule 1, slot " << i;
  }
  EXPECT_GT(saturated, 0u) << "the fixture reaches the saturation";
}

TEST_F(LayerIIIFrames, LsfSingleChannelFillsOneGranule) {
  // MPEG-2 lower sampling frequencies (48 kHz field halved), 24 kHz, 64 kbit/s: 192-byte frames, 9 bytes of side
  // information.
  const HeaderFields lsf{.id = 0, .layer = LAYER_FIELD_III, .bitrate_index = 8,
                         .samplerate_index = RATE_FIELD_48000, .mode = MODE_FIELD_SINGLE};
  SideInfo side = silent(0);
  side.gr[0][0].part2_3_length = 3;
  side.gr[0][0].big_values = 1;
  side.gr[0][0].table_select[0] = 1;
  BitWriter main_data;
  main_data.put(0b01, 2).put(1, 1);
  load({layer3_frame(lsf, side, main_data.data(), 192), layer3_frame(lsf, silent(0), {}, 192)});
  for (auto &slot : frame.sbsample[0]) std::fill(std::begin(slot), std::end(slot), 0x1234);

  ASSERT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(stream.anc_bit_length, 8u * (192 - 4 - 9) - 3);
  EXPECT_LT(frame.sbsample[0][4][0], 0) << "a negative line";
  for (int slot = 18; slot < 36; ++slot) ASSERT_EQ(frame.sbsample[0][slot][0], 0x1234) << slot;
}

// The sums of part2_3_length may claim more than the frame's main data; the frame is refused
// before its main data is read, whether it lies in place at the end of the caller's buffer or
// in the reservoir.
TEST_F(LayerIIIFrames, SideInformationClaimingMoreThanTheMainDataIsRefused) {
  for (const unsigned begin : {0u, 40u}) {
    SCOPED_TRACE(begin ? "main data in the reservoir" : "main data in place");
    aulo_stream_finish(&stream);
    aulo_stream_init(&stream);
    SideInfo greedy = silent(begin);
    for (auto &granule : greedy.gr) granule[0] = {.part2_3_length = 4095, .big_values = 288,
                                                  .table_select = {24, 24, 24}};
    std::vector<uint8_t> body(BODY, 0xFF);
    load({layer3_frame(MONO, silent(0), {}, FRAME), layer3_frame(MONO, greedy, body, FRAME)});
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_PART2_3_LENGTH);
  }

  // Exactly the bits the frame's main data holds are accepted, one more is refused.
  SideInfo fits = silent(0);
  for (auto &granule : fits.gr) granule[0] = {.part2_3_length = 8 * BODY / 2};
  load({layer3_frame(MONO, fits, {}, FRAME)});
  EXPECT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(stream.anc_bit_length, 0u);

  fits.gr[1][0].part2_3_length += 1;
  load({layer3_frame(MONO, fits, {}, FRAME)});
  EXPECT_EQ(next(), -1);
  EXPECT_EQ(stream.error, AULO_ERROR_PART2_3_LENGTH) << "one bit more than the frame holds";
}

// Main data in place may run on into the bytes that the following frame's main_data_begin
// claims, as when two streams are spliced: up to the end of the body it is read and decoded,
// one bit more is refused. What the following frame claims is still kept for it.
TEST_F(LayerIIIFrames, MainDataInPlaceMayRunIntoWhatTheNextFrameClaims) {
  struct Case {
    const char *what;
    unsigned data_bits;
    int result;
  };
  const Case cases[] = {
      {"into the claimed bytes", 8 * (BODY - 50), 0},
      {"to the end of the body", 8 * BODY, 0},
      {"one bit beyond the body", 8 * BODY + 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aulo_stream_finish(&stream);
    aulo_stream_init(&stream);
    SideInfo spliced = silent(0);
    spliced.gr[0][0].part2_3_length = c.data_bits / 2;
    spliced.gr[1][0].part2_3_length = c.data_bits - c.data_bits / 2;
    load({layer3_frame(MONO, spliced, std::vector<uint8_t>(BODY, 0xFF), FRAME),
          layer3_frame(MONO, silent(100), {}, FRAME)});
    EXPECT_EQ(next(), c.result) << aulo_stream_errorstr(&stream);
    if (c.result != 0) {
      EXPECT_EQ(stream.error, AULO_ERROR_PART2_3_LENGTH);
    } else {
      EXPECT_EQ(stream.anc_bit_length, 0u) << "no ancillary data within the frame's share";
    }
    EXPECT_EQ(stream.main_data_length, 100u) << "the following frame's bytes are kept";
    EXPECT_EQ(next(), 0) << "the following frame finds its main data";
  }
}

// Free format allows bodies longer than the reservoir: the audio data is kept whole, the
// ancillary data only as far as it fits, and nothing is written beyond the reservoir.
TEST_F(LayerIIIFrames, FreeFormatBodyLongerThanTheReservoirKeepsItsAudioData) {
  // 32 kHz at 640 kbit/s: frames 2880 bytes apart, 2859 bytes of body.
  const HeaderFields free{.layer = LAYER_FIELD_III, .bitrate_index = 0,
                          .samplerate_index = RATE_FIELD_32000, .mode = MODE_FIELD_SINGLE};
  constexpr size_t LONG_FRAME = 2880, LONG_BODY = LONG_FRAME - 4 - 17;
  static_assert(400 + LONG_BODY > AULO_BUFFER_MDLEN - AULO_BUFFER_GUARD);
  SideInfo audio = silent(400);
  audio.gr[1][0].part2_3_length = 3;
  audio.gr[1][0].big_values = 1;
  audio.gr[1][0].table_select[0] = 1;
  // Granule 0: 4000 bits of which table 0 reads nothing, so its spectrum is silent. Main data:
  // 400 bytes kept from the first frame, then this body, where granule 1's pair (1, 0) follows.
  audio.gr[0][0] = {.part2_3_length = 4000, .big_values = 288};
  BitWriter body;
  for (unsigned bit = 0; bit < 4000 - 8 * 400; ++bit) body.put(1, 1);
  body.put(0b01, 2).put(0, 1);
  load({layer3_frame(free, silent(0), {}, LONG_FRAME),
        layer3_frame(free, audio, body.data(), LONG_FRAME),
        layer3_frame(free, silent(0), {}, LONG_FRAME)});

  ASSERT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_EQ(frame.header.bitrate, 640000u);
  EXPECT_EQ(stream.main_data_length, 400u);

  ASSERT_EQ(next(), 0) << aulo_stream_errorstr(&stream);
  EXPECT_GT(frame.sbsample[0][18][0], 0) << "granule 1's line decoded";
  EXPECT_EQ(stream.anc_bit_length, 8u * (AULO_BUFFER_MDLEN - AULO_BUFFER_GUARD) - 4003)
      << "ancillary data kept up to the reservoir's capacity";
  EXPECT_EQ(stream.main_data_length, 0u);
  EXPECT_EQ(next(), 0);
}

}  // namespace
