// Layer III, the bitstream: side information, scalefactors, Huffman decoding and
// requantisation (the road up to the spectrum; layer3_filterbank.cpp goes on from there).
#include <array>
#include <bit>
#include <type_traits>
#include <cstddef>

#include "bit_cache.h"
#include "internal.h"
#include "layer3_math.h"

namespace aulo {

namespace {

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
// channel as too short without anything having been read past its data. The cache loads no
// byte past the one that holds the last bit of part2_3_length, which the main data holds.
class part2_reader {
 public:
  part2_reader(aulo_bitptr *ptr, unsigned limit)
      : ptr_(ptr), bits_(*ptr, ptr->byte + (8u - ptr->left + limit + 7) / 8), limit_(limit) {}

  uint8_t read(unsigned bits) {
    length_ += bits;
    if (bits == 0 || length_ > limit_) return 0;
    return static_cast<uint8_t>(bits_.read(bits));
  }
  // Moves the reader on by the bits read; returns the bits the scalefactors take.
  unsigned finish() {
    *ptr_ = bits_.position();
    return length_;
  }

 private:
  aulo_bitptr *ptr_;
  bit_cache bits_;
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
    return reader.finish();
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
  return reader.finish();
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
  return reader.finish();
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
constexpr double cbrt_from_above(double a, double start) {
  double y = start;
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
  const double root = cbrt_from_above(static_cast<double>(v4), static_cast<double>(2ull << k));
  auto r = static_cast<uint64_t>(root * static_cast<double>(uint64_t{1} << s) + 0.5);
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

AULO_LOADED_TABLE std::array<uint32_t, 8207> rq_table = AULO_FILLED(make_rq_table());
static_assert(rq_entry(0) == 0 && rq_entry(1) == rq(0x4000000, 2) &&
              rq_entry(2) == rq(0x50A28BE, 3) && rq_entry(3) == rq(0x453A5CD, 4) &&
              rq_entry(8) == rq(0x4000000, 6) && rq_entry(64) == rq(0x4000000, 10) &&
              rq_entry(1000) == rq(0x4E20000, 15) && rq_entry(8206) == rq(0x50D198D, 19));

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
  // Compile-time checks take the entry from its rule: the table may be filled at load time.
  uint32_t entry = std::is_constant_evaluated() ? rq_entry(value) : rq_table[value];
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

alignas(64) AULO_LOADED_TABLE auto requant_rows = AULO_FILLED(make_requant_rows());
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
      bits_ |= load_big_endian64(base_ + next_) >> count_;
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

}  // namespace aulo
