// Builds MPEG audio frames field by field: headers with any field value (reserved ones too) and
// Layer I and II bodies in stream order, so a test states the bits a decoder will meet.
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

// The Layer II allocation layouts: ISO/IEC 11172-3 Tables 3-B.2a to 3-B.2d and ISO/IEC
// 13818-3 Table B.1, in the order of the decoder's layout indexes.
enum Layer2Layout : unsigned { LAYOUT_A, LAYOUT_B, LAYOUT_C, LAYOUT_D, LAYOUT_LSF };

// A Layer II body. Allocation fields are raw values of the subband's field width; above the
// joint-stereo bound only channel 0's allocation and samples are written. Each allocated
// subband sends the scalefactor indexes its scfsi selects, in order (3, 2, 1 or 2 of them).
// Samples are codes per slot; a grouped class writes a granule's three codes c0, c1, c2 as the
// codeword c0 + n * (c1 + n * c2) cut to its width, so out-of-range codes make any codeword.
struct Layer2Body {
  std::array<std::array<uint8_t, 32>, 2> allocation{};
  std::array<std::array<uint8_t, 32>, 2> scfsi{};
  std::array<std::array<std::array<uint8_t, 3>, 32>, 2> scalefactor{};  // [ch][sb][index]
  std::array<std::array<std::array<uint16_t, 32>, 36>, 2> sample{};    // [ch][slot][sb] codes
  uint32_t ancillary = 0;  // written right after the last sample
  unsigned ancillary_bits = 0;
};

unsigned layer2_sblimit(Layer2Layout layout);
// The joint-stereo bound cut to the layout's sblimit (sblimit when not joint stereo).
unsigned layer2_bound(const HeaderFields &header, Layer2Layout layout);
// Steps of the quantisation class that an allocation value selects in a subband.
unsigned layer2_steps(Layer2Layout layout, unsigned subband, unsigned allocation);
// Bits the CRC protects after the header: the allocation and scfsi fields.
unsigned layer2_protected_bits(const HeaderFields &header, Layer2Layout layout,
                               const Layer2Body &body);
// Bits of the whole body (ancillary data excluded).
unsigned layer2_body_bits(const HeaderFields &header, Layer2Layout layout, const Layer2Body &body);

// As layer1_frame, for a Layer II body in the given layout.
std::vector<uint8_t> layer2_frame(const HeaderFields &header, Layer2Layout layout,
                                  const Layer2Body &body, size_t length, uint16_t crc_offset = 0);

// Header, CRC word over the first `protected_bits` of `body` when the header asks for one
// (correct unless crc_offset is non-zero, which is added to it), the body, then zero bytes up to
// `length`: the frame assembly every layer's writer shares.
std::vector<uint8_t> assemble_frame(const HeaderFields &header, const BitWriter &body,
                                    unsigned protected_bits, size_t length,
                                    uint16_t crc_offset = 0);

// Concatenation helper for streams built from frames and garbage.
void append(std::vector<uint8_t> &stream, const std::vector<uint8_t> &bytes);

// Four bytes (FF E5 08 00) that read as a free-format header of MPEG 2.5 Layer II at 8000 Hz,
// whose frame may be the longest of all (13825 bytes): a false header in damaged input.
std::vector<uint8_t> false_free_header();
// A header_frame with a sync word of the false header's kind in the middle of its body: a
// candidate for that header's next frame, which does not chain.
std::vector<uint8_t> frame_with_false_candidate(const HeaderFields &header, size_t length);

}  // namespace aulo_test
