// Declarations shared between the library's units; not part of the public interface.
#pragma once

#include <array>
#include <cstdint>

#include "aulo.h"

namespace aulo {

// Wrap-around 32-bit arithmetic: the decoder's sums are defined modulo 2^32, so they are done
// in unsigned arithmetic, never as signed overflow.
constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_neg(int32_t a) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// Eleven one-bits: 0xFF, then a byte with its top three bits set. Reads two bytes.
inline bool is_sync_word(const unsigned char *p) { return p[0] == 0xff && (p[1] & 0xe0) == 0xe0; }

}  // namespace aulo

// The one fixed-point product: exact 64-bit product, arithmetic shift by 28, low 32 bits.
constexpr aulo_fixed_t aulo_f_mul(aulo_fixed_t x, aulo_fixed_t y) {
  return static_cast<aulo_fixed_t>(
      static_cast<uint32_t>(static_cast<uint64_t>((int64_t{x} * y) >> AULO_F_FRACBITS)));
}

// bit: CRC-16 of single bytes, generator 0x8005.
extern const std::array<uint16_t, 256> crc_table;

// layer12: scalefactor multipliers of Layers I and II, 2^(1 - i/3) for i < 63; entry 63 is 0.
extern const std::array<aulo_fixed_t, 64> sf_table;

namespace aulo {

// huffman: the code tables behind aulo_huff_quad_table and aulo_huff_pair_table.
extern const std::array<aulo_huff_quad, 28> hufftabA;
extern const std::array<aulo_huff_quad, 16> hufftabB;
extern const std::array<aulo_huff_pair, 1> hufftab0;
extern const std::array<aulo_huff_pair, 8> hufftab1;
extern const std::array<aulo_huff_pair, 16> hufftab2;
extern const std::array<aulo_huff_pair, 16> hufftab3;
extern const std::array<aulo_huff_pair, 26> hufftab5;
extern const std::array<aulo_huff_pair, 28> hufftab6;
extern const std::array<aulo_huff_pair, 64> hufftab7;
extern const std::array<aulo_huff_pair, 66> hufftab8;
extern const std::array<aulo_huff_pair, 54> hufftab9;
extern const std::array<aulo_huff_pair, 102> hufftab10;
extern const std::array<aulo_huff_pair, 104> hufftab11;
extern const std::array<aulo_huff_pair, 96> hufftab12;
extern const std::array<aulo_huff_pair, 398> hufftab13;
extern const std::array<aulo_huff_pair, 380> hufftab15;
extern const std::array<aulo_huff_pair, 402> hufftab16;
extern const std::array<aulo_huff_pair, 386> hufftab24;

// synth: the window D(32j + i) x 65536 as [row i][column j], columns 16..31 repeating 0..15; the
// transform constants cos(k pi / 64) x 2^28.
using window_table = std::array<std::array<int32_t, 32>, 17>;
extern const window_table D;
extern const std::array<aulo_fixed_t, 32> cos64;

// One channel's transform history: [plane][parity][row][column].
using channel_filter = aulo_fixed_t[2][2][16][8];

// Transforms one slot's 32 subband samples into column `column` (0..7) of the two planes.
void dct32(const aulo_fixed_t in[32], unsigned column, aulo_fixed_t plane0[16][8],
           aulo_fixed_t plane1[16][8]);
// Transform and windowing of ns slots of one channel from history position `phase` (0..15):
// 32 samples per slot at full rate, 16 at half rate.
void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples);
void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples);

}  // namespace aulo
