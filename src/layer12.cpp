// Layers I and II: bit allocation, scalefactors and requantisation into subband samples.
#include <array>
#include <cstddef>

#include "internal.h"

namespace {

// ---- Tables ---------------------------------------------------------------------------------

// a^3 <= 2^e for a < 2^31 and e < 96, in 64-bit pieces: the cube needs up to 93 bits.
constexpr bool cube_at_most_power_of_two(uint64_t a, unsigned e) {
  const uint64_t square = a * a;
  const uint64_t low = (square & 0xffffffff) * a;
  const uint64_t high = (square >> 32) * a + (low >> 32);  // cube = high * 2^32 + low mod 2^32
  const uint64_t low_word = low & 0xffffffff;
  if (e < 32) return high == 0 && low_word <= (uint64_t{1} << e);
  const uint64_t limit = uint64_t{1} << (e - 32);
  return high < limit || (high == limit && low_word == 0);
}

// 2^(1 - i/3) with 28 fraction bits, rounded to nearest: the largest m with m - 1/2 <= y,
// y = 2^((87 - i)/3), that is with (2m - 1)^3 <= 2^(90 - i). Exact integer arithmetic.
constexpr aulo_fixed_t scalefactor_value(unsigned i) {
  uint64_t lo = 1, hi = (uint64_t{1} << 29) + 1;  // (2lo - 1)^3 fits, (2hi - 1)^3 does not
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (cube_at_most_power_of_two(2 * mid - 1, 90 - i))
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<aulo_fixed_t>(lo);
}

constexpr std::array<aulo_fixed_t, 64> make_sf_table() {
  std::array<aulo_fixed_t, 64> table{};
  for (unsigned i = 0; i < 63; ++i) table[i] = scalefactor_value(i);
  table[63] = 0;  // the index a valid stream never uses: that subband is silent
  return table;
}

constexpr std::array<aulo_fixed_t, 64> SF_TABLE = make_sf_table();
static_assert(SF_TABLE[0] == 0x20000000 && SF_TABLE[1] == 0x1965FEA5 &&
              SF_TABLE[2] == 0x1428A2FA && SF_TABLE[3] == 0x10000000 &&
              SF_TABLE[4] == 0x0CB2FF53 && SF_TABLE[5] == 0x0A14517D &&
              SF_TABLE[61] == 0x00000196 && SF_TABLE[62] == 0x00000143 && SF_TABLE[63] == 0);

// Entry nb - 2: 2^nb / (2^nb - 1) with 28 fraction bits, rounded to nearest (never a tie: the
// divisor is odd).
constexpr std::array<aulo_fixed_t, 14> make_linear_table() {
  std::array<aulo_fixed_t, 14> table{};
  for (unsigned nb = 2; nb <= 15; ++nb) {
    const uint64_t divisor = (uint64_t{1} << nb) - 1;
    table[nb - 2] = static_cast<aulo_fixed_t>(((uint64_t{1} << (28 + nb)) + divisor / 2) / divisor);
  }
  return table;
}

constexpr std::array<aulo_fixed_t, 14> linear_table = make_linear_table();
static_assert(linear_table == std::array<aulo_fixed_t, 14>{
                                  0x15555555, 0x12492492, 0x11111111, 0x10842108, 0x10410410,
                                  0x10204081, 0x10101010, 0x10080402, 0x10040100, 0x10020040,
                                  0x10010010, 0x10008004, 0x10004001, 0x10002000});

}  // namespace

constinit const std::array<aulo_fixed_t, 64> sf_table = SF_TABLE;

namespace {

// ---- Layer I --------------------------------------------------------------------------------

constexpr unsigned SBLIMIT = 32;
constexpr unsigned SLOTS_I = 12;

// Bits from a position to the first bit of a byte, as a signed count.
std::ptrdiff_t bits_until(const aulo_bitptr &bits, const unsigned char *byte) {
  return 8 * (byte - bits.byte) - (8 - bits.left);
}

int fail(aulo_stream *stream, aulo_error error) {
  stream->error = error;
  return -1;
}

// One nb-bit sample code, requantised: (2^nb / (2^nb - 1)) * (s + 2^(1 - nb)) where s is the
// code read as a fraction in [-1, 1) after inverting its first bit.
aulo_fixed_t I_sample(aulo_bitptr *bits, unsigned nb) {
  const uint32_t sign = 1u << (nb - 1);
  uint32_t code = static_cast<uint32_t>(aulo_bit_read(bits, nb)) ^ sign;
  if (code & sign) code |= 0u - sign;  // sign-extend the nb-bit two's complement value
  const auto fraction = static_cast<aulo_fixed_t>(code << (29 - nb));
  return aulo_f_mul(fraction + (AULO_F_ONE >> (nb - 1)), linear_table[nb - 2]);
}

// A 4-bit allocation field: the sample width, 0 for none, or -1 for the forbidden value 15.
int allocation_width(unsigned field) {
  if (field == 15) return -1;
  return field == 0 ? 0 : static_cast<int>(field + 1);
}

}  // namespace

extern "C" int aulo_layer_I(aulo_stream *stream, aulo_frame *frame) {
  aulo_header &header = frame->header;
  const unsigned nch = header.mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2;
  unsigned bound = SBLIMIT;
  if (header.mode == AULO_MODE_JOINT_STEREO) {
    header.flags |= AULO_FLAG_INTENSITY_STEREO;
    bound = 4 * static_cast<unsigned>(header.mode_extension + 1);
  }

  // The frame must hold what it declares; a corrupt one is refused before it is read.
  const std::ptrdiff_t frame_bits = bits_until(stream->bits, stream->next_frame);
  const std::ptrdiff_t allocation_bits = 4 * (SBLIMIT + (nch - 1) * bound);
  if (frame_bits < allocation_bits) return fail(stream, AULO_ERROR_BIT_ALLOCATION);

  if (header.flags & AULO_FLAG_PROTECTION) {
    header.crc_check = aulo_bit_crc(stream->bits, static_cast<uint32_t>(allocation_bits),
                                    header.crc_check);
    if (header.crc_check != header.crc_target && !(frame->options & AULO_OPTION_IGNORECRC))
      return fail(stream, AULO_ERROR_CRC);
  }

  uint8_t allocation[2][SBLIMIT];
  uint8_t scalefactor[2][SBLIMIT];
  std::ptrdiff_t body_bits = 0;  // what the scalefactors and samples will take

  // Below the bound each channel has its field; from the bound up one field serves both.
  for (unsigned sb = 0; sb < bound; ++sb) {
    for (unsigned ch = 0; ch < nch; ++ch) {
      const int nb = allocation_width(static_cast<unsigned>(aulo_bit_read(&stream->bits, 4)));
      if (nb < 0) return fail(stream, AULO_ERROR_BIT_ALLOCATION);
      allocation[ch][sb] = static_cast<uint8_t>(nb);
      if (nb) body_bits += 6 + SLOTS_I * nb;
    }
  }
  for (unsigned sb = bound; sb < SBLIMIT; ++sb) {
    const int nb = allocation_width(static_cast<unsigned>(aulo_bit_read(&stream->bits, 4)));
    if (nb < 0) return fail(stream, AULO_ERROR_BIT_ALLOCATION);
    allocation[0][sb] = allocation[1][sb] = static_cast<uint8_t>(nb);
    if (nb) body_bits += 6 * nch + SLOTS_I * nb;
  }
  if (body_bits > frame_bits - allocation_bits) return fail(stream, AULO_ERROR_BIT_ALLOCATION);

  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    for (unsigned ch = 0; ch < nch; ++ch) {
      if (allocation[ch][sb])
        scalefactor[ch][sb] = static_cast<uint8_t>(aulo_bit_read(&stream->bits, 6));
    }
  }

  // From the bound up one code serves both channels, each at its own scale.
  for (unsigned s = 0; s < SLOTS_I; ++s) {
    for (unsigned sb = 0; sb < bound; ++sb) {
      for (unsigned ch = 0; ch < nch; ++ch) {
        const unsigned nb = allocation[ch][sb];
        frame->sbsample[ch][s][sb] =
            nb ? aulo_f_mul(I_sample(&stream->bits, nb), sf_table[scalefactor[ch][sb]]) : 0;
      }
    }
    for (unsigned sb = bound; sb < SBLIMIT; ++sb) {
      const unsigned nb = allocation[0][sb];
      if (nb) {
        const aulo_fixed_t sample = I_sample(&stream->bits, nb);
        for (unsigned ch = 0; ch < nch; ++ch)
          frame->sbsample[ch][s][sb] = aulo_f_mul(sample, sf_table[scalefactor[ch][sb]]);
      } else {
        for (unsigned ch = 0; ch < nch; ++ch) frame->sbsample[ch][s][sb] = 0;
      }
    }
  }
  return 0;
}
