// Fields read through a 64-bit cache instead of aulo_bit_read one at a time, bounded by the end
// of the bytes that may be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aulo.h"

namespace aulo {

// The 8 bytes at p as one big-endian word: the first byte's first bit on top.
inline uint64_t load_big_endian64(const unsigned char *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Fields from a reader's position on, most significant bit first, through a 64-bit cache that
// eight-byte loads refill. No byte at or past `end` is loaded: a field beyond it reads as zeros,
// though the callers' length checks keep every field of a sound stream inside.
class bit_cache {
 public:
  bit_cache(const aulo_bitptr &start, const unsigned char *end)
      : next_(start.byte), end_(end), base_(start) {
    refill();
    const unsigned used = 8u - start.left;  // of the first byte
    cache_ <<= used;
    count_ -= static_cast<int>(used);
  }

  // The next n bits, 1 <= n <= 32.
  uint32_t read(unsigned n) {
    need(n);
    const auto value = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    count_ -= static_cast<int>(n);
    return value;
  }

  // Makes the next n bits, n <= 56, ready for take_top.
  void need(unsigned n) {
    if (count_ < static_cast<int>(n)) refill();
  }

  // The next n bits, 1 <= n <= 31, at the top of a word below which all bits are 0; the bits
  // must have been made ready.
  uint32_t take_top(unsigned n) { return take_top(n, top_mask(n)); }
  // The same with its mask, for loops that reuse it.
  static constexpr uint32_t top_mask(unsigned n) { return ~(0xffffffffu >> n); }
  uint32_t take_top(unsigned n, uint32_t mask) {
    const uint32_t value = static_cast<uint32_t>(cache_ >> 32) & mask;
    cache_ <<= n;
    count_ -= static_cast<int>(n);
    return value;
  }

  // The bytes up to the end hold `bits` more bits.
  bool holds(std::ptrdiff_t bits) const { return bits <= 8 * (end_ - next_) + count_; }

  // Bits read since the start.
  uint32_t used() const { return offset() - (8u - base_.left); }

  // The start's reader moved on by the bits read here, as aulo_bit_read leaves it: a read that
  // ends on a byte boundary points at the next byte with all its 8 bits left.
  aulo_bitptr position() const {
    aulo_bitptr bits = base_;
    bits.byte += offset() / 8;
    bits.left = static_cast<uint16_t>(8 - offset() % 8);
    if (bits.left < 8) bits.cache = *bits.byte;
    return bits;
  }

 private:
  // Tops the cache up to at least 56 bits. The bits below count_ are always the stream's or
  // zeros, so loading a byte again lays the same bits over themselves.
  void refill() {
    if (end_ - next_ >= 8) {
      cache_ |= load_big_endian64(next_) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    for (; count_ <= 56 && next_ < end_; count_ += 8)
      cache_ |= uint64_t{*next_++} << (56 - count_);
  }

  // Bits from the start of the first byte to the next unread one.
  uint32_t offset() const { return static_cast<uint32_t>(8 * (next_ - base_.byte) - count_); }

  const unsigned char *next_, *end_;
  aulo_bitptr base_;
  uint64_t cache_ = 0;  // the unread bits from the top down
  int count_ = 0;       // bits of cache_ not yet read; negative past the end
};

}  // namespace aulo
