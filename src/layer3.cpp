// Layer III: side information, scalefactors, Huffman decoding and requantisation, the main-data
// reservoir, and the hybrid filterbank (joint stereo, reordering, alias reduction, IMDCT with
// windowing, overlap-add and frequency inversion).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "internal.h"

#ifdef AULO_X86
#include <immintrin.h>
#endif

namespace aulo {

namespace {

// ---- Compile-time arithmetic for the constant tables ------------------------------------------

constexpr long double PI = 3.141592653589793238462643383279502884L;

// cos(n pi / d) by its Taylor series around the nearest multiple of pi / 2; the argument is
// reduced exactly in integers first, so every table entry is accurate to far below 2^-28.
constexpr long double cos_pi(long long n, long long d) {
  n %= 4 * d;
  if (n < 0) n += 4 * d;
  // n pi / d = q pi / 2 + r pi / d with |r| <= d / 4
  long long q = (2 * n + d / 2) / d;  // rounds n / (d / 2) to nearest
  const long double r = (static_cast<long double>(n) - static_cast<long double>(q) * d / 2) * PI / d;
  q %= 4;
  long double term = 1, cos_r = 0, sin_r = 0;
  for (int k = 0; k < 40; ++k) {  // term = r^k / k!
    if (k % 4 == 0) cos_r += term;
    if (k % 4 == 1) sin_r += term;
    if (k % 4 == 2) cos_r -= term;
    if (k % 4 == 3) sin_r -= term;
    term = term * r / (k + 1);
  }
  if (q == 0) return cos_r;
  if (q == 1) return -sin_r;
  if (q == 2) return -cos_r;
  return sin_r;
}

constexpr long double sin_pi(long long n, long long d) { return cos_pi(2 * n - d, 2 * d); }

constexpr long double sqrt_ld(long double x) {
  long double y = x > 1 ? x : 1;
  for (int i = 0; i < 80; ++i) y = (y + x / y) / 2;
  return y;
}

// 2^(n/4) for any integer n.
constexpr long double pow2_quarter(int n) {
  const long double root2 = sqrt_ld(2);
  const long double quarter[4] = {1, sqrt_ld(root2), root2, root2 * sqrt_ld(root2)};
  int whole = n >= 0 ? n / 4 : -((-n + 3) / 4);
  long double value = quarter[n - 4 * whole];
  for (; whole > 0; --whole) value *= 2;
  for (; whole < 0; ++whole) value /= 2;
  return value;
}

// value x 2^28 rounded to nearest (table values are irrational or exact, never ties).
constexpr aulo_fixed_t to_fixed(long double value) {
  const long double scaled = value * 268435456.0L;
  return static_cast<aulo_fixed_t>(scaled >= 0 ? scaled + 0.5L : scaled - 0.5L);
}

// ---- Range of the values ---------------------------------------------------------------------

// A legal spectrum can exceed the fixed-point range (escape values near their largest under a
// high gain). Layer III never lets such a value wrap around into noise: it saturates at
// +-AULO_F_MAX. Every result that fits is exactly the plain 32-bit one.
constexpr aulo_fixed_t saturate(int64_t value) {
  if (value > AULO_F_MAX) return AULO_F_MAX;
  if (value < AULO_F_MIN) return -AULO_F_MAX;
  return static_cast<aulo_fixed_t>(value);
}

constexpr aulo_fixed_t saturating_add(aulo_fixed_t a, aulo_fixed_t b) {
  return saturate(int64_t{a} + b);
}

// x * y with 28 fraction bits, truncated like aulo_f_mul (and equal to it whenever the product
// fits); x may be a sum wider than 32 bits.
constexpr aulo_fixed_t saturating_mul(int64_t x, aulo_fixed_t y) {
  return saturate((x * y) >> AULO_F_FRACBITS);
}

// ---- Scalefactor-band widths ---------------------------------------------------------------

using long_table = std::array<uint8_t, 22>;
using short_bands = std::array<uint8_t, 13>;

constexpr long_table sfb_48000_long = {4,  4,  4,  4,  4,  4,  6,  6,  6,  8,  10,
                                       12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192};
constexpr long_table sfb_44100_long = {4,  4,  4,  4,  4,  4,  6,  6,  8,  8,  10,
                                       12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
constexpr long_table sfb_32000_long = {4,  4,  4,  4,  4,  4,  6,  6,  8,   10, 12,
                                       16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26};
constexpr long_table sfb_24000_long = {6,  6,  6,  6,  6,  6,  8,  10, 12, 14, 16,
                                       18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36};
constexpr long_table sfb_22050_long = {6,  6,  6,  6,  6,  6,  8,  10, 12, 14, 16,
                                       20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54};
constexpr long_table sfb_8000_long = {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32,
                                      40, 48, 56, 64, 76, 90, 2,  2,  2,  2,  2};

// The 13 bands of one short window.
constexpr short_bands bands_48000 = {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66};
constexpr short_bands bands_44100 = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
constexpr short_bands bands_32000 = {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12};
constexpr short_bands bands_24000 = {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12};
constexpr short_bands bands_22050 = {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18};
constexpr short_bands bands_16000 = {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18};
constexpr short_bands bands_8000 = {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26};

// A short table lists each band once per window, window after window.
constexpr std::array<uint8_t, 39> tripled(const short_bands &bands) {
  std::array<uint8_t, 39> table{};
  for (size_t i = 0; i < 39; ++i) table[i] = bands[i / 3];
  return table;
}

// A mixed table: long bands covering lines 0..35, then the short bands from band 3 on.
template <size_t L>
constexpr std::array<uint8_t, L + 30> mixed(const std::array<uint8_t, L> &long_part,
                                            const short_bands &bands) {
  std::array<uint8_t, L + 30> table{};
  for (size_t i = 0; i < L; ++i) table[i] = long_part[i];
  for (size_t i = 0; i < 30; ++i) table[L + i] = bands[3 + i / 3];
  return table;
}

constexpr std::array<uint8_t, 8> mpeg1_mixed_long = {4, 4, 4, 4, 4, 4, 6, 6};
constexpr std::array<uint8_t, 6> lsf_mixed_long = {6, 6, 6, 6, 6, 6};

constexpr auto sfb_48000_short = tripled(bands_48000);
constexpr auto sfb_44100_short = tripled(bands_44100);
constexpr auto sfb_32000_short = tripled(bands_32000);
constexpr auto sfb_24000_short = tripled(bands_24000);
constexpr auto sfb_22050_short = tripled(bands_22050);
constexpr auto sfb_16000_short = tripled(bands_16000);
constexpr auto sfb_8000_short = tripled(bands_8000);

constexpr auto sfb_48000_mixed = mixed(mpeg1_mixed_long, bands_48000);
constexpr auto sfb_44100_mixed = mixed(mpeg1_mixed_long, bands_44100);
constexpr auto sfb_32000_mixed = mixed(mpeg1_mixed_long, bands_32000);
constexpr auto sfb_24000_mixed = mixed(lsf_mixed_long, bands_24000);
constexpr auto sfb_22050_mixed = mixed(lsf_mixed_long, bands_22050);
constexpr auto sfb_16000_mixed = mixed(lsf_mixed_long, bands_16000);
// Three long bands of 12 lines, then the part of short band 1 beyond line 12 of each window,
// then short bands 2..12.
constexpr std::array<uint8_t, 39> sfb_8000_mixed = {
    12, 12, 12, 4,  4,  4,  8,  8,  8,  12, 12, 12, 16, 16, 16, 20, 20, 20, 24, 24,
    24, 28, 28, 28, 36, 36, 36, 2,  2,  2,  2,  2,  2,  2,  2,  2,  26, 26, 26};

template <size_t N>
constexpr unsigned sum(const std::array<uint8_t, N> &widths) {
  unsigned total = 0;
  for (uint8_t width : widths) total += width;
  return total;
}
static_assert(sum(sfb_48000_long) == 576 && sum(sfb_44100_long) == 576 &&
              sum(sfb_32000_long) == 576 && sum(sfb_24000_long) == 576 &&
              sum(sfb_22050_long) == 576 && sum(sfb_8000_long) == 576);
static_assert(sum(sfb_48000_short) == 576 && sum(sfb_44100_short) == 576 &&
              sum(sfb_32000_short) == 576 && sum(sfb_24000_short) == 576 &&
              sum(sfb_22050_short) == 576 && sum(sfb_16000_short) == 576 &&
              sum(sfb_8000_short) == 576);
static_assert(sum(sfb_48000_mixed) == 576 && sum(sfb_44100_mixed) == 576 &&
              sum(sfb_32000_mixed) == 576 && sum(sfb_24000_mixed) == 576 &&
              sum(sfb_22050_mixed) == 576 && sum(sfb_16000_mixed) == 576 &&
              sum(sfb_8000_mixed) == 576);
static_assert(sum(mpeg1_mixed_long) == 36 && sum(lsf_mixed_long) == 36);

}  // namespace

constexpr std::array<sfbwidth, 9> sfbwidth_table = {{
    {sfb_48000_long.data(), sfb_48000_short.data(), sfb_48000_mixed.data()},
    {sfb_44100_long.data(), sfb_44100_short.data(), sfb_44100_mixed.data()},
    {sfb_32000_long.data(), sfb_32000_short.data(), sfb_32000_mixed.data()},
    {sfb_24000_long.data(), sfb_24000_short.data(), sfb_24000_mixed.data()},
    {sfb_22050_long.data(), sfb_22050_short.data(), sfb_22050_mixed.data()},
    {sfb_22050_long.data(), sfb_16000_short.data(), sfb_16000_mixed.data()},
    {sfb_22050_long.data(), sfb_16000_short.data(), sfb_16000_mixed.data()},
    {sfb_22050_long.data(), sfb_16000_short.data(), sfb_16000_mixed.data()},
    {sfb_8000_long.data(), sfb_8000_short.data(), sfb_8000_mixed.data()},
}};

unsigned band_table_index(const aulo_header &header) {
  const bool mpeg_2_5 = (header.flags & AULO_FLAG_MPEG_2_5) != 0;
  const uint32_t rate = mpeg_2_5 ? 2 * header.samplerate : header.samplerate;
  return ((rate >> 7) & 15) + ((rate >> 15) & 1) - 8 + (mpeg_2_5 ? 3 : 0);
}

const uint8_t *band_table(const aulo_header &header, const layer3_channel &channel) {
  const sfbwidth &row = sfbwidth_table[band_table_index(header)];
  if (channel.block_type != 2) return row.long_bands;
  return (channel.flags & III_MIXED_BLOCK_FLAG) ? row.mixed_bands : row.short_bands;
}

// ---- Side information ----------------------------------------------------------------------

namespace {

unsigned read(aulo_bitptr *ptr, uint32_t bits) {
  return static_cast<unsigned>(aulo_bit_read(ptr, bits));
}

// Notes the first error of a frame; later ones are dropped.
void note(int &result, int error) {
  if (result == 0) result = error;
}

void read_channel(aulo_bitptr *ptr, int lsf, unsigned scfsi, layer3_channel &channel,
                  int &result) {
  channel.part2_3_length = static_cast<uint16_t>(read(ptr, 12));
  channel.big_values = static_cast<uint16_t>(read(ptr, 9));
  channel.global_gain = static_cast<uint16_t>(read(ptr, 8));
  channel.scalefac_compress = static_cast<uint16_t>(read(ptr, lsf ? 9 : 4));
  if (channel.big_values > 288) note(result, AULO_ERROR_BIG_VALUES);

  channel.flags = 0;
  if (read(ptr, 1)) {  // window switching
    channel.block_type = static_cast<uint8_t>(read(ptr, 2));
    if (channel.block_type == 0) note(result, AULO_ERROR_BLOCK_TYPE);
    if (!lsf && channel.block_type == 2 && scfsi != 0) note(result, AULO_ERROR_SCFSI);

    channel.region0_count = 7;
    channel.region1_count = 36;
    if (read(ptr, 1))
      channel.flags |= III_MIXED_BLOCK_FLAG;
    else if (channel.block_type == 2)
      channel.region0_count = 8;

    for (int i = 0; i < 2; ++i) channel.table_select[i] = static_cast<uint8_t>(read(ptr, 5));
    for (uint8_t &gain : channel.subblock_gain) gain = static_cast<uint8_t>(read(ptr, 3));
  } else {
    channel.block_type = 0;
    for (uint8_t &table : channel.table_select) table = static_cast<uint8_t>(read(ptr, 5));
    channel.region0_count = static_cast<uint8_t>(read(ptr, 4));
    channel.region1_count = static_cast<uint8_t>(read(ptr, 3));
  }
  // MPEG-1: preflag, scalefac_scale, count1table_select; LSF has no preflag.
  channel.flags = static_cast<uint8_t>(channel.flags | read(ptr, lsf ? 2 : 3));
}

}  // namespace

int III_sideinfo(aulo_bitptr *ptr, unsigned nch, int lsf, layer3_sideinfo *si,
                 unsigned *data_bits, unsigned *private_bit_count) {
  int result = 0;
  *data_bits = 0;
  *private_bit_count = lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3);

  si->main_data_begin = read(ptr, lsf ? 8 : 9);
  si->private_bits = read(ptr, *private_bit_count);

  unsigned ngr = 1;
  if (!lsf) {
    ngr = 2;
    for (unsigned ch = 0; ch < nch; ++ch) si->scfsi[ch] = static_cast<uint8_t>(read(ptr, 4));
  }

  for (unsigned gr = 0; gr < ngr; ++gr) {
    for (unsigned ch = 0; ch < nch; ++ch) {
      layer3_channel &channel = si->granules[gr].channels[ch];
      read_channel(ptr, lsf, lsf ? 0 : si->scfsi[ch], channel, result);
      *data_bits += channel.part2_3_length;
    }
  }
  return result;
}

// ---- Scalefactors --------------------------------------------------------------------------

namespace {

// Reads a channel's scalefactors without passing the end of its part2_3_length: bits that
// would lie beyond are counted but not read (they give 0), so the spectrum decoder refuses the
// channel as too short without anything having been read past its data.
class part2_reader {
 public:
  part2_reader(aulo_bitptr *ptr, unsigned limit) : ptr_(ptr), limit_(limit) {}

  uint8_t read(unsigned bits) {
    length_ += bits;
    if (length_ > limit_) return 0;
    return static_cast<uint8_t>(aulo_bit_read(ptr_, bits));
  }
  unsigned length() const { return length_; }

 private:
  aulo_bitptr *ptr_;
  unsigned limit_;
  unsigned length_ = 0;
};

struct slen_pair {
  uint8_t slen1, slen2;
};

// By MPEG-1 scalefac_compress: bit widths of the lower and the upper bands' scalefactors.
constexpr std::array<slen_pair, 16> sflen_table = {{{0, 0},
                                                    {0, 1},
                                                    {0, 2},
                                                    {0, 3},
                                                    {3, 0},
                                                    {1, 1},
                                                    {1, 2},
                                                    {1, 3},
                                                    {2, 1},
                                                    {2, 2},
                                                    {2, 3},
                                                    {3, 1},
                                                    {3, 2},
                                                    {3, 3},
                                                    {4, 2},
                                                    {4, 3}}};

// LSF scalefactors per partition, by row (from scalefac_compress), block kind (long, short,
// mixed) and partition.
constexpr uint8_t nsfb_table[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr bool nsfb_rows_add_up() {
  for (const auto &row : nsfb_table) {
    const int totals[3] = {21, 36, 33};
    for (int k = 0; k < 3; ++k)
      if (row[k][0] + row[k][1] + row[k][2] + row[k][3] != totals[k]) return false;
  }
  return true;
}
static_assert(nsfb_rows_add_up());

// The bit widths of an LSF channel's four partitions and the row of nsfb_table they go with.
struct lsf_layout {
  unsigned slen[4];
  unsigned row;
};

lsf_layout intensity_layout(unsigned t) {
  if (t < 180) return {{t / 36, (t % 36) / 6, (t % 36) % 6, 0}, 3};
  if (t < 244) {
    t -= 180;
    return {{(t % 64) / 16, (t % 16) / 4, t % 4, 0}, 4};
  }
  t -= 244;
  return {{t / 3, t % 3, 0, 0}, 5};
}

lsf_layout plain_layout(unsigned t) {
  if (t < 400) return {{(t / 16) / 5, (t / 16) % 5, (t % 16) / 4, t % 4}, 0};
  if (t < 500) {
    t -= 400;
    return {{(t / 4) / 5, (t / 4) % 5, t % 4, 0}, 1};
  }
  t -= 500;
  return {{t / 3, t % 3, 0, 0}, 2};
}

}  // namespace

unsigned III_scalefactors(aulo_bitptr *ptr, layer3_channel *channel,
                          const layer3_channel *gr0ch, unsigned scfsi) {
  part2_reader reader(ptr, channel->part2_3_length);
  const slen_pair slen = sflen_table[channel->scalefac_compress & 15];

  if (channel->block_type == 2) {
    const unsigned lower = (channel->flags & III_MIXED_BLOCK_FLAG) ? 17 : 18;
    unsigned sfb = 0;
    for (unsigned i = 0; i < lower; ++i) channel->scalefac[sfb++] = reader.read(slen.slen1);
    for (unsigned i = 0; i < 18; ++i) channel->scalefac[sfb++] = reader.read(slen.slen2);
    for (unsigned i = 0; i < 3; ++i) channel->scalefac[sfb++] = 0;
    return reader.length();
  }

  // Four band groups, each reused from the first granule when its scfsi bit is set.
  struct group {
    unsigned first, end, mask;
    uint8_t slen;
  };
  const group groups[4] = {{0, 6, 0x8, slen.slen1},
                           {6, 11, 0x4, slen.slen1},
                           {11, 16, 0x2, slen.slen2},
                           {16, 21, 0x1, slen.slen2}};
  for (const group &g : groups) {
    for (unsigned sfb = g.first; sfb < g.end; ++sfb)
      channel->scalefac[sfb] = (scfsi & g.mask) ? gr0ch->scalefac[sfb] : reader.read(g.slen);
  }
  channel->scalefac[21] = 0;
  return reader.length();
}

unsigned III_scalefactors_lsf(aulo_bitptr *ptr, layer3_channel *channel,
                              layer3_channel *illegal_pos, int mode_extension) {
  part2_reader reader(ptr, channel->part2_3_length);
  const unsigned kind =
      channel->block_type != 2 ? 0 : (channel->flags & III_MIXED_BLOCK_FLAG) ? 2 : 1;
  const bool intensity = (mode_extension & III_MODE_EXT_INTENSITY) && illegal_pos;

  lsf_layout layout;
  if (intensity) {
    layout = intensity_layout(channel->scalefac_compress >> 1);
  } else {
    layout = plain_layout(channel->scalefac_compress);
    if (layout.row == 2) channel->flags |= III_PREFLAG;
  }

  unsigned n = 0;
  for (unsigned part = 0; part < 4; ++part) {
    const unsigned bits = layout.slen[part];
    for (unsigned i = 0; i < nsfb_table[layout.row][kind][part]; ++i, ++n) {
      const uint8_t value = reader.read(bits);
      channel->scalefac[n] = value;
      if (intensity) illegal_pos->scalefac[n] = value == (1u << bits) - 1 ? 1 : 0;
    }
  }
  for (; n < 39; ++n) {
    channel->scalefac[n] = 0;
    if (intensity) illegal_pos->scalefac[n] = 0;
  }
  return reader.length();
}

// ---- Requantisation ------------------------------------------------------------------------

namespace {

// Exact 128-bit unsigned arithmetic in two 64-bit words, for the v^(4/3) rounding rule.
struct u128 {
  uint64_t hi, lo;
};

constexpr u128 mul_64_32(uint64_t a, uint64_t b) {  // b < 2^32
  const uint64_t low = (a & 0xffffffff) * b;
  const uint64_t high = (a >> 32) * b + (low >> 32);
  return {high >> 32, (high << 32) | (low & 0xffffffff)};
}

constexpr u128 shift_left(uint64_t a, unsigned s) {  // s < 128
  if (s == 0) return {0, a};
  if (s >= 64) return {a << (s - 64), 0};
  return {a >> (64 - s), a << s};
}

constexpr bool at_most(u128 a, u128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo); }

// Cube root of a by Newton's method from above, in floating point: only a first guess.
constexpr long double cbrt_from_above(long double a, long double start) {
  long double y = start;
  for (int i = 0; i < 6; ++i) y = (2 * y + a / (y * y)) / 3;
  return y;
}

// v^(4/3) as mantissa (27 bits, 2^26 <= m < 2^27) and exponent: the value rounded to 28
// significant bits (half up), then its last bit dropped.
constexpr uint32_t rq_entry(uint32_t v) {
  if (v == 0) return 0;
  const uint64_t v4 = uint64_t{v} * v * v * v;
  // floor(log2(v^(4/3))): 2^(3k) <= v^4 < 2^(3k + 3)
  const auto k = static_cast<unsigned>((std::bit_width(v4) - 1) / 3);
  const unsigned exponent = k + 2;
  const unsigned s = 29 - exponent;
  // R = round(v^(4/3) 2^s): the largest R with (2R - 1)^3 <= 8 v^4 2^(3s). A floating-point
  // guess and a few exact integer steps from it keep the evaluation within every compiler's
  // limit; the steps alone decide the result.
  const u128 limit = shift_left(v4, 3 * s + 3);
  const auto rounds_to_at_least = [limit](uint64_t r) {
    const uint64_t odd = 2 * r - 1;
    return at_most(mul_64_32(odd * odd, odd), limit);
  };
  const long double root = cbrt_from_above(static_cast<long double>(v4), uint64_t{2} << k);
  auto r = static_cast<uint64_t>(root * (uint64_t{1} << s) + 0.5L);
  while (!rounds_to_at_least(r)) --r;
  while (rounds_to_at_least(r + 1)) ++r;
  return static_cast<uint32_t>(r / 2) | (exponent << 27);
}

constexpr std::array<uint32_t, 8207> make_rq_table() {
  std::array<uint32_t, 8207> table{};
  for (uint32_t v = 0; v < table.size(); ++v) table[v] = rq_entry(v);
  return table;
}

constexpr uint32_t rq(uint32_t mantissa, uint32_t exponent) { return mantissa | exponent << 27; }

constexpr std::array<aulo_fixed_t, 7> make_root_table() {
  std::array<aulo_fixed_t, 7> table{};
  for (int k = -3; k <= 3; ++k) table[k + 3] = to_fixed(pow2_quarter(k));
  return table;
}

}  // namespace

constexpr std::array<uint32_t, 8207> rq_table = make_rq_table();
static_assert(rq_table[0] == 0 && rq_table[1] == rq(0x4000000, 2) &&
              rq_table[2] == rq(0x50A28BE, 3) && rq_table[3] == rq(0x453A5CD, 4) &&
              rq_table[8] == rq(0x4000000, 6) && rq_table[64] == rq(0x4000000, 10) &&
              rq_table[1000] == rq(0x4E20000, 15) && rq_table[8206] == rq(0x50D198D, 19));

constexpr std::array<aulo_fixed_t, 7> root_table = make_root_table();
static_assert(root_table == std::array<aulo_fixed_t, 7>{0x09837F05, 0x0B504F33, 0x0D744FCD,
                                                        0x10000000, 0x1306FE0A, 0x16A09E66,
                                                        0x1AE89F99});

// Long-block preemphasis by band; band 21 carries none.
constexpr std::array<uint8_t, 22> pretab = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

void III_exponents(const layer3_channel &channel, const uint8_t *sfbwidth, int exponents[39]) {
  const int gain = static_cast<int>(channel.global_gain) - 210;
  const unsigned shift = (channel.flags & III_SCALEFAC_SCALE) ? 2 : 1;
  const bool preflag = (channel.flags & III_PREFLAG) != 0;

  const auto long_exponent = [&](unsigned sfb) {
    const unsigned boost = preflag ? pretab[sfb] : 0;
    return gain - static_cast<int>((channel.scalefac[sfb] + boost) << shift);
  };

  if (channel.block_type != 2) {
    for (unsigned sfb = 0; sfb < 22; ++sfb) exponents[sfb] = long_exponent(sfb);
    return;
  }

  unsigned sfb = 0, line = 0;
  if (channel.flags & III_MIXED_BLOCK_FLAG) {
    for (; line < 36; line += sfbwidth[sfb++]) exponents[sfb] = long_exponent(sfb);
  }
  int window_gain[3];
  for (unsigned w = 0; w < 3; ++w) window_gain[w] = gain - 8 * channel.subblock_gain[w];
  for (; line < 576; line += 3 * sfbwidth[sfb], sfb += 3) {
    for (unsigned w = 0; w < 3; ++w)
      exponents[sfb + w] = window_gain[w] - static_cast<int>(channel.scalefac[sfb + w] << shift);
  }
}

namespace {

constexpr aulo_fixed_t requantize(unsigned value, int exponent) {
  const int frac = exponent % 4;
  const int q = exponent / 4;
  const uint32_t entry = rq_table[value];
  const uint32_t mantissa = entry & 0x7ffffff;
  const int e = q + static_cast<int>(entry >> 27);

  aulo_fixed_t result;
  if (e < 0) {
    result = -e >= 32 ? 0
                      : static_cast<aulo_fixed_t>((mantissa + (1u << (-e - 1))) >> -e);
  } else if (e > 4) {
    result = AULO_F_MAX;
  } else {
    result = static_cast<aulo_fixed_t>(mantissa << e);
  }
  return frac != 0 ? saturating_mul(result, root_table[3 + frac]) : result;
}

// The magnitudes of the values 0..15 under each exponent, one cache line a row. Below the lowest
// row every value gives 0, above the highest every non-zero value saturates.
constexpr int ROW_LOWEST = -160, ROW_HIGHEST = 12;
using requant_row = std::array<aulo_fixed_t, 16>;

constexpr std::array<requant_row, ROW_HIGHEST - ROW_LOWEST + 1> make_requant_rows() {
  std::array<requant_row, ROW_HIGHEST - ROW_LOWEST + 1> rows{};
  for (int e = ROW_LOWEST; e <= ROW_HIGHEST; ++e)
    for (unsigned v = 0; v < 16; ++v) rows[e - ROW_LOWEST][v] = requantize(v, e);
  return rows;
}

}  // namespace

alignas(64) constexpr auto requant_rows = make_requant_rows();
static_assert(requantize(15, ROW_LOWEST) == 0 && requantize(15, ROW_LOWEST - 3) == 0 &&
              requantize(1, ROW_HIGHEST) == AULO_F_MAX &&
              requantize(1, ROW_HIGHEST + 3) == AULO_F_MAX);

aulo_fixed_t III_requantize(unsigned value, int exponent) { return requantize(value, exponent); }

const aulo_fixed_t *III_requant_row(int exponent) {
  const int row = exponent < ROW_LOWEST    ? ROW_LOWEST
                  : exponent > ROW_HIGHEST ? ROW_HIGHEST
                                           : exponent;
  return requant_rows[static_cast<unsigned>(row - ROW_LOWEST)].data();
}

// ---- Huffman decoding ----------------------------------------------------------------------

namespace {

// The bits of part 3 in a word, the next bit on top. A refill inside part 3 is one load of the
// 8 bytes after those already held; within 8 bytes of its end it reads byte by byte only the
// bytes that hold the bits asked for, no further than a byte-wise reader would. A code begins
// while a bit of part 3 is left, so the reads past its end are at most those of one pair and
// the rest of their last byte, inside the guard bytes behind all main data.
class bit_reservoir {
 public:
  // The most a refill promises.
  static constexpr int MOST_BITS = 56;
  // A pointer with no bits left in its byte (left 0) starts at the next byte.
  bit_reservoir(const aulo_bitptr &start, int part3_length)
      : base_(start.byte), next_((8 - start.left) >> 3),
        fast_limit_((8 - start.left + part3_length - 64) >> 3), left_(part3_length) {
    const int held = start.left & 7;  // bits of a byte begun before part 3
    if (part3_length <= 0 || held == 0) return;
    bits_ = uint64_t{base_[next_++]} << (64 - held);
    count_ = held;
  }

  // At least `bits` valid bits (at most MOST_BITS) on top; the bits below them are those of the
  // stream or 0.
  void refill(int bits) {
    if (next_ <= fast_limit_) {
      uint64_t word;
      std::memcpy(&word, base_ + next_, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      bits_ |= word >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      for (; count_ < bits; count_ += 8) bits_ |= uint64_t{base_[next_++]} << (56 - count_);
    }
  }
  uint64_t top() const { return bits_; }
  void consume(unsigned bits) {
    bits_ <<= bits;
    count_ -= static_cast<int>(bits);
    left_ -= static_cast<int>(bits);
  }
  // Bits of part 3 not yet consumed; negative after an overrun.
  int unconsumed() const { return left_; }

 private:
  const unsigned char *base_;
  uint64_t bits_ = 0;
  int count_ = 0, next_;
  const int fast_limit_;  // the last byte from which 8 bytes stay inside part 3
  int left_;
};

// A pair's codeword (at most 19 bits) and the signs of its values when it has no escapes; a
// quadruple's codeword (at most 6) and signs. An escaped value takes its extra bits and sign.
constexpr int PAIR_BITS = 19 + 2, QUAD_BITS = 6 + 4;
static_assert(2 * PAIR_BITS <= bit_reservoir::MOST_BITS && 13 + 1 <= bit_reservoir::MOST_BITS);
static_assert(19 + 2 * (13 + 1) + 7 <= 8 * AULO_BUFFER_GUARD,
              "the reads for a pair begun at part 3's last bit end inside the guard bytes");

// The value entry of the pair codeword at the top of `bits`; `skipped` gets the bits of the
// links passed on the way.
uint32_t decode_pair(uint64_t bits, const uint32_t *codes, unsigned &skipped) {
  unsigned width = HUFF_WIDE_ROOT_BITS;
  uint32_t entry = codes[bits >> (64 - width)];
  skipped = 0;
  while (entry & HUFF_WIDE_LINK) [[unlikely]] {
    skipped += width;
    width = entry & 0xff;
    entry = codes[((entry & ~HUFF_WIDE_LINK) >> 8) + ((bits << skipped) >> (64 - width))];
  }
  return entry;
}

constexpr unsigned pair_length(uint32_t entry) { return entry & 0xff; }
constexpr unsigned pair_x(uint32_t entry) { return (entry >> 8) & 15; }
constexpr unsigned pair_y(uint32_t entry) { return (entry >> 12) & 15; }
constexpr unsigned pair_signed_length(uint32_t entry) { return (entry >> 16) & 0xff; }

// `magnitude` negated when `negative` (0 or 1). Branch-free: the signs of random data are not
// predictable.
aulo_fixed_t with_sign(aulo_fixed_t magnitude, uint32_t negative) {
  return static_cast<aulo_fixed_t>((static_cast<uint32_t>(magnitude) ^ (0u - negative)) +
                                   negative);
}

// Walks the band table alongside the output: the current band's end and row of magnitudes.
class band_walk {
 public:
  band_walk(const uint8_t *sfbwidth, const int *exponents)
      : width_(sfbwidth + 1), exponent_(exponents + 1), end_(sfbwidth[0]),
        exponent_now_(exponents[0]), row_(III_requant_row(exponents[0])) {}

  bool at_end(unsigned line) const { return line == end_; }
  unsigned end() const { return end_; }
  void next() {
    end_ += *width_++;
    const int exponent = *exponent_++;
    if (exponent == exponent_now_) return;
    exponent_now_ = exponent;
    row_ = III_requant_row(exponent);
  }
  int exponent() const { return exponent_now_; }
  // Requantised magnitudes of the values 0..15.
  const aulo_fixed_t *row() const { return row_; }

 private:
  const uint8_t *width_;
  const int *exponent_;
  unsigned end_;
  int exponent_now_;
  const aulo_fixed_t *row_;
};

// One value of a big_values pair with escape: 15 plus linbits extra bits, requantised apart,
// then its sign.
aulo_fixed_t escaped_line(bit_reservoir &bits, unsigned value, unsigned linbits,
                          const band_walk &band) {
  if (value == 0) return 0;
  const bool escaped = value == 15;
  bits.refill(escaped ? static_cast<int>(linbits) + 1 : 1);
  const uint64_t word = bits.top();
  const unsigned used = escaped ? linbits : 0;
  const aulo_fixed_t magnitude =
      escaped ? requantize(15 + static_cast<unsigned>(word >> (64 - linbits)), band.exponent())
              : band.row()[value];
  bits.consume(used + 1);
  return with_sign(magnitude, static_cast<uint32_t>((word << used) >> 63));
}

// Pairs from `line` up to `stop` under one table and row of magnitudes, while part 3 lasts;
// returns the line after the last pair. The entry gives the bits of codeword and signs at once,
// so the next codeword's lookup waits on one load only; one refill serves two pairs.
unsigned plain_pairs(bit_reservoir &bits, aulo_fixed_t xr[576], unsigned line, unsigned stop,
                     const uint32_t *codes, const aulo_fixed_t *row) {
  const auto pair = [&] {
    const uint64_t word = bits.top();
    unsigned skipped;
    const uint32_t entry = decode_pair(word, codes, skipped);
    bits.consume(skipped + pair_signed_length(entry));
    const unsigned x = pair_x(entry), y = pair_y(entry);
    const uint64_t signs = word << (skipped + pair_length(entry));
    xr[line] = with_sign(row[x], static_cast<uint32_t>(signs >> 63) & (x != 0));
    xr[line + 1] = with_sign(row[y], static_cast<uint32_t>((signs << (x != 0)) >> 63) & (y != 0));
    line += 2;
  };
  while (line < stop && bits.unconsumed() > 0) {
    bits.refill(2 * PAIR_BITS);
    pair();
    if (line < stop && bits.unconsumed() > 0) pair();
  }
  return line;
}

unsigned escaped_pairs(bit_reservoir &bits, aulo_fixed_t xr[576], unsigned line, unsigned stop,
                       const huff_wide_table &table, const band_walk &band) {
  for (; line < stop && bits.unconsumed() > 0; line += 2) {
    bits.refill(PAIR_BITS);
    unsigned skipped;
    const uint32_t entry = decode_pair(bits.top(), table.codes, skipped);
    bits.consume(skipped + pair_length(entry));
    xr[line] = escaped_line(bits, pair_x(entry), table.linbits, band);
    xr[line + 1] = escaped_line(bits, pair_y(entry), table.linbits, band);
  }
  return line;
}

// A count1 line from its two bits of a quadruple entry: the value, then its sign (0 with the
// value 0).
aulo_fixed_t count1_line(unsigned field, aulo_fixed_t one) {
  const uint32_t magnitude = static_cast<uint32_t>(one) & (0u - (field & 1));
  return with_sign(static_cast<aulo_fixed_t>(magnitude), (field >> 1) & 1);
}

}  // namespace

int III_huffdecode(aulo_bitptr *ptr, aulo_fixed_t xr[576], const layer3_channel &channel,
                   const uint8_t *sfbwidth, unsigned part2_length) {
  const int part3_length = static_cast<int>(channel.part2_3_length) - static_cast<int>(part2_length);
  if (part3_length < 0) return AULO_ERROR_PART2_3_LENGTH;

  int exponents[39];
  III_exponents(channel, sfbwidth, exponents);

  bit_reservoir bits(*ptr, part3_length);
  aulo_bit_skip(ptr, static_cast<uint32_t>(part3_length));

  unsigned line = 0;
  band_walk band(sfbwidth, exponents);
  int region_count = channel.region0_count + 1;
  unsigned region = 0;
  const huff_wide_table *table = &huff_pair_wide[channel.table_select[0]];
  if (!table->codes) return AULO_ERROR_HUFFMAN_TABLE;

  // Band by band: regions and exponents change only at band boundaries.
  const unsigned big_end = 2u * channel.big_values;
  while (line < big_end && bits.unconsumed() > 0) {
    if (band.at_end(line)) {
      if (--region_count == 0) {
        region_count = region == 0 ? channel.region1_count + 1 : 0;
        table = &huff_pair_wide[channel.table_select[++region]];
        if (!table->codes) return AULO_ERROR_HUFFMAN_TABLE;
      }
      band.next();
    }
    const unsigned stop = band.end() < big_end ? band.end() : big_end;
    line = table->linbits ? escaped_pairs(bits, xr, line, stop, *table, band)
                          : plain_pairs(bits, xr, line, stop, table->codes, band.row());
  }
  if (bits.unconsumed() < 0) return AULO_ERROR_HUFFMAN_OVERRUN;

  const auto &quads = huff_quad_wide[(channel.flags & III_COUNT1TABLE_SELECT) ? 1 : 0];
  const auto next_band = [&] {
    if (band.at_end(line)) band.next();
  };

  while (bits.unconsumed() > 0 && line <= 572) {
    bits.refill(QUAD_BITS);
    const unsigned entry = quads[bits.top() >> (64 - QUAD_BITS)];
    bits.consume(entry & 15);
    next_band();
    xr[line] = count1_line(entry >> 4, band.row()[1]);
    xr[line + 1] = count1_line(entry >> 6, band.row()[1]);
    line += 2;
    next_band();
    xr[line] = count1_line(entry >> 8, band.row()[1]);
    xr[line + 1] = count1_line(entry >> 10, band.row()[1]);
    line += 2;
  }
  if (bits.unconsumed() < 0) line -= 4;  // the last quadruple ran past part 3: dropped

  for (; line < 576; ++line) xr[line] = 0;
  return 0;
}

// ---- Joint stereo --------------------------------------------------------------------------

namespace {

// Intensity ratios of MPEG-1: tan(p pi / 12) / (1 + tan(p pi / 12)), and 1.0 for p = 6.
constexpr std::array<aulo_fixed_t, 7> make_is_table() {
  std::array<aulo_fixed_t, 7> table{};
  for (int p = 0; p < 7; ++p) {
    const long double s = sin_pi(p, 12), c = cos_pi(p, 12);
    table[p] = to_fixed(s / (s + c));
  }
  return table;
}

// LSF intensity scales: row s, entry k is i0^(k + 1) with i0 = 2^(-1/4) (s = 0) or 2^(-1/2).
constexpr std::array<std::array<aulo_fixed_t, 15>, 2> make_is_lsf_table() {
  std::array<std::array<aulo_fixed_t, 15>, 2> table{};
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 15; ++k) table[s][k] = to_fixed(pow2_quarter(-(s + 1) * (k + 1)));
  return table;
}

}  // namespace

constexpr std::array<aulo_fixed_t, 7> is_table = make_is_table();
static_assert(is_table == std::array<aulo_fixed_t, 7>{0x00000000, 0x0361962F, 0x05DB3D74,
                                                      0x08000000, 0x0A24C28C, 0x0C9E69D1,
                                                      0x10000000});
constexpr std::array<std::array<aulo_fixed_t, 15>, 2> is_lsf_table = make_is_lsf_table();
static_assert(is_lsf_table[0][0] == 0x0D744FCD && is_lsf_table[0][1] == 0x0B504F33 &&
              is_lsf_table[0][2] == 0x09837F05 && is_lsf_table[0][3] == 0x08000000 &&
              is_lsf_table[0][14] == 0x01306FE1 && is_lsf_table[1][0] == 0x0B504F33 &&
              is_lsf_table[1][1] == 0x08000000 && is_lsf_table[1][2] == 0x05A8279A &&
              is_lsf_table[1][3] == 0x04000000 && is_lsf_table[1][14] == 0x0016A09E);

namespace {

constexpr aulo_fixed_t INV_SQRT2 = to_fixed(1 / sqrt_ld(2));
static_assert(INV_SQRT2 == 0x0B504F33);

bool has_data(const aulo_fixed_t *lines, unsigned width) {
  for (unsigned i = 0; i < width; ++i)
    if (lines[i] != 0) return true;
  return false;
}

// Switches intensity stereo off below the last band entries (per window in short blocks) in
// which the right channel has data.
void intensity_bound(const aulo_fixed_t *right, const layer3_channel &channel,
                     const uint8_t *sfbwidth, uint16_t band_modes[39]) {
  unsigned long_limit = 0;
  if (channel.block_type != 2) {
    unsigned line = 0;
    for (unsigned sfb = 0; sfb < 22; line += sfbwidth[sfb++])
      if (has_data(right + line, sfbwidth[sfb])) long_limit = sfb + 1;
    for (unsigned sfb = 0; sfb < long_limit; ++sfb) band_modes[sfb] &= ~III_MODE_EXT_INTENSITY;
    return;
  }

  unsigned short_start = 0, short_limit = 0, window_limit[3] = {0, 0, 0};
  unsigned sfb = 0, line = 0;
  if (channel.flags & III_MIXED_BLOCK_FLAG) {
    for (; line < 36; line += sfbwidth[sfb++])
      if (has_data(right + line, sfbwidth[sfb])) long_limit = sfb + 1;
    short_start = sfb;
  }
  for (unsigned w = 0; line < 576; line += sfbwidth[sfb++], w = (w + 1) % 3) {
    if (has_data(right + line, sfbwidth[sfb])) window_limit[w] = short_limit = sfb + 1;
  }
  if (short_limit != 0) long_limit = short_start;

  for (sfb = 0; sfb < long_limit; ++sfb) band_modes[sfb] &= ~III_MODE_EXT_INTENSITY;
  for (unsigned w = 0; sfb < short_limit; ++sfb, w = (w + 1) % 3)
    if (sfb < window_limit[w]) band_modes[sfb] &= ~III_MODE_EXT_INTENSITY;
}

// Entries of a band table up to line 576: 22 long, 39 short, 36 to 39 mixed.
unsigned table_entries(const uint8_t *sfbwidth) {
  unsigned entries = 0;
  for (unsigned line = 0; line < 576; line += sfbwidth[entries++]) {
  }
  return entries;
}

// An entry's intensity position; an illegal one leaves the entry to middle/side or plain stereo.
struct is_position {
  unsigned position;
  bool illegal;
};

// The intensity position of every entry. The top entries carry no scalefactor of their own
// (long band 21; short band 12 of each window, the last three entries): each takes the position
// and the illegal flag of the entry just below it in its window when that entry is intensity
// coded, and otherwise the neutral position, which gives both channels the same share of the
// left value (LSF 0: both L; MPEG-1 3: both L/2).
void intensity_positions(const layer3_channel &right, const uint8_t *illegal_pos,
                         unsigned entries, const uint16_t band_modes[39],
                         is_position positions[39]) {
  for (unsigned sfb = 0; sfb < entries; ++sfb) {
    const unsigned position = right.scalefac[sfb];
    positions[sfb] = {position, illegal_pos ? illegal_pos[sfb] != 0 : position >= 7};
  }
  const unsigned step = right.block_type == 2 ? 3 : 1;  // the entry below in the same window
  const is_position neutral = {illegal_pos ? 0u : 3u, false};
  for (unsigned top = entries - step; top < entries; ++top) {
    const unsigned below = top - step;
    positions[top] = (band_modes[below] & III_MODE_EXT_INTENSITY) ? positions[below] : neutral;
  }
}

void intensity_lsf(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width, unsigned position,
                   const std::array<aulo_fixed_t, 15> &scale) {
  for (unsigned i = 0; i < width; ++i) {
    const aulo_fixed_t l = left[i];
    if (position == 0) {
      right[i] = l;
      continue;
    }
    const aulo_fixed_t v = aulo_f_mul(l, scale[(position - 1) / 2]);
    if (position & 1) {
      left[i] = v;
      right[i] = l;
    } else {
      right[i] = v;
    }
  }
}

void intensity_mpeg1(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width,
                     unsigned position) {
  for (unsigned i = 0; i < width; ++i) {
    const aulo_fixed_t l = left[i];
    left[i] = aulo_f_mul(l, is_table[position]);
    right[i] = aulo_f_mul(l, is_table[6 - position]);
  }
}

void middle_side_portable(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    const aulo_fixed_t m = left[i], s = right[i];
    left[i] = saturating_mul(int64_t{m} + s, INV_SQRT2);
    right[i] = saturating_mul(int64_t{m} - s, INV_SQRT2);
  }
}

}  // namespace

int III_stereo(aulo_fixed_t xr[2][576], const layer3_granule *granule, aulo_header *header,
               const uint8_t *sfbwidth) {
  const layer3_channel &left = granule->channels[0];
  const layer3_channel &right = granule->channels[1];
  if (left.block_type != right.block_type ||
      (left.flags & III_MIXED_BLOCK_FLAG) != (right.flags & III_MIXED_BLOCK_FLAG))
    return AULO_ERROR_JS_BLOCK_TYPE;

  const auto mode_extension = static_cast<unsigned>(header->mode_extension);
  uint16_t band_modes[39];
  for (uint16_t &mode : band_modes) mode = static_cast<uint16_t>(mode_extension);
  const unsigned entries = table_entries(sfbwidth);

  if (mode_extension & III_MODE_EXT_INTENSITY) {
    header->flags |= AULO_FLAG_INTENSITY_STEREO;
    intensity_bound(xr[1], right, sfbwidth, band_modes);

    const bool lsf = (header->flags & AULO_FLAG_LSF) != 0;
    // LSF frames, which have one granule, keep the right channel's illegal-position flags in
    // the unused second one.
    const uint8_t *illegal_pos = lsf ? granule[1].channels[1].scalefac : nullptr;
    is_position positions[39];
    intensity_positions(right, illegal_pos, entries, band_modes, positions);
    const auto &scale = is_lsf_table[right.scalefac_compress & 1];
    unsigned line = 0;
    for (unsigned sfb = 0; sfb < entries; line += sfbwidth[sfb++]) {
      if (!(band_modes[sfb] & III_MODE_EXT_INTENSITY)) continue;
      const is_position &at = positions[sfb];
      if (at.illegal) {
        band_modes[sfb] &= ~III_MODE_EXT_INTENSITY;
        continue;
      }
      if (lsf)
        intensity_lsf(xr[0] + line, xr[1] + line, sfbwidth[sfb], at.position, scale);
      else
        intensity_mpeg1(xr[0] + line, xr[1] + line, sfbwidth[sfb], at.position);
    }
  }

  if (mode_extension & III_MODE_EXT_MIDSIDE) {
    header->flags |= AULO_FLAG_MS_STEREO;
    // Neighbouring middle/side entries go to the kernel as one run.
    unsigned line = 0, run = 0;
    for (unsigned sfb = 0; sfb < entries; line += sfbwidth[sfb++]) {
      if (band_modes[sfb] == III_MODE_EXT_MIDSIDE) {
        run += sfbwidth[sfb];
        continue;
      }
      III_middle_side(xr[0] + line - run, xr[1] + line - run, run);
      run = 0;
    }
    III_middle_side(xr[0] + line - run, xr[1] + line - run, run);
  }
  return 0;
}

// ---- Reordering and alias reduction --------------------------------------------------------

namespace {

// Alias-reduction butterflies from the coefficients c_i of the standard: cs = 1 / sqrt(1 + c^2),
// ca = c / sqrt(1 + c^2).
constexpr long double alias_c[8] = {-0.6L,   -0.535L, -0.33L,   -0.185L,
                                    -0.095L, -0.041L, -0.0142L, -0.0037L};

constexpr std::array<aulo_fixed_t, 8> make_alias(bool sine) {
  std::array<aulo_fixed_t, 8> table{};
  for (int i = 0; i < 8; ++i) {
    const long double norm = sqrt_ld(1 + alias_c[i] * alias_c[i]);
    table[i] = to_fixed((sine ? alias_c[i] : 1) / norm);
  }
  return table;
}
}  // namespace

constexpr std::array<aulo_fixed_t, 8> cs = make_alias(false);
constexpr std::array<aulo_fixed_t, 8> ca = make_alias(true);
static_assert(cs == std::array<aulo_fixed_t, 8>{0x0DB84A81, 0x0E1B9D7F, 0x0F31ADCF, 0x0FBBA815,
                                                0x0FEDA417, 0x0FFC8FC8, 0x0FFF964C, 0x0FFFF8D3});
static_assert(ca == std::array<aulo_fixed_t, 8>{-138108903, -126629586, -84121620, -48831953,
                                                -25387066, -10996615, -3811399, -993204});

namespace {

// Where line f of a window (its frequency order) goes among a short block's subband samples,
// less 6 w: subband f / 6, slot f % 6, 18 lines a subband.
constexpr std::array<uint16_t, 192> make_short_slots() {
  std::array<uint16_t, 192> table{};
  for (unsigned f = 0; f < 192; ++f) table[f] = static_cast<uint16_t>(18 * (f / 6) + f % 6);
  return table;
}
constexpr std::array<uint16_t, 192> short_slots = make_short_slots();

}  // namespace

void III_reorder(aulo_fixed_t xr[576], const layer3_channel &channel, const uint8_t *sfbwidth) {
  aulo_fixed_t tmp[576];
  unsigned first_short_subband = 0;
  if (channel.flags & III_MIXED_BLOCK_FLAG) {
    first_short_subband = 2;
    for (unsigned line = 0; line < 36;) line += *sfbwidth++;  // the long bands
  }

  // Each entry is one window's part of a band; a window's lines follow each other in frequency.
  unsigned frequency[3];
  for (unsigned &f : frequency) f = 6 * first_short_subband;
  for (unsigned line = 18 * first_short_subband, w = 0; line < 576; w = (w + 1) % 3) {
    const unsigned width = std::min<unsigned>(*sfbwidth++, 576 - line);
    const uint16_t *to = &short_slots[frequency[w]];
    for (unsigned i = 0; i < width; ++i) tmp[to[i] + 6 * w] = xr[line + i];
    line += width;
    frequency[w] += width;
  }
  const unsigned first_line = 18 * first_short_subband;
  std::memcpy(&xr[first_line], &tmp[first_line], (576 - first_line) * sizeof(aulo_fixed_t));
}

namespace {

void alias_portable(aulo_fixed_t xr[576], int lines) {
  for (int boundary = 18; boundary < lines; boundary += 18) {
    for (int i = 0; i < 8; ++i) {
      const aulo_fixed_t a = xr[boundary - 1 - i];
      const aulo_fixed_t u = xr[boundary + i];
      if ((a | u) == 0) continue;
      xr[boundary - 1 - i] = saturating_add(aulo_f_mul(a, cs[i]), aulo_f_mul(wrap_neg(u), ca[i]));
      xr[boundary + i] = saturating_add(aulo_f_mul(u, cs[i]), aulo_f_mul(a, ca[i]));
    }
  }
}

}  // namespace

// ---- IMDCT, windowing, overlap and frequency inversion -------------------------------------

namespace {

constexpr std::array<aulo_fixed_t, 36> make_window_l() {
  std::array<aulo_fixed_t, 36> table{};
  for (int i = 0; i < 36; ++i) table[i] = to_fixed(sin_pi(2 * i + 1, 72));
  return table;
}
constexpr std::array<aulo_fixed_t, 12> make_window_s() {
  std::array<aulo_fixed_t, 12> table{};
  for (int i = 0; i < 12; ++i) table[i] = to_fixed(sin_pi(2 * i + 1, 24));
  return table;
}
// Row 2j: cos((2j + 7)(2k + 1) pi / 24); row 2j + 1: cos((2j + 19)(2k + 1) pi / 24).
constexpr std::array<std::array<aulo_fixed_t, 6>, 6> make_imdct_s() {
  std::array<std::array<aulo_fixed_t, 6>, 6> table{};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 6; ++k) {
      table[2 * j][k] = to_fixed(cos_pi((2 * j + 7) * (2 * k + 1), 24));
      table[2 * j + 1][k] = to_fixed(cos_pi((2 * j + 19) * (2 * k + 1), 24));
    }
  }
  return table;
}
// 2 cos((2i + 1) pi / (4N)) for the N-point stages.
template <size_t N>
constexpr std::array<aulo_fixed_t, N> make_scale() {
  std::array<aulo_fixed_t, N> table{};
  for (size_t i = 0; i < N; ++i) table[i] = to_fixed(2 * cos_pi(2 * i + 1, 4 * N));
  return table;
}


}  // namespace

constexpr std::array<aulo_fixed_t, 36> window_l = make_window_l();
constexpr std::array<aulo_fixed_t, 12> window_s = make_window_s();
constexpr std::array<std::array<aulo_fixed_t, 6>, 6> imdct_s = make_imdct_s();
static_assert(window_l[0] == 0x00B2AA3E && window_l[17] == 0x0FFC19FD &&
              window_l[18] == 0x0FFC19FD && window_l[35] == 0x00B2AA3E);
static_assert(window_s == std::array<aulo_fixed_t, 12>{35037858, 102725802, 163413152, 212964166,
                                                       248002024, 266138953, 266138953,
                                                       248002024, 212964166, 163413152,
                                                       102725802, 35037858});
static_assert(imdct_s[0] == std::array<aulo_fixed_t, 6>{163413152, -248002024, -35037858,
                                                        266138953, -102725802, -212964166});

namespace {

constexpr std::array<aulo_fixed_t, 9> sdctII_scale = make_scale<9>();
constexpr std::array<aulo_fixed_t, 18> dctIV_scale = make_scale<18>();
static_assert(sdctII_scale[0] == 0x1FE0D3B4 && sdctII_scale[8] == 0x02C9FAD7);
static_assert(dctIV_scale[0] == 0x1FF833FA && dctIV_scale[17] == 0x0165547C);

// -2 cos(k pi / 18) (K2 positive), the constants of the 9-point kernel.
constexpr aulo_fixed_t K1 = to_fixed(-2 * cos_pi(1, 18));
constexpr aulo_fixed_t K2 = to_fixed(2 * cos_pi(2, 18));
constexpr aulo_fixed_t K3 = to_fixed(-2 * cos_pi(3, 18));
constexpr aulo_fixed_t K4 = to_fixed(-2 * cos_pi(4, 18));
constexpr aulo_fixed_t K5 = to_fixed(-2 * cos_pi(5, 18));
constexpr aulo_fixed_t K7 = to_fixed(-2 * cos_pi(7, 18));
constexpr aulo_fixed_t K8 = to_fixed(-2 * cos_pi(8, 18));
static_assert(K1 == -528714637 && K2 == 504493634 && K3 == -464943848 && K4 == -411266979 &&
              K5 == -345093970 && K7 == -183620666 && K8 == -93226656);

// The transform templates also run on vectors of lanes, inlined into kernels compiled for
// their instruction set (below): no vector crosses a call, so GCC's note on the vector ABI
// does not apply. It is silenced to the end of the file, where GCC reports template instances.
#pragma GCC diagnostic ignored "-Wpsabi"

// The transforms' arithmetic, written once for three kinds of number: `wrapping` gives the plain
// 32-bit sums and products; `checked` gives the same and notes whether any result left the
// fixed-point range (and so wrapped around); `range_proof` runs on linear forms to find how
// large an input may be before any result can leave the range.
class wrapping {
 public:
  using value = aulo_fixed_t;
  static value add(value a, value b) { return wrap_add(a, b); }
  static value sub(value a, value b) { return wrap_sub(a, b); }
  static value neg(value a) { return wrap_neg(a); }
  static value mul(value a, value b) { return aulo_f_mul(a, b); }
  static value half(value a) { return a / 2; }
  // A product by a window (below 1.0 in magnitude), which cannot leave the range.
  static value window(value a, value w) { return aulo_f_mul(a, w); }
};

class checked {
 public:
  using value = aulo_fixed_t;
  value add(value a, value b) { return note(int64_t{a} + b, wrap_add(a, b)); }
  value sub(value a, value b) { return note(int64_t{a} - b, wrap_sub(a, b)); }
  value neg(value a) { return note(-int64_t{a}, wrap_neg(a)); }
  value mul(value a, value b) {
    return note((int64_t{a} * b) >> AULO_F_FRACBITS, aulo_f_mul(a, b));
  }
  static value half(value a) { return a / 2; }
  static value window(value a, value w) { return aulo_f_mul(a, w); }
  bool in_range() const { return in_range_; }

 private:
  value note(int64_t exact, value result) {
    if (exact != result) in_range_ = false;
    return result;
  }
  bool in_range_ = true;
};

// An intermediate of a transform of 18 inputs X as the exact sum of c_k X_k, give or take
// `error` (what the truncations of the products and halvings can add).
struct linear_form {
  long double c[18] = {};
  long double error = 0;
};

// Follows the linear forms through a transform. Under |X_0| + ... + |X_17| <= L an
// intermediate is at most L max|c_k| + error in magnitude, so it stays in range while L is at
// most limit().
class range_proof {
 public:
  using value = linear_form;
  constexpr value add(const value &a, const value &b) { return combine(a, b, 1); }
  constexpr value sub(const value &a, const value &b) { return combine(a, b, -1); }
  constexpr value neg(const value &a) { return combine(a, value{}, -1, -1); }
  // floor(a b / 2^28): the error of a scales with b, and the floor adds less than 1.
  constexpr value mul(const value &a, aulo_fixed_t b) {
    value r;
    const long double scale = static_cast<long double>(b) / 268435456.0L;
    for (int k = 0; k < 18; ++k) r.c[k] = a.c[k] * scale;
    r.error = a.error * (scale < 0 ? -scale : scale) + 1;
    return note(r);
  }
  // Division by 2 toward zero is off by at most 1/2.
  static constexpr value half(const value &a) {
    value r;
    for (int k = 0; k < 18; ++k) r.c[k] = a.c[k] / 2;
    r.error = a.error / 2 + 0.5L;
    return r;
  }
  constexpr value window(const value &a, aulo_fixed_t w) { return mul(a, w); }

  // The largest safe L, less one part in a million for the rounding of the long doubles.
  constexpr int64_t limit() const {
    const long double safe = limit_ * (1 - 1e-6L);
    return static_cast<int64_t>(safe);
  }

 private:
  constexpr value combine(const value &a, const value &b, int sign_b, int sign_a = 1) {
    value r;
    for (int k = 0; k < 18; ++k) r.c[k] = sign_a * a.c[k] + sign_b * b.c[k];
    r.error = a.error + b.error;
    return note(r);
  }
  constexpr value note(const value &r) {
    long double largest = 0;
    for (long double c : r.c) {
      const long double magnitude = c < 0 ? -c : c;
      if (magnitude > largest) largest = magnitude;
    }
    if (largest > 0) {
      const long double bound = (static_cast<long double>(AULO_F_MAX) - r.error) / largest;
      if (bound < limit_) limit_ = bound;
    }
    return r;
  }
  long double limit_ = 18 * 2147483648.0L;  // no 18 inputs sum to more
};

// 9-point scaled DCT-II: y0 = sum x_n, y_k = 2 sum x_n cos((2n + 1) k pi / 18), y_k stored at
// out[2k].
template <typename Arith, typename V = typename Arith::value>
constexpr void fastsdct(Arith &m, const V x[9], V *out) {
  const V a0 = m.add(x[3], x[5]), a1 = m.sub(x[3], x[5]);
  const V a2 = m.add(x[6], x[2]), a3 = m.sub(x[6], x[2]);
  const V a4 = m.add(x[1], x[7]), a5 = m.sub(x[1], x[7]);
  const V a6 = m.add(x[8], x[0]), a7 = m.sub(x[8], x[0]);

  const V a8 = m.add(a0, a2), a9 = m.sub(a0, a2);
  const V a10 = m.sub(a0, a6), a11 = m.sub(a2, a6);
  const V a12 = m.add(a8, a6), a13 = m.sub(a1, a3);
  const V a14 = m.add(a13, a7), a15 = m.add(a3, a7);
  const V a16 = m.sub(a1, a7), a17 = m.add(a1, a3);

  const V m0 = m.mul(a17, K5), m1 = m.mul(a16, K1);
  const V m2 = m.mul(a15, K7), m3 = m.mul(a14, K3);
  const V m4 = m.mul(a5, K3), m5 = m.mul(a11, K2);
  const V m6 = m.mul(a10, K8), m7 = m.mul(a9, K4);

  const V a18 = m.add(x[4], a4), a19 = m.sub(m.add(x[4], x[4]), a4);
  const V a20 = m.add(a19, m5), a21 = m.sub(a19, m5);
  const V a22 = m.add(a19, m6), a23 = m.add(m4, m2);
  const V a24 = m.sub(m4, m2), a25 = m.add(m4, m1);

  out[0] = m.add(a18, a12);
  out[2] = m.sub(m0, a25);
  out[4] = m.sub(m7, a20);
  out[6] = m3;
  out[8] = m.sub(a21, m6);
  out[10] = m.sub(a24, m1);
  out[12] = m.sub(a12, m.add(a18, a18));
  out[14] = m.add(m0, a23);
  out[16] = m.add(m7, a22);
}

// 18-point scaled DCT-II: X0 = sum x_n, X_k = 2 sum x_n cos((2n + 1) k pi / 36).
template <typename Arith, typename V = typename Arith::value>
constexpr void sdctII(Arith &m, const V x[18], V X[18]) {
  V t[9];
  for (int i = 0; i < 9; ++i) t[i] = m.add(x[i], x[17 - i]);
  fastsdct(m, t, X);
  for (int i = 0; i < 9; ++i) t[i] = m.mul(m.sub(x[i], x[17 - i]), sdctII_scale[i]);
  fastsdct(m, t, X + 1);
  for (int k = 1; k < 9; ++k) X[2 * k + 1] = m.sub(X[2 * k + 1], X[2 * k - 1]);
}

// 18-point DCT-IV: X_k = sum y_n cos((2n + 1)(2k + 1) pi / 72).
template <typename Arith, typename V = typename Arith::value>
constexpr void dctIV(Arith &m, const V y[18], V X[18]) {
  V t[18];
  for (int i = 0; i < 18; ++i) t[i] = m.mul(y[i], dctIV_scale[i]);
  sdctII(m, t, X);
  X[0] = m.half(X[0]);
  for (int k = 1; k < 18; ++k) X[k] = m.sub(m.half(X[k]), X[k - 1]);
}

// The 36-point IMDCT through the DCT-IV and its symmetries.
template <typename Arith, typename V = typename Arith::value>
constexpr void imdct36_with(Arith &m, const V X[18], V x[36]) {
  V t[18];
  dctIV(m, X, t);
  for (int i = 0; i < 9; ++i) x[i] = t[i + 9];
  for (int i = 9; i < 27; ++i) x[i] = m.neg(t[26 - i]);
  for (int i = 27; i < 36; ++i) x[i] = m.neg(t[i - 27]);
}

// Three 12-point IMDCTs, windowed and overlapped inside the 36 outputs.
template <typename Arith, typename V = typename Arith::value>
constexpr void imdct_short_with(Arith &m, const V X[18], V z[36]) {
  V y[3][12];
  for (int w = 0; w < 3; ++w) {
    const V *Y = X + 6 * w;
    for (int j = 0; j < 3; ++j) {
      V even{}, odd{};
      for (int k = 0; k < 6; ++k) {
        even = m.add(even, m.mul(Y[k], imdct_s[2 * j][k]));
        odd = m.add(odd, m.mul(Y[k], imdct_s[2 * j + 1][k]));
      }
      y[w][j] = even;
      y[w][5 - j] = m.neg(even);
      y[w][6 + j] = odd;
      y[w][11 - j] = odd;
    }
  }
  for (int i = 0; i < 6; ++i) {
    z[i] = V{};
    z[6 + i] = m.window(y[0][i], window_s[i]);
    z[12 + i] = m.add(m.window(y[0][6 + i], window_s[6 + i]), m.window(y[1][i], window_s[i]));
    z[18 + i] = m.add(m.window(y[1][6 + i], window_s[6 + i]), m.window(y[2][i], window_s[i]));
    z[24 + i] = m.window(y[2][6 + i], window_s[6 + i]);
    z[30 + i] = V{};
  }
}

// The largest sum of input magnitudes under which a transform cannot leave the range: every
// intermediate is followed from the 18 unit inputs.
template <typename Transform>
constexpr int64_t l1_limit(Transform transform) {
  range_proof proof;
  linear_form X[18], out[36];
  for (int k = 0; k < 18; ++k) X[k].c[k] = 1;
  transform(proof, X, out);
  return proof.limit();
}

constexpr int64_t IMDCT36_L1_LIMIT = l1_limit(
    [](range_proof &m, const linear_form *X, linear_form *x) { imdct36_with(m, X, x); });
constexpr int64_t IMDCT_SHORT_L1_LIMIT = l1_limit(
    [](range_proof &m, const linear_form *X, linear_form *z) { imdct_short_with(m, X, z); });
// Any spectrum whose lines sum to at most 1.0 in magnitude takes the fast path of the long
// transform; the short one covers any single line.
static_assert(IMDCT36_L1_LIMIT > 0x10000000 && IMDCT36_L1_LIMIT < 0x11000000);
static_assert(IMDCT_SHORT_L1_LIMIT > 0x80000000 && IMDCT_SHORT_L1_LIMIT < 0x82000000);

// |X_0| + ... + |X_17|, exact.
int64_t l1_norm(const aulo_fixed_t X[18]) {
  int64_t sum = 0;
  for (int k = 0; k < 18; ++k) sum += X[k] < 0 ? -int64_t{X[k]} : int64_t{X[k]};
  return sum;
}

// Runs a transform of 18 values into 36; when a result leaves the fixed-point range, runs it
// again on the inputs shifted right until none does and scales the outputs back, saturating.
// Transforms within range are untouched, bit for bit.
template <typename Transform>
void with_headroom(Transform transform, const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  if (transform(X, z)) return;
  aulo_fixed_t scaled[18];
  unsigned headroom = 0;
  do {
    ++headroom;
    for (int k = 0; k < 18; ++k) scaled[k] = X[k] >> headroom;
  } while (!transform(scaled, z));
  for (int i = 0; i < 36; ++i) z[i] = saturate(int64_t{z[i]} * (int64_t{1} << headroom));
}

template <typename Arith, typename V = typename Arith::value>
void window_long_with(Arith &m, V z[36], unsigned block_type) {
  switch (block_type) {
    case 0:  // normal
      for (int i = 0; i < 36; ++i) z[i] = m.window(z[i], window_l[i]);
      break;
    case 1:  // start
      for (int i = 0; i < 18; ++i) z[i] = m.window(z[i], window_l[i]);
      for (int i = 24; i < 30; ++i) z[i] = m.window(z[i], window_s[i - 18]);
      for (int i = 30; i < 36; ++i) z[i] = V{};
      break;
    case 3:  // stop
      for (int i = 0; i < 6; ++i) z[i] = V{};
      for (int i = 6; i < 12; ++i) z[i] = m.window(z[i], window_s[i - 6]);
      for (int i = 18; i < 36; ++i) z[i] = m.window(z[i], window_l[i]);
      break;
    default:
      break;
  }
}

void window_long(aulo_fixed_t z[36], unsigned block_type) {
  wrapping m;
  window_long_with(m, z, block_type);
}

}  // namespace

constinit const int64_t imdct36_l1_limit = IMDCT36_L1_LIMIT;
constinit const int64_t imdct_short_l1_limit = IMDCT_SHORT_L1_LIMIT;

bool imdct36_checked(const aulo_fixed_t X[18], aulo_fixed_t x[36]) {
  checked m;
  imdct36_with(m, X, x);
  return m.in_range();
}

bool imdct_short_checked(const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  checked m;
  imdct_short_with(m, X, z);
  return m.in_range();
}

// Below the limits no intermediate can leave the range, and the check is skipped.
bool imdct_short(const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  if (l1_norm(X) > IMDCT_SHORT_L1_LIMIT) return imdct_short_checked(X, z);
  wrapping m;
  imdct_short_with(m, X, z);
  return true;
}

bool imdct36(const aulo_fixed_t X[18], aulo_fixed_t x[36]) {
  if (l1_norm(X) > IMDCT36_L1_LIMIT) return imdct36_checked(X, x);
  wrapping m;
  imdct36_with(m, X, x);
  return true;
}

void III_imdct_l(const aulo_fixed_t X[18], aulo_fixed_t z[36], unsigned block_type) {
  const auto transform = [block_type](const aulo_fixed_t *in, aulo_fixed_t *out) {
    const bool in_range = imdct36(in, out);
    window_long(out, block_type);
    return in_range;
  };
  with_headroom(transform, X, z);
}

void III_imdct_s(const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  with_headroom(imdct_short, X, z);
}

void III_overlap(const aulo_fixed_t output[36], aulo_fixed_t overlap[18],
                 aulo_fixed_t sample[18][32], unsigned sb) {
  for (int i = 0; i < 18; ++i) {
    sample[i][sb] = saturating_add(output[i], overlap[i]);
    overlap[i] = output[18 + i];
  }
}

void III_overlap_z(aulo_fixed_t overlap[18], aulo_fixed_t sample[18][32], unsigned sb) {
  for (int i = 0; i < 18; ++i) {
    sample[i][sb] = overlap[i];
    overlap[i] = 0;
  }
}

void III_freqinver(aulo_fixed_t sample[18][32], unsigned sb) {
  for (int i = 1; i < 18; i += 2) sample[i][sb] = wrap_neg(sample[i][sb]);
}

// ---- The subbands of a granule, several at a time ------------------------------------------

namespace {

// Block type 2 takes the short transform, any other the long one with its window.
[[gnu::noinline]] void bands_portable(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                                      aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                                      unsigned block_type) {
  aulo_fixed_t output[36];
  for (unsigned sb = first; sb < end; ++sb) {
    if (block_type == 2)
      III_imdct_s(&xr[18 * sb], output);
    else
      III_imdct_l(&xr[18 * sb], output, block_type);
    III_overlap(output, overlap[sb], sample, sb);
    if (sb & 1) III_freqinver(sample, sb);
  }
}

#ifdef AULO_X86

// The transforms' wrapping arithmetic on one subband per 32-bit lane. A product takes the
// 64-bit products of the even and of the odd lanes and keeps bits 28..59 of each: the low half
// of a 64-bit shift right by 28, which is the same for a logical and an arithmetic shift. The
// vector sits in a struct, so that no vector type crosses a call outside the kernels.
struct sse2_lanes {
  struct value {
    __m128i v;
  };
  static constexpr unsigned N = 4;
#define AULO_LANES [[gnu::target("sse2")]] static
  AULO_LANES value add(value a, value b) { return {_mm_add_epi32(a.v, b.v)}; }
  AULO_LANES value sub(value a, value b) { return {_mm_sub_epi32(a.v, b.v)}; }
  AULO_LANES value neg(value a) { return {_mm_sub_epi32(_mm_setzero_si128(), a.v)}; }
  AULO_LANES value half(value a) {
    return {_mm_srai_epi32(_mm_add_epi32(a.v, _mm_srli_epi32(a.v, 31)), 1)};
  }
  // Unsigned products, then the high half made signed: less b where a < 0, less a where b < 0.
  AULO_LANES value mul(value a, value b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a.v, b.v), 28);
    const __m128i odd =
        _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32)), 28);
    const __m128i unsigned_product =
        _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
    const __m128i correction = _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a.v, 31), b.v),
                                             _mm_and_si128(_mm_srai_epi32(b.v, 31), a.v));
    return {_mm_sub_epi32(unsigned_product, _mm_slli_epi32(correction, 4))};
  }
  AULO_LANES value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  AULO_LANES value window(value a, aulo_fixed_t w) { return mul(a, w); }
  AULO_LANES value load(const aulo_fixed_t *p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
  }
  AULO_LANES void store(aulo_fixed_t *p, value a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
  }
  AULO_LANES value select(value mask, value a, value b) {  // b where mask is set, else a
    return {_mm_or_si128(_mm_andnot_si128(mask.v, a.v), _mm_and_si128(mask.v, b.v))};
  }
  AULO_LANES value sign_mask(value a) { return {_mm_srai_epi32(a.v, 31)}; }
  AULO_LANES value bits_xor(value a, value b) { return {_mm_xor_si128(a.v, b.v)}; }
  AULO_LANES value bits_and(value a, value b) { return {_mm_and_si128(a.v, b.v)}; }
  AULO_LANES value bits_or(value a, value b) { return {_mm_or_si128(a.v, b.v)}; }
  AULO_LANES value set1(int32_t v) { return {_mm_set1_epi32(v)}; }
  AULO_LANES value shift_right(value a, int n) { return {_mm_srli_epi32(a.v, n)}; }
  AULO_LANES value reverse(value a) { return {_mm_shuffle_epi32(a.v, 0x1b)}; }
  // X[k] lane j from p[18 j + k]: the 18 lines of N subbands from p on, a subband a lane.
  AULO_LANES void load_subbands(const aulo_fixed_t *p, value X[18]) {
    for (unsigned k = 0; k < 18; ++k)
      X[k] = {_mm_setr_epi32(p[k], p[18 + k], p[36 + k], p[54 + k])};
  }
  // The other way: p[18 j + k] from X[k] lane j.
  AULO_LANES void store_subbands(aulo_fixed_t *p, const value X[18]) {
    for (unsigned k = 0; k < 18; ++k) {
      alignas(16) aulo_fixed_t lanes[4];
      store(lanes, X[k]);
      for (unsigned j = 0; j < 4; ++j) p[18 * j + k] = lanes[j];
    }
  }
  AULO_LANES value odd_lanes() { return {_mm_setr_epi32(0, -1, 0, -1)}; }
  AULO_LANES bool any_greater(value a, value b) {
    return _mm_movemask_epi8(_mm_cmpgt_epi32(a.v, b.v)) != 0;
  }
#undef AULO_LANES
};

struct sse41_lanes : sse2_lanes {
  [[gnu::target("sse4.1")]] static value mul(value a, value b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(a.v, b.v), 28);
    const __m128i odd =
        _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32)), 4);
    return {_mm_blend_epi16(even, odd, 0xcc)};
  }
  [[gnu::target("sse4.1")]] static value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  [[gnu::target("sse4.1")]] static value window(value a,
                                                                          aulo_fixed_t w) {
    return mul(a, w);
  }
};

struct avx2_lanes {
  struct value {
    __m256i v;
  };
  static constexpr unsigned N = 8;
#define AULO_LANES [[gnu::target("avx2")]] static
  AULO_LANES value add(value a, value b) { return {_mm256_add_epi32(a.v, b.v)}; }
  AULO_LANES value sub(value a, value b) { return {_mm256_sub_epi32(a.v, b.v)}; }
  AULO_LANES value neg(value a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }
  AULO_LANES value half(value a) {
    return {_mm256_srai_epi32(_mm256_add_epi32(a.v, _mm256_srli_epi32(a.v, 31)), 1)};
  }
  AULO_LANES value mul(value a, value b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a.v, b.v), 28);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_srli_epi64(a.v, 32), _mm256_srli_epi64(b.v, 32)), 4);
    return {_mm256_blend_epi32(even, odd, 0xaa)};
  }
  AULO_LANES value mul(value a, aulo_fixed_t b) { return mul(a, set1(b)); }
  AULO_LANES value window(value a, aulo_fixed_t w) { return mul(a, w); }
  AULO_LANES value load(const aulo_fixed_t *p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))};
  }
  AULO_LANES void store(aulo_fixed_t *p, value a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a.v);
  }
  AULO_LANES value select(value mask, value a, value b) {
    return {_mm256_blendv_epi8(a.v, b.v, mask.v)};
  }
  AULO_LANES value sign_mask(value a) { return {_mm256_srai_epi32(a.v, 31)}; }
  AULO_LANES value bits_xor(value a, value b) { return {_mm256_xor_si256(a.v, b.v)}; }
  AULO_LANES value bits_and(value a, value b) { return {_mm256_and_si256(a.v, b.v)}; }
  AULO_LANES value bits_or(value a, value b) { return {_mm256_or_si256(a.v, b.v)}; }
  AULO_LANES value set1(int32_t v) { return {_mm256_set1_epi32(v)}; }
  AULO_LANES value shift_right(value a, int n) { return {_mm256_srli_epi32(a.v, n)}; }
  AULO_LANES value reverse(value a) {
    return {_mm256_permutevar8x32_epi32(a.v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0))};
  }
  // Rows become columns: r[k] lane j becomes r[j] lane k.
  AULO_LANES void transpose(value r[8]) {
    __m256i t[8], u[8];
    for (unsigned i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_epi32(r[i].v, r[i + 1].v);
      t[i + 1] = _mm256_unpackhi_epi32(r[i].v, r[i + 1].v);
    }
    for (unsigned i = 0; i < 8; i += 4) {
      u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
      u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
      u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
      u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (unsigned i = 0; i < 4; ++i) {
      r[i].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
      r[i + 4].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
  }
  // As sse2_lanes: lines 0..15 by loads and transposes, 16 and 17 lane by lane.
  AULO_LANES void load_subbands(const aulo_fixed_t *p, value X[18]) {
    for (unsigned k = 0; k < 16; k += 8) {
      for (unsigned j = 0; j < 8; ++j) X[k + j] = load(p + 18 * j + k);
      transpose(X + k);
    }
    for (unsigned k = 16; k < 18; ++k)
      X[k] = {_mm256_setr_epi32(p[k], p[18 + k], p[36 + k], p[54 + k], p[72 + k], p[90 + k],
                                p[108 + k], p[126 + k])};
  }
  AULO_LANES void store_subbands(aulo_fixed_t *p, const value X[18]) {
    for (unsigned k = 0; k < 16; k += 8) {
      value r[8];
      for (unsigned j = 0; j < 8; ++j) r[j] = X[k + j];
      transpose(r);
      for (unsigned j = 0; j < 8; ++j) store(p + 18 * j + k, r[j]);
    }
    // Lines 16 and 17 of subband j side by side, one 64-bit store each.
    const __m256i low = _mm256_unpacklo_epi32(X[16].v, X[17].v);   // j = 0, 1 | 4, 5
    const __m256i high = _mm256_unpackhi_epi32(X[16].v, X[17].v);  // j = 2, 3 | 6, 7
    const __m128i pairs[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                              _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
    for (unsigned i = 0; i < 4; ++i) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 18 * (2 * i) + 16), pairs[i]);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 18 * (2 * i + 1) + 16),
                       _mm_unpackhi_epi64(pairs[i], pairs[i]));
    }
  }
  AULO_LANES value odd_lanes() { return {_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1)}; }
  AULO_LANES bool any_greater(value a, value b) {
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(a.v, b.v)) != 0;
  }
#undef AULO_LANES
};

// The overlap-add's saturating sum, lane by lane: where a + b wraps, +-AULO_F_MAX by the sign
// of a (both signs agree there).
template <class L, typename V = typename L::value>
V saturating_add_lanes(const V &a, const V &b) {
  const V sum = L::add(a, b);
  const V wrapped = L::sign_mask(L::bits_and(L::bits_xor(a, sum), L::bits_xor(b, sum)));
  const V limit = L::add(L::set1(AULO_F_MAX), L::bits_and(L::sign_mask(a), L::set1(2)));
  return L::select(wrapped, sum, limit);
}

// True when every lane's spectrum is within `limit`, an unchecked transform's. Magnitudes are
// summed shifted right by 5 so that 18 of them cannot wrap: |x| <= 32 (|x| >> 5) + 31.
template <class L, typename V = typename L::value>
bool within_limit(const V X[18], int64_t limit) {
  V sum = L::set1(0);
  for (int k = 0; k < 18; ++k) {
    const V sign = L::sign_mask(X[k]);
    sum = L::add(sum, L::shift_right(L::sub(L::bits_xor(X[k], sign), sign), 5));
  }
  return !L::any_greater(sum, L::set1(static_cast<int32_t>((limit - 18 * 31) / 32)));
}

// Subbands sb .. sb + N - 1 (sb even), one per lane; when a lane's spectrum is beyond the
// unchecked transform's limit, the group takes the portable path, overflow handling and all.
template <class L, typename V = typename L::value>
void bands_group(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                 aulo_fixed_t sample[18][32], unsigned sb, unsigned block_type) {
  constexpr unsigned N = L::N;
  V X[18], z[36];
  L::load_subbands(&xr[18 * sb], X);
  const bool short_blocks = block_type == 2;
  if (!within_limit<L>(X, short_blocks ? IMDCT_SHORT_L1_LIMIT : IMDCT36_L1_LIMIT))
    return bands_portable(xr, overlap, sample, sb, sb + N, block_type);

  L m;
  if (short_blocks) {
    imdct_short_with(m, X, z);
  } else {
    imdct36_with(m, X, z);
    window_long_with(m, z, block_type);
  }

  // Odd rows of odd subbands (the odd lanes) are negated: (v ^ -1) + 1.
  const V odd_lanes = L::odd_lanes();
  V previous[18];
  L::load_subbands(overlap[sb], previous);
  for (unsigned i = 0; i < 18; ++i) {
    V row = saturating_add_lanes<L>(z[i], previous[i]);
    if (i & 1) row = L::sub(L::bits_xor(row, odd_lanes), odd_lanes);
    L::store(&sample[i][sb], row);
  }
  L::store_subbands(overlap[sb], z + 18);
}

// The alias butterflies of every boundary below `lines`, the eight of a boundary in lanes. A
// pair of zeros gives zeros, as the portable code's skip does.
template <class L, typename V = typename L::value>
void alias_lanes(aulo_fixed_t xr[576], int lines) {
  constexpr int N = L::N;
  for (int boundary = 18; boundary < lines; boundary += 18) {
    for (int i = 0; i < 8; i += N) {
      const V a = L::reverse(L::load(&xr[boundary - i - N]));  // lane j: line boundary - 1 - i - j
      const V u = L::load(&xr[boundary + i]);
      const V c = L::load(&cs[i]), k = L::load(&ca[i]);
      const V lower = saturating_add_lanes<L>(L::mul(a, c), L::mul(L::neg(u), k));
      L::store(&xr[boundary - i - N], L::reverse(lower));
      L::store(&xr[boundary + i], saturating_add_lanes<L>(L::mul(u, c), L::mul(a, k)));
    }
  }
}

// Middle/side in lanes. While |m| and |s| stay below 2^30 their sum fits 32 bits and the
// product cannot saturate, so the lanes' truncated product is exact; any other group is left to
// the portable code.
template <class L, typename V = typename L::value>
void middle_side_lanes(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
  constexpr unsigned N = L::N;
  const V offset = L::set1(1 << 30), zero = L::set1(0);
  unsigned i = 0;
  for (; i + N <= width; i += N) {
    const V m = L::load(left + i), s = L::load(right + i);
    // m + 2^30 and s + 2^30 have their sign bits clear exactly when both are in range.
    const V biased = L::bits_or(L::add(m, offset), L::add(s, offset));
    if (L::any_greater(zero, biased)) {
      middle_side_portable(left + i, right + i, N);
      continue;
    }
    L::store(left + i, L::mul(L::add(m, s), INV_SQRT2));
    L::store(right + i, L::mul(L::sub(m, s), INV_SQRT2));
  }
  middle_side_portable(left + i, right + i, width - i);
}

// Groups as wide as L, then narrower ones, then the portable code for what is left.
template <class L, class... Narrower>
void bands_lanes(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                      aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                      unsigned block_type) {
  unsigned sb = first;
  if (sb & 1) {  // groups start at even subbands, whose odd lanes are inverted
    bands_portable(xr, overlap, sample, sb, sb + 1, block_type);
    ++sb;
  }
  for (; sb + L::N <= end; sb += L::N) bands_group<L>(xr, overlap, sample, sb, block_type);
  if constexpr (sizeof...(Narrower) > 0)
    bands_lanes<Narrower...>(xr, overlap, sample, sb, end, block_type);
  else
    bands_portable(xr, overlap, sample, sb, end, block_type);
}

#define AULO_KERNEL [[gnu::flatten]] AULO_ALIGN_STACK

AULO_KERNEL [[gnu::target("sse2")]] void alias_sse2(aulo_fixed_t xr[576], int lines) {
  alias_lanes<sse2_lanes>(xr, lines);
}
AULO_KERNEL [[gnu::target("sse4.1")]] void alias_sse41(aulo_fixed_t xr[576], int lines) {
  alias_lanes<sse41_lanes>(xr, lines);
}
AULO_KERNEL [[gnu::target("avx2")]] void alias_avx2(aulo_fixed_t xr[576], int lines) {
  alias_lanes<avx2_lanes>(xr, lines);
}

AULO_KERNEL [[gnu::target("sse2")]] void middle_side_sse2(aulo_fixed_t *left,
                                                          aulo_fixed_t *right, unsigned width) {
  middle_side_lanes<sse2_lanes>(left, right, width);
}
AULO_KERNEL [[gnu::target("sse4.1")]] void middle_side_sse41(aulo_fixed_t *left,
                                                            aulo_fixed_t *right, unsigned width) {
  middle_side_lanes<sse41_lanes>(left, right, width);
}
AULO_KERNEL [[gnu::target("avx2")]] void middle_side_avx2(aulo_fixed_t *left,
                                                          aulo_fixed_t *right, unsigned width) {
  middle_side_lanes<avx2_lanes>(left, right, width);
}

AULO_KERNEL [[gnu::target("sse2")]] void bands_sse2(
    const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18], aulo_fixed_t sample[18][32],
    unsigned first, unsigned end, unsigned block_type) {
  bands_lanes<sse2_lanes>(xr, overlap, sample, first, end, block_type);
}
AULO_KERNEL [[gnu::target("sse4.1")]] void bands_sse41(
    const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18], aulo_fixed_t sample[18][32],
    unsigned first, unsigned end, unsigned block_type) {
  bands_lanes<sse41_lanes>(xr, overlap, sample, first, end, block_type);
}
AULO_KERNEL [[gnu::target("avx2")]] void bands_avx2(
    const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18], aulo_fixed_t sample[18][32],
    unsigned first, unsigned end, unsigned block_type) {
  bands_lanes<avx2_lanes, sse41_lanes>(xr, overlap, sample, first, end, block_type);
}

#undef AULO_KERNEL

#endif

}  // namespace

void III_imdct_bands(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                     aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                     unsigned block_type) {
#ifdef AULO_X86
  switch (kernel_isa()) {
    case isa::avx2:
      return bands_avx2(xr, overlap, sample, first, end, block_type);
    case isa::sse41:
      return bands_sse41(xr, overlap, sample, first, end, block_type);
    case isa::sse2:
      return bands_sse2(xr, overlap, sample, first, end, block_type);
    case isa::portable:
      break;
  }
#endif
  bands_portable(xr, overlap, sample, first, end, block_type);
}

void III_aliasreduce(aulo_fixed_t xr[576], int lines) {
#ifdef AULO_X86
  switch (kernel_isa()) {
    case isa::avx2:
      return alias_avx2(xr, lines);
    case isa::sse41:
      return alias_sse41(xr, lines);
    case isa::sse2:
      return alias_sse2(xr, lines);
    case isa::portable:
      break;
  }
#endif
  alias_portable(xr, lines);
}

void III_middle_side(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
#ifdef AULO_X86
  switch (kernel_isa()) {
    case isa::avx2:
      return middle_side_avx2(left, right, width);
    case isa::sse41:
      return middle_side_sse41(left, right, width);
    case isa::sse2:
      return middle_side_sse2(left, right, width);
    case isa::portable:
      break;
  }
#endif
  middle_side_portable(left, right, width);
}

// ---- Granule pipeline ----------------------------------------------------------------------

namespace {

// One channel's scalefactors and spectrum, read from the main data.
int III_spectrum(aulo_bitptr *ptr, const aulo_header &header, layer3_sideinfo *si, unsigned gr,
                 unsigned ch, aulo_fixed_t xr[576], const uint8_t *sfbwidth) {
  layer3_channel &channel = si->granules[gr].channels[ch];
  const unsigned part2_length =
      (header.flags & AULO_FLAG_LSF)
          ? III_scalefactors_lsf(ptr, &channel, ch == 1 ? &si->granules[1].channels[1] : nullptr,
                                 header.mode_extension)
          : III_scalefactors(ptr, &channel, &si->granules[0].channels[ch],
                             gr == 1 ? si->scfsi[ch] : 0);
  return III_huffdecode(ptr, xr, channel, sfbwidth, part2_length);
}

// Subbands up to the last non-zero line need a transform; those above only give out their
// overlap. The lowest two are always transformed.
unsigned transformed_subbands(const aulo_fixed_t lines[576]) {
  unsigned end = 576;
  while (end > 36 && lines[end - 1] == 0) --end;
  return 32 - (576 - end) / 18;
}

// One channel's spectrum into the granule's 18 slots of subband samples: reordering, alias
// reduction, IMDCT with windows, overlap-add and frequency inversion. The lowest two subbands
// of a mixed block take long transforms.
void III_hybrid(const layer3_channel &channel, const uint8_t *sfbwidth, aulo_fixed_t lines[576],
                aulo_fixed_t sample[18][32], aulo_fixed_t overlap[32][18]) {
  const bool short_blocks = channel.block_type == 2;
  const bool mixed = (channel.flags & III_MIXED_BLOCK_FLAG) != 0;
  if (short_blocks) {
    III_reorder(lines, channel, sfbwidth);
    if (mixed) III_aliasreduce(lines, 36);
  } else {
    III_aliasreduce(lines, 576);
  }

  // The lowest two subbands of a mixed block are long, with the normal window; otherwise all
  // transformed subbands are alike and go together.
  const unsigned lowest_type = mixed ? 0 : channel.block_type;
  const unsigned first = lowest_type == channel.block_type ? 0 : 2;
  if (first != 0) III_imdct_bands(lines, overlap, sample, 0, 2, lowest_type);
  const unsigned sblimit = transformed_subbands(lines);
  III_imdct_bands(lines, overlap, sample, first, sblimit, channel.block_type);
  for (unsigned sb = sblimit; sb < 32; ++sb) {
    III_overlap_z(overlap[sb], sample, sb);
    if (sb & 1) III_freqinver(sample, sb);
  }
}

// The filterbank of one granule: joint stereo, then each channel's hybrid synthesis.
int III_filterbank(aulo_frame *frame, const layer3_sideinfo *si, unsigned gr, unsigned nch,
                   aulo_fixed_t xr[2][576], const uint8_t *const sfbwidth[2]) {
  aulo_header &header = frame->header;
  const layer3_granule &granule = si->granules[gr];
  if (header.mode == AULO_MODE_JOINT_STEREO && header.mode_extension != 0) {
    if (const int error = III_stereo(xr, &granule, &header, sfbwidth[0])) return error;
  }
  for (unsigned ch = 0; ch < nch; ++ch)
    III_hybrid(granule.channels[ch], sfbwidth[ch], xr[ch], &frame->sbsample[ch][18 * gr],
               (*frame->overlap)[ch]);
  return 0;
}

int III_decode(aulo_bitptr *ptr, aulo_frame *frame, layer3_sideinfo *si, unsigned nch) {
  const unsigned ngr = (frame->header.flags & AULO_FLAG_LSF) ? 1 : 2;
  for (unsigned gr = 0; gr < ngr; ++gr) {
    aulo_fixed_t xr[2][576];
    const uint8_t *sfbwidth[2];
    for (unsigned ch = 0; ch < nch; ++ch) {
      sfbwidth[ch] = band_table(frame->header, si->granules[gr].channels[ch]);
      if (const int error = III_spectrum(ptr, frame->header, si, gr, ch, xr[ch], sfbwidth[ch]))
        return error;
    }
    if (const int error = III_filterbank(frame, si, gr, nch, xr, sfbwidth)) return error;
  }
  return 0;
}

// ---- Frame steps: buffers, side information, the main-data reservoir -------------------------

// The first failure of a frame wins: it is the one left in the stream.
void fail_once(aulo_stream *stream, int &result, int error) {
  if (result == 0 && error != 0) result = fail(stream, static_cast<aulo_error>(error));
}

// The reservoir and the overlap buffer, allocated (zero-filled) on first use.
bool reserve_buffers(aulo_stream *stream, aulo_frame *frame) {
  if (!stream->main_data) {
    stream->main_data = static_cast<unsigned char *>(std::calloc(AULO_BUFFER_MDLEN, 1));
    if (!stream->main_data) return false;
    stream->main_data_length = 0;
  }
  if (!frame->overlap) {
    frame->overlap = static_cast<aulo_fixed_t(*)[2][32][18]>(
        std::calloc(1, sizeof(aulo_fixed_t[2][32][18])));
    if (!frame->overlap) return false;
  }
  return true;
}

// Reads the side information and notes its private bits in the header; `data_bits` is the sum
// of the channels' part2_3_length.
int read_sideinfo(aulo_stream *stream, aulo_header &header, unsigned nch, layer3_sideinfo &si,
                  unsigned &data_bits) {
  unsigned private_bit_count;
  const int error = III_sideinfo(&stream->bits, nch, (header.flags & AULO_FLAG_LSF) != 0, &si,
                                 &data_bits, &private_bit_count);
  header.flags |= static_cast<int>(private_bit_count);
  header.private_bits |= static_cast<int>(si.private_bits);
  return error;
}

// The following frame's main_data_begin, or 0 when no Layer III header follows. Reads at most
// 57 bits, which the guard bytes behind every accepted frame hold.
unsigned next_main_data_begin(const unsigned char *next_frame) {
  aulo_bitptr peek;
  aulo_bit_init(&peek, next_frame);
  const auto h = static_cast<uint32_t>(aulo_bit_read(&peek, 32));
  if ((h & 0xffe60000) != 0xffe20000) return 0;
  if ((h & 0x10000) == 0) aulo_bit_skip(&peek, 16);  // its CRC word
  return static_cast<unsigned>(aulo_bit_read(&peek, (h & 0x80000) ? 9 : 8));
}

// Reservoir bytes that may hold main data; the last AULO_BUFFER_GUARD bytes stay free for the
// look-ahead of the Huffman decoder.
constexpr uint32_t RESERVOIR_CAPACITY = AULO_BUFFER_MDLEN - AULO_BUFFER_GUARD;

void append(aulo_stream *stream, const unsigned char *bytes, uint32_t count) {
  std::memcpy(stream->main_data + stream->main_data_length, bytes, count);
  stream->main_data_length += count;
}

// This frame's main data, contiguous either in place or in the reservoir.
struct main_data {
  aulo_bitptr start;
  uint32_t bytes;       // this frame's share: main_data_begin plus the body, less the next's
  uint32_t readable;    // bytes to read from start: the share, in place the whole body
  uint32_t body_free;   // body bytes behind this frame's main data
  unsigned next_begin;  // the following frame's main_data_begin
  bool found;           // false when main_data_begin reaches beyond the reservoir
};

// Locates the main data after the side information, appending the body to the reservoir when
// the main data begins there.
main_data assemble_main_data(aulo_stream *stream, uint32_t main_data_begin) {
  const unsigned char *body = aulo_bit_nextbyte(&stream->bits);
  const auto body_bytes = static_cast<uint32_t>(stream->next_frame - body);
  main_data data{stream->bits, 0, body_bytes, body_bytes, next_main_data_begin(stream->next_frame),
                 true};
  if (data.next_begin > main_data_begin + body_bytes) data.next_begin = 0;
  data.bytes = main_data_begin + body_bytes - data.next_begin;

  uint32_t body_used = 0;
  if (main_data_begin == 0) {
    stream->main_data_length = 0;
    body_used = data.bytes;
  } else if (main_data_begin > stream->main_data_length) {
    data.found = false;
    data.readable = 0;
  } else {
    aulo_bit_init(&data.start, stream->main_data + stream->main_data_length - main_data_begin);
    if (data.bytes > main_data_begin) {
      body_used = data.bytes - main_data_begin;
      // A very long free-format body can exceed the reservoir: keep what fits (the audio data
      // always does; ancillary data beyond is dropped).
      const uint32_t room = RESERVOIR_CAPACITY - stream->main_data_length;
      append(stream, body, body_used < room ? body_used : room);
    }
    const auto held =
        static_cast<uint32_t>(stream->main_data + stream->main_data_length - data.start.byte);
    data.readable = held < data.bytes ? held : data.bytes;
  }
  data.body_free = body_bytes - body_used;
  return data;
}

// Decodes the granules unless the side information claims more audio data than can be read
// from the main data's start. In place that is the whole body: the audio data may run on into
// bytes the following frame's main_data_begin claims (as after a splice). The bits after the
// audio data, within this frame's share, are the ancillary data.
int decode_main_data(aulo_stream *stream, aulo_frame *frame, layer3_sideinfo &si, unsigned nch,
                     unsigned data_bits, const main_data &data) {
  if (data_bits > 8 * data.readable) return AULO_ERROR_PART2_3_LENGTH;
  aulo_bitptr ptr = data.start;
  const int error = III_decode(&ptr, frame, &si, nch);
  const uint32_t share_bits = 8 * (data.bytes < data.readable ? data.bytes : data.readable);
  stream->anc_bits = ptr;
  stream->anc_bit_length = share_bits > data_bits ? share_bits - data_bits : 0;
  return error;
}

// Keeps the bytes that the following frames' main data begins with.
void keep_for_next_frame(aulo_stream *stream, uint32_t main_data_begin, const main_data &data) {
  if (data.body_free >= data.next_begin) {
    std::memmove(stream->main_data, stream->next_frame - data.next_begin, data.next_begin);
    stream->main_data_length = data.next_begin;
    return;
  }
  if (main_data_begin > data.bytes) {
    // Reservoir bytes behind this frame's main data belong to later frames.
    uint32_t extra = main_data_begin - data.bytes;
    if (extra + data.body_free > data.next_begin) extra = data.next_begin - data.body_free;
    if (extra < stream->main_data_length) {
      std::memmove(stream->main_data, stream->main_data + stream->main_data_length - extra,
                   extra);
      stream->main_data_length = extra;
    }
  } else {
    stream->main_data_length = 0;
  }
  append(stream, stream->next_frame - data.body_free, data.body_free);
}

}  // namespace

}  // namespace aulo

using namespace aulo;

extern "C" int aulo_layer_III(aulo_stream *stream, aulo_frame *frame) {
  if (!reserve_buffers(stream, frame)) return fail(stream, AULO_ERROR_NO_MEMORY);
  aulo_header &header = frame->header;
  const unsigned nch = channel_count(header);
  const unsigned side_length = III_sideinfo_length(header);
  if (stream->next_frame - aulo_bit_nextbyte(&stream->bits) <
      static_cast<std::ptrdiff_t>(side_length)) {
    stream->main_data_length = 0;
    return fail(stream, AULO_ERROR_FRAME_LENGTH);
  }

  int result = 0;
  if (!crc_passes(header, stream->bits, side_length * 8, frame->options))
    fail_once(stream, result, AULO_ERROR_CRC);
  layer3_sideinfo si{};
  unsigned data_bits;
  fail_once(stream, result, read_sideinfo(stream, header, nch, si, data_bits));

  const main_data data = assemble_main_data(stream, si.main_data_begin);
  if (!data.found) fail_once(stream, result, AULO_ERROR_MAIN_DATA_BEGIN);
  if (result == 0)
    fail_once(stream, result, decode_main_data(stream, frame, si, nch, data_bits, data));
  keep_for_next_frame(stream, si.main_data_begin, data);
  return result;
}
