/*
 * Packs values into a byte vector most significant bit first and computes a bit-serial CRC-16 over
 * such bytes. The other appenders all go through put, whose bit count decides when a new byte
 * starts.
 */
#include "bitwriter.h"

namespace aulo_test {

BitWriter &BitWriter::put(uint32_t value, unsigned bits) {
  for (unsigned i = bits; i-- > 0;) {
    if (bit_count_ % 8 == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80u >> (bit_count_ % 8));
    ++bit_count_;
  }
  return *this;
}

BitWriter &BitWriter::align() {
  while (bit_count_ % 8 != 0) put(0, 1);
  return *this;
}

BitWriter &BitWriter::bytes(const std::vector<uint8_t> &data) {
  for (uint8_t byte : data) put(byte, 8);
  return *this;
}

BitWriter &BitWriter::pad_to(size_t size) {
  while (data_.size() < size) put(0, 8);
  return *this;
}

uint16_t serial_crc16(const uint8_t *data, size_t first_bit, size_t count, uint16_t init) {
  uint32_t crc = init;
  for (size_t i = first_bit; i < first_bit + count; ++i) {
    const uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1;
    // The carry above bit 15 can stay in crc: only bit 15 is tested, and the return drops the
    // rest.
    crc = ((bit ^ (crc >> 15)) & 1) ? (crc << 1) ^ 0x8005 : crc << 1;
  }
  return static_cast<uint16_t>(crc);
}

}  // namespace aulo_test
