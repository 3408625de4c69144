#include "frames.h"

namespace aulo_test {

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

std::vector<uint8_t> assemble(const HeaderFields &header, const BitWriter &body,
                              unsigned protected_bits, size_t length, uint16_t crc_offset) {
  BitWriter frame;
  put_header(frame, header);
  if (header.protection == 0) {
    const uint16_t header_crc = serial_crc16(frame.data().data(), 16, 16, 0xffff);
    const uint16_t crc = serial_crc16(body.data().data(), 0, protected_bits, header_crc);
    frame.put(static_cast<uint16_t>(crc + crc_offset), 16);
  }
  frame.bytes(body.data());
  std::vector<uint8_t> bytes = frame.data();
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

unsigned layer1_bound(const HeaderFields &header) {
  return header.mode == MODE_FIELD_JOINT ? 4 * (header.mode_extension + 1) : 32;
}

unsigned layer1_allocation_bits(const HeaderFields &header) {
  return 4 * (32 + (layer1_channels(header) - 1) * layer1_bound(header));
}

std::vector<uint8_t> layer1_frame(const HeaderFields &header, const Layer1Body &body,
                                  size_t length, uint16_t crc_offset) {
  const unsigned nch = layer1_channels(header);
  const unsigned bound = layer1_bound(header);
  const auto coded_channels = [&](unsigned sb) { return sb < bound ? nch : 1u; };
  const auto width = [](unsigned field) { return field == 0 || field == 15 ? 0u : field + 1; };

  BitWriter w;
  for (unsigned sb = 0; sb < 32; ++sb)
    for (unsigned ch = 0; ch < coded_channels(sb); ++ch) w.put(body.allocation[ch][sb], 4);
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

void append(std::vector<uint8_t> &stream, const std::vector<uint8_t> &bytes) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

}  // namespace aulo_test
