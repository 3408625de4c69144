// Builds byte streams field by field, most significant bit first, so a test states its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aulo_test {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (0..32 bits).
  BitWriter &put(uint32_t value, unsigned bits);
  // Appends zero bits up to the next byte boundary.
  BitWriter &align();
  BitWriter &bytes(const std::vector<uint8_t> &data);
  // Zero bytes up to a total of `size` bytes (the writer must be byte-aligned).
  BitWriter &pad_to(size_t size);

  size_t bit_count() const { return bit_count_; }
  const std::vector<uint8_t> &data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t bit_count_ = 0;
};

// A plain bit-serial CRC-16 (generator 0x8005, MSB first) over `count` bits of data starting at
// bit `first_bit` (counted from the MSB of data[0]).
uint16_t serial_crc16(const uint8_t *data, size_t first_bit, size_t count, uint16_t init);

}  // namespace aulo_test
