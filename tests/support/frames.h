// Builds MPEG audio frames field by field: headers with any field value (reserved ones too) and
// Layer I bodies in stream order, so a test states the bits a decoder will meet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitwriter.h"

namespace aulo_test {

// Header field codes as they appear in the stream.
enum : unsigned { LAYER_FIELD_III = 1, LAYER_FIELD_II = 2, LAYER_FIELD_I = 3 };
enum : unsigned { MODE_FIELD_STEREO = 0, MODE_FIELD_JOINT = 1, MODE_FIELD_DUAL = 2,
                  MODE_FIELD_SINGLE = 3 };
enum : unsigned { RATE_FIELD_44100 = 0, RATE_FIELD_48000 = 1, RATE_FIELD_32000 = 2 };

struct HeaderFields {
  unsigned mpeg25_bit = 1;  // the twelfth sync bit: 0 for MPEG 2.5
  unsigned id = 1;          // 0: lower sampling frequencies
  unsigned layer = LAYER_FIELD_I;
  unsigned protection = 1;  // 0: a CRC word follows the header
  unsigned bitrate_index = 14;
  unsigned samplerate_index = RATE_FIELD_48000;
  unsigned padding = 0;
  unsigned private_bit = 0;
  unsigned mode = MODE_FIELD_STEREO;
  unsigned mode_extension = 0;
  unsigned copyright = 0;
  unsigned original = 0;
  unsigned emphasis = 0;
};

// The 32 header bits.
void put_header(BitWriter &writer, const HeaderFields &header);
// A header alone, padded with zero bytes to `length` bytes (a frame with a silent body). With
// protection the CRC word is that of the header's last 16 bits alone.
std::vector<uint8_t> header_frame(const HeaderFields &header, size_t length);

// A Layer I body. Allocation fields are the raw 4-bit values (15 is forbidden); above the
// joint-stereo bound only channel 0's allocation and samples are written.
struct Layer1Body {
  std::array<std::array<uint8_t, 32>, 2> allocation{};
  std::array<std::array<uint8_t, 32>, 2> scalefactor{};
  std::array<std::array<std::array<uint16_t, 32>, 12>, 2> sample{};  // [ch][slot][sb] codes
  uint32_t ancillary = 0;  // written right after the last sample
  unsigned ancillary_bits = 0;
};

unsigned layer1_channels(const HeaderFields &header);
unsigned layer1_bound(const HeaderFields &header);
// Bits of the Layer I allocation (the bits the CRC protects after the header).
unsigned layer1_allocation_bits(const HeaderFields &header);

// Header, CRC word (correct unless crc_offset is non-zero, which is added to it), body, then
// zero bytes up to `length`; a body longer than `length` is cut off there.
std::vector<uint8_t> layer1_frame(const HeaderFields &header, const Layer1Body &body,
                                  size_t length, uint16_t crc_offset = 0);

// Concatenation helper for streams built from frames and garbage.
void append(std::vector<uint8_t> &stream, const std::vector<uint8_t> &bytes);

}  // namespace aulo_test
