// Bit reader over a byte buffer (most significant bit first) and the CRC-16 of MPEG audio.
#include <array>

#include "internal.h"

namespace aulo {

namespace {

constexpr uint16_t CRC_POLY = 0x8005;  // x^16 + x^15 + x^2 + 1

constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    // The register is never cut to 16 bits inside the loop: bits pushed above bit 15 don't affect
    // the test, and the cast drops them. For i = 1, seven shifts give 0x8000 and the eighth gives
    // 0x18005, stored as 0x8005.
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ CRC_POLY : r << 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}

}  // namespace

// Entry i: CRC-16 of the byte i from a zero register.
constexpr std::array<uint16_t, 256> crc_table = make_crc_table();
static_assert(crc_table[0] == 0x0000 && crc_table[1] == 0x8005 && crc_table[2] == 0x800F &&
              crc_table[3] == 0x000A && crc_table[4] == 0x801B && crc_table[5] == 0x001E &&
              crc_table[6] == 0x0014 && crc_table[7] == 0x8011 && crc_table[255] == 0x0202);

}  // namespace aulo

using namespace aulo;

extern "C" void aulo_bit_init(aulo_bitptr *bitptr, const unsigned char *byte) {
  // The byte isn't read here, so a reader may start at the very end of a buffer.
  bitptr->byte = byte;
  bitptr->cache = 0;
  bitptr->left = 8;
}

extern "C" uint32_t aulo_bit_length(const aulo_bitptr *begin, const aulo_bitptr *end) {
  // With 3 bits left at begin and 6 left two bytes later, this is 3 + 8 + 2 = 13. Within one byte
  // the middle term wraps to -8 and the unsigned sum still comes out right.
  return begin->left + 8u * static_cast<uint32_t>(end->byte - begin->byte - 1) +
         (8u - end->left);
}

extern "C" const unsigned char *aulo_bit_nextbyte(const aulo_bitptr *bitptr) {
  return bitptr->left == 8 ? bitptr->byte : bitptr->byte + 1;
}

extern "C" void aulo_bit_skip(aulo_bitptr *bitptr, uint32_t length) {
  bitptr->byte += length / 8;
  // With 3 left, skipping 6 wraps to 65533, and adding 8 below gives 5 in the next byte. Skipping
  // exactly 3 leaves 0, which the other functions treat as the start of the next byte.
  bitptr->left = static_cast<uint16_t>(bitptr->left - length % 8);
  if (bitptr->left > 8) {  // wrapped: the skip crossed into the next byte
    ++bitptr->byte;
    bitptr->left = static_cast<uint16_t>(bitptr->left + 8);
  }
  // aulo_bit_read loads the cache only when 8 bits are left, so a skip ending inside a byte must
  // load it.
  if (bitptr->left < 8) bitptr->cache = *bitptr->byte;
}

extern "C" unsigned long aulo_bit_read(aulo_bitptr *bitptr, uint32_t length) {
  if (length == 0) return 0;
  if (bitptr->left == 8) bitptr->cache = *bitptr->byte;

  const unsigned left = bitptr->left;
  const unsigned low_bits = bitptr->cache & ((1u << left) - 1);
  if (length < left) {
    bitptr->left = static_cast<uint16_t>(left - length);
    return low_bits >> (left - length);
  }

  // A read of exactly the bits left also comes here, so it ends on the next byte without loading
  // it.
  uint32_t value = low_bits;
  length -= left;
  ++bitptr->byte;
  bitptr->left = 8;

  while (length >= 8) {  // whole bytes straight from memory
    value = (value << 8) | *bitptr->byte++;
    length -= 8;
  }
  if (length > 0) {
    bitptr->cache = *bitptr->byte;
    value = (value << length) | (bitptr->cache >> (8 - length));
    bitptr->left = static_cast<uint16_t>(bitptr->left - length);
  }
  return value;
}

// The reader is passed by value, so the caller's position stays put.
extern "C" uint16_t aulo_bit_crc(aulo_bitptr bitptr, uint32_t length, uint16_t init) {
  uint32_t crc = init;
  const auto byte_step = [&crc](uint32_t byte) {
    crc = (crc << 8) ^ crc_table[((crc >> 8) ^ byte) & 0xff];
  };

  for (; length >= 32; length -= 32) {
    const auto data = static_cast<uint32_t>(aulo_bit_read(&bitptr, 32));
    byte_step(data >> 24);
    byte_step(data >> 16);
    byte_step(data >> 8);
    byte_step(data);
  }
  const uint32_t bytes = length / 8;
  for (uint32_t i = 0; i < bytes; ++i) byte_step(static_cast<uint32_t>(aulo_bit_read(&bitptr, 8)));
  length %= 8;

  // The last 1 to 7 bits can't use the table, so each is compared with the register's top bit.
  for (; length > 0; --length) {
    const auto bit = static_cast<uint32_t>(aulo_bit_read(&bitptr, 1));
    crc = ((bit ^ (crc >> 15)) & 1) ? (crc << 1) ^ CRC_POLY : crc << 1;
  }
  return static_cast<uint16_t>(crc & 0xffff);
}

// The public names of the functions above, which the library itself calls directly.
AULO_EXPORT_ALIAS(aulo_bit_init);
AULO_EXPORT_ALIAS(aulo_bit_length);
AULO_EXPORT_ALIAS(aulo_bit_nextbyte);
AULO_EXPORT_ALIAS(aulo_bit_skip);
AULO_EXPORT_ALIAS(aulo_bit_read);
AULO_EXPORT_ALIAS(aulo_bit_crc);
