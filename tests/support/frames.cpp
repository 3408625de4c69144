#include "frames.h"

#include <algorithm>

namespace aulo_test {

// The widths add up to 32 bits, so whatever follows starts on a byte boundary.
void put_header(BitWriter &writer, const HeaderFields &header) {
  writer.put(0x7ff, 11)
      .put(header.mpeg25_bit, 1)
      .put(header.id, 1)
      .put(header.layer, 2)
      .put(header.protection, 1)
      .put(header.bitrate_index, 4)
      .put(header.samplerate_index, 2)
      .put(header.padding, 1)
      .put(header.private_bit, 1)
      .put(header.mode, 2)
      .put(header.mode_extension, 2)
      .put(header.copyright, 1)
      .put(header.original, 1)
      .put(header.emphasis, 2);
}

namespace {

// The CRC is computed over the start of the body, so protected_bits must not exceed the bits
// written there. It is added only when the protection bit is 0.
std::vector<uint8_t> assemble(const HeaderFields &header, const BitWriter &body,
                              unsigned protected_bits, size_t length, uint16_t crc_offset) {
  BitWriter frame;
  put_header(frame, header);
  if (header.protection == 0) {
    // The CRC starts with the second half of the header, bits 16 to 31, and its result seeds the
    // run over the protected body bits. The sync word and the fields beside it are left out.
    const uint16_t header_crc = serial_crc16(frame.data().data(), 16, 16, 0xffff);
    const uint16_t crc = serial_crc16(body.data().data(), 0, protected_bits, header_crc);
    // A nonzero offset makes the stored CRC wrong on purpose; the cast wraps the sum to 16 bits.
    frame.put(static_cast<uint16_t>(crc + crc_offset), 16);
  }
  frame.bytes(body.data());
  std::vector<uint8_t> bytes = frame.data();
  // Pads with zero bytes, but also cuts the frame when length is shorter than what was written.
  bytes.resize(length, 0);
  return bytes;
}

}  // namespace

std::vector<uint8_t> header_frame(const HeaderFields &header, size_t length) {
  return assemble(header, BitWriter{}, 0, length, 0);
}

unsigned layer1_channels(const HeaderFields &header) {
  return header.mode == MODE_FIELD_SINGLE ? 1 : 2;
}

// First subband whose allocation and samples both channels share. In joint mode extensions 0 to 3
// give 4, 8, 12 and 16; otherwise 32 means that nothing is shared.
unsigned layer1_bound(const HeaderFields &header) {
  return header.mode == MODE_FIELD_JOINT ? 4 * (header.mode_extension + 1) : 32;
}

// Each allocation field has 4 bits, and the second channel adds fields only below the bound: 128
// bits for one channel, 256 for plain stereo, 144 for joint stereo with bound 4.
unsigned layer1_allocation_bits(const HeaderFields &header) {
  return 4 * (32 + (layer1_channels(header) - 1) * layer1_bound(header));
}

std::vector<uint8_t> layer1_frame(const HeaderFields &header, const Layer1Body &body,
                                  size_t length, uint16_t crc_offset) {
  const unsigned nch = layer1_channels(header);
  const unsigned bound = layer1_bound(header);
  const auto coded_channels = [&](unsigned sb) { return sb < bound ? nch : 1u; };
  // Sample width for an allocation field: 1 to 14 give 2 to 15 bits. Fields 0 and 15 give none, so
  // such a subband gets neither scalefactor nor samples.
  const auto width = [](unsigned field) { return field == 0 || field == 15 ? 0u : field + 1; };

  BitWriter w;
  for (unsigned sb = 0; sb < 32; ++sb)
    for (unsigned ch = 0; ch < coded_channels(sb); ++ch) w.put(body.allocation[ch][sb], 4);
  // From the bound on, each channel still has its own scalefactor, though whether it is sent
  // depends on channel 0's allocation, the only one written there.
  for (unsigned sb = 0; sb < 32; ++sb)
    for (unsigned ch = 0; ch < nch; ++ch)
      if (width(body.allocation[sb < bound ? ch : 0][sb])) w.put(body.scalefactor[ch][sb], 6);
  for (unsigned s = 0; s < 12; ++s)
    for (unsigned sb = 0; sb < 32; ++sb)
      for (unsigned ch = 0; ch < coded_channels(sb); ++ch)
        if (const unsigned nb = width(body.allocation[ch][sb])) w.put(body.sample[ch][s][sb], nb);
  w.put(body.ancillary, body.ancillary_bits).align();
  return assemble(header, w, layer1_allocation_bits(header), length, crc_offset);
}

namespace {

// A run of subbands sharing one allocation field width: the steps of the class that each
// allocation value 1, 2, ... selects (the field is as wide as their count needs).
struct Layer2Run {
  unsigned subbands;
  std::vector<unsigned> steps;
};

const std::vector<unsigned> STEPS_FINE = {3,   7,    15,   31,   63,   127,   255,  511,
                                          1023, 2047, 4095, 8191, 16383, 32767, 65535};
const std::vector<unsigned> STEPS_MIDDLE = {3,   5,   7,    9,    15,   31,   63,  127,
                                            255, 511, 1023, 2047, 4095, 8191, 65535};
const std::vector<unsigned> STEPS_COARSE = {3, 5, 7, 9, 15, 31, 65535};
const std::vector<unsigned> STEPS_TOP = {3, 5, 65535};
const std::vector<unsigned> STEPS_LOW_RATE = {3,   5,   9,    15,   31,   63,   127,  255,
                                              511, 1023, 2047, 4095, 8191, 16383, 32767};
const std::vector<unsigned> STEPS_LOW_RATE_HIGH = {3, 5, 9, 15, 31, 63, 127};
const std::vector<unsigned> STEPS_LSF_LOW = {3,   5,   7,    9,    15,   31,   63,  127,
                                             255, 511, 1023, 2047, 4095, 8191, 16383};
const std::vector<unsigned> STEPS_LSF_HIGH = {3, 5, 9};

// Rows are picked by the layout's numeric value, so their order must follow the enumeration. Their
// subband counts sum to 27, 30, 8, 12 and 30, which layer2_sblimit returns.
const std::vector<Layer2Run> &layer2_runs(Layer2Layout layout) {
  static const std::vector<Layer2Run> runs[] = {
      {{3, STEPS_FINE}, {8, STEPS_MIDDLE}, {12, STEPS_COARSE}, {4, STEPS_TOP}},
      {{3, STEPS_FINE}, {8, STEPS_MIDDLE}, {12, STEPS_COARSE}, {7, STEPS_TOP}},
      {{2, STEPS_LOW_RATE}, {6, STEPS_LOW_RATE_HIGH}},
      {{2, STEPS_LOW_RATE}, {10, STEPS_LOW_RATE_HIGH}},
      {{4, STEPS_LSF_LOW}, {7, STEPS_LOW_RATE_HIGH}, {19, STEPS_LSF_HIGH}},
  };
  return runs[layout];
}

// Makes sb relative to each run it passes. In the first layout, subband 12 becomes 9 after the run
// of 3 and 1 after the run of 8, so it lands in STEPS_COARSE. A subband beyond the last run gets
// an empty list.
const std::vector<unsigned> &subband_steps(Layer2Layout layout, unsigned sb) {
  for (const Layer2Run &run : layer2_runs(layout)) {
    if (sb < run.subbands) return run.steps;
    sb -= run.subbands;
  }
  static const std::vector<unsigned> none;
  return none;
}

// Smallest field that holds every allocation value plus 0 for "nothing sent": 15 classes need 4
// bits, 7 need 3, 3 need 2, and an empty list needs none.
unsigned field_width(Layer2Layout layout, unsigned sb) {
  unsigned width = 0;
  while ((1u << width) - 1 < subband_steps(layout, sb).size()) ++width;
  return width;
}

unsigned bits_for(uint64_t values) {  // bits that hold codes 0 .. values - 1
  unsigned bits = 0;
  while ((uint64_t{1} << bits) < values) ++bits;
  return bits;
}

bool grouped(unsigned steps) { return steps == 3 || steps == 5 || steps == 9; }

// Bits of one granule of samples in a class: one codeword of three codes, or three codes.
unsigned granule_bits(unsigned steps) {
  // With 3 steps, the 27 combinations fit one 5-bit codeword. With 7 steps, the codes are sent
  // apart in 3 bits each, 9 in total; steps + 1 leaves room for one code more than there are
  // steps.
  return grouped(steps) ? bits_for(uint64_t{steps} * steps * steps) : 3 * bits_for(steps + 1);
}

// Number of scalefactors written for each scfsi value 0 to 3.
constexpr unsigned SCALEFACTORS_SENT[4] = {3, 2, 1, 2};

// Holds references to the header and body, so both must outlive it. The callers brace-initialise
// the first three members and the rest are computed from them, which is why these must stay
// declared first.
struct Layer2Writer {
  const HeaderFields &header;
  Layer2Layout layout;
  const Layer2Body &body;
  unsigned nch = layer1_channels(header);
  unsigned sblimit = layer2_sblimit(layout);
  unsigned bound = layer2_bound(header, layout);

  unsigned coded_channels(unsigned sb) const { return sb < bound ? nch : 1u; }
  // Allocation that applies to a channel: from the bound on, both use channel 0's.
  unsigned allocation(unsigned ch, unsigned sb) const {
    return body.allocation[sb < bound ? ch : 0][sb];
  }

  // Kept apart from the rest so that layer2_protected_bits can measure exactly the part the CRC
  // covers. The scfsi fields follow all allocations and are sent only where the allocation is
  // nonzero.
  void protected_fields(BitWriter &w) const {
    for (unsigned sb = 0; sb < sblimit; ++sb)
      for (unsigned ch = 0; ch < coded_channels(sb); ++ch)
        w.put(body.allocation[ch][sb], field_width(layout, sb));
    for (unsigned sb = 0; sb < sblimit; ++sb)
      for (unsigned ch = 0; ch < nch; ++ch)
        if (allocation(ch, sb)) w.put(body.scfsi[ch][sb], 2);
  }

  void audio_data(BitWriter &w) const {
    protected_fields(w);
    for (unsigned sb = 0; sb < sblimit; ++sb)
      for (unsigned ch = 0; ch < nch; ++ch)
        if (allocation(ch, sb))
          for (unsigned i = 0; i < SCALEFACTORS_SENT[body.scfsi[ch][sb] & 3]; ++i)
            w.put(body.scalefactor[ch][sb][i], 6);
    // Twelve granules of three samples each make 36 per subband; from the bound on, one set serves
    // both channels.
    for (unsigned g = 0; g < 12; ++g)
      for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < coded_channels(sb); ++ch)
          if (const unsigned v = body.allocation[ch][sb]) granule(w, ch, g, sb, v);
  }

  void granule(BitWriter &w, unsigned ch, unsigned g, unsigned sb, unsigned v) const {
    const unsigned steps = layer2_steps(layout, sb, v);
    const auto code = [&](unsigned i) -> uint32_t { return body.sample[ch][3 * g + i][sb]; };
    if (grouped(steps)) {
      // The three codes are digits in base steps, the first being the lowest: with 3 steps, codes
      // 2, 1, 0 give 2 + 3 * (1 + 3 * 0) = 5. Each code must be below steps, or it spills into the
      // next digit.
      w.put(code(0) + steps * (code(1) + steps * code(2)), granule_bits(steps));
    } else {
      for (unsigned i = 0; i < 3; ++i) w.put(code(i), bits_for(steps + 1));
    }
  }
};

}  // namespace

unsigned layer2_sblimit(Layer2Layout layout) {
  unsigned sblimit = 0;
  for (const Layer2Run &run : layer2_runs(layout)) sblimit += run.subbands;
  return sblimit;
}

unsigned layer2_bound(const HeaderFields &header, Layer2Layout layout) {
  return std::min(layer1_bound(header), layer2_sblimit(layout));
}

// Allocation 0 has no class: the subtraction wraps and at() throws, as it does for a value past
// the end of the list.
unsigned layer2_steps(Layer2Layout layout, unsigned subband, unsigned allocation) {
  return subband_steps(layout, subband).at(allocation - 1);
}

// Writes the fields to a scratch writer and counts them, because the number of scfsi fields
// depends on the allocations.
unsigned layer2_protected_bits(const HeaderFields &header, Layer2Layout layout,
                               const Layer2Body &body) {
  BitWriter w;
  Layer2Writer{header, layout, body}.protected_fields(w);
  return static_cast<unsigned>(w.bit_count());
}

unsigned layer2_body_bits(const HeaderFields &header, Layer2Layout layout,
                          const Layer2Body &body) {
  BitWriter w;
  Layer2Writer{header, layout, body}.audio_data(w);
  return static_cast<unsigned>(w.bit_count());
}

std::vector<uint8_t> layer2_frame(const HeaderFields &header, Layer2Layout layout,
                                  const Layer2Body &body, size_t length, uint16_t crc_offset) {
  BitWriter w;
  Layer2Writer{header, layout, body}.audio_data(w);
  w.put(body.ancillary, body.ancillary_bits).align();
  // The CRC can run over the start of w because audio_data writes the protected fields first.
  return assemble(header, w, layer2_protected_bits(header, layout, body), length, crc_offset);
}

std::vector<uint8_t> assemble_frame(const HeaderFields &header, const BitWriter &body,
                                    unsigned protected_bits, size_t length, uint16_t crc_offset) {
  return assemble(header, body, protected_bits, length, crc_offset);
}

void append(std::vector<uint8_t> &stream, const std::vector<uint8_t> &bytes) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// Read with put_header's fields, these bytes hold a full sync pattern, layer field 2, no CRC and
// bitrate index 0, which stands for free format.
std::vector<uint8_t> false_free_header() { return {0xFF, 0xE5, 0x08, 0x00}; }

std::vector<uint8_t> frame_with_false_candidate(const HeaderFields &header, size_t length) {
  std::vector<uint8_t> frame = header_frame(header, length);
  const std::vector<uint8_t> candidate = false_free_header();
  // Overwrites four bytes from the middle on. The length must be at least 8 for them to fit
  // without touching the real header.
  std::copy(candidate.begin(), candidate.end(), frame.begin() + static_cast<long>(length / 2));
  return frame;
}

}  // namespace aulo_test
