// Fixtures for tests that hand bytes to a stream: the stream and the bytes it reads, a frame
// record besides, and for the layer decoders the steps of decoding one frame body.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aulo.h"

namespace aulo_test {

// A stream reading `input`, which the fixture keeps.
class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override { aulo_stream_init(&stream); }

  // Registers the bytes as they are: no guard bytes are added.
  void use(const std::vector<uint8_t> &bytes) {
    input = bytes;
    aulo_stream_buffer(&stream, input.data(), input.size());
  }

  // Offset of a stream pointer in `input`.
  std::ptrdiff_t at(const unsigned char *p) const { return p - input.data(); }

  aulo_stream stream;
  std::vector<uint8_t> input;
};

// A stream and the frame record it decodes into.
class FrameFixture : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    aulo_frame_init(&frame);
  }
  void TearDown() override { aulo_frame_finish(&frame); }

  aulo_frame frame;
};

using LayerDecoder = int (*)(aulo_stream *stream, aulo_frame *frame);

// One frame at a time through its header and then the layer decoder `decode_body`.
template <LayerDecoder decode_body>
class LayerFixture : public FrameFixture {
 protected:
  // Registers the frames (plus guard bytes) with a fresh stream and decodes the first header.
  void load(const std::vector<uint8_t> &bytes) {
    aulo_stream_init(&stream);
    std::vector<uint8_t> guarded = bytes;
    guarded.resize(bytes.size() + AULO_BUFFER_GUARD, 0);
    use(guarded);
    ASSERT_EQ(aulo_header_decode(&frame.header, &stream), 0) << aulo_stream_errorstr(&stream);
  }

  // The first frame's header and body; -2 when its header did not decode.
  int decode(const std::vector<uint8_t> &bytes) {
    load(bytes);
    if (HasFatalFailure()) return -2;
    return decode_body(&stream, &frame);
  }

  // Bits read from the start of the frame up to the stream's position.
  uint32_t bits_read() const {
    aulo_bitptr start;
    aulo_bit_init(&start, input.data());
    return aulo_bit_length(&start, &stream.bits);
  }

  void fill_samples(aulo_fixed_t value) {
    for (auto &channel : frame.sbsample)
      for (auto &slot : channel)
        for (auto &sample : slot) sample = value;
  }

  // The CRC of the protected frame `good` covers exactly the `protected_bits` after the header
  // and its CRC word: the frame decodes, flipping the last of them (`last`) fails it, flipping
  // the bit after them (`next`) does not.
  void expect_crc_covers(const std::vector<uint8_t> &good, unsigned protected_bits,
                         const char *last, const char *next) {
    constexpr size_t first_body_bit = 48;
    ASSERT_EQ(decode(good), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(frame.header.crc_check, frame.header.crc_target);

    const auto flipped = [&](size_t bit) {
      std::vector<uint8_t> bytes = good;
      bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      return bytes;
    };
    EXPECT_EQ(decode(flipped(first_body_bit + protected_bits - 1)), -1)
        << last << " must be protected";
    EXPECT_EQ(stream.error, AULO_ERROR_CRC);
    EXPECT_EQ(decode(flipped(first_body_bit + protected_bits)), 0)
        << next << " must not be protected";
  }
};

}  // namespace aulo_test
