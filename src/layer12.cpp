// Layers I and II: bit allocation, scalefactors and requantisation into subband samples.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "bit_cache.h"
#include "internal.h"
#include "lane_kernels.h"

using namespace aulo;

// ---- Scalefactors ---------------------------------------------------------------------------

namespace {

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

}  // namespace

namespace aulo {

constexpr std::array<aulo_fixed_t, 64> sf_table = make_sf_table();
static_assert(sf_table[0] == 0x20000000 && sf_table[1] == 0x1965FEA5 &&
              sf_table[2] == 0x1428A2FA && sf_table[3] == 0x10000000 &&
              sf_table[4] == 0x0CB2FF53 && sf_table[5] == 0x0A14517D &&
              sf_table[61] == 0x00000196 && sf_table[62] == 0x00000143 && sf_table[63] == 0);

}  // namespace aulo

// ---- Requantisation of a slot ----------------------------------------------------------------

// The portable kernel; the vector ones are the same template on vector lanes (src/x86/).
void aulo::requantise_slot(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                           const aulo_fixed_t factor[32], const aulo_fixed_t scale[32]) {
  requantise_lanes<scalar_lanes>(x, bias, factor, scale);
}

// ---- Shared by both layers ------------------------------------------------------------------

namespace {

constexpr unsigned SBLIMIT = 32;

using subband_samples = aulo_fixed_t[2][36][32];

// The first subband coded once for both channels; joint stereo marks the header as such.
unsigned stereo_bound(aulo_header &header) {
  if (header.mode == AULO_MODE_JOINT_STEREO) header.flags |= AULO_FLAG_INTENSITY_STEREO;
  return joint_bound(header);
}

// Below the bound every channel sends its own samples; from it up only channel 0 does, and
// both channels scale them.
bool sends_samples(unsigned ch, unsigned sb, unsigned bound) { return sb < bound || ch == 0; }

// A w-bit sample code at the top of a word (the bits below it 0) as the signed fraction s in
// [-1, 1) that both layers requantise: its first bit inverted it is a two's complement number,
// and the arithmetic shift by 3 sign-extends it and leaves it at 28 fraction bits.
constexpr aulo_fixed_t code_fraction(uint32_t top) {
  return static_cast<int32_t>(top ^ 0x80000000u) >> 3;
}

// A w-bit sample code requantised as both layers do: factor * (s + bias).
constexpr aulo_fixed_t requantise(uint32_t code, unsigned w, aulo_fixed_t bias,
                                  aulo_fixed_t factor) {
  return aulo_f_mul(code_fraction(code << (32 - w)) + bias, factor);
}

// The next n-bit code as its fraction; the bits must have been made ready.
aulo_fixed_t next_fraction(bit_cache &bits, unsigned n) { return code_fraction(bits.take_top(n)); }

// ---- Layer I --------------------------------------------------------------------------------

constexpr unsigned SLOTS_I = 12;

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

// What a Layer I frame's side fields say of each channel and subband.
struct I_allocation {
  unsigned nch, bound;
  uint8_t nb[2][SBLIMIT];           // sample width, 0 for none
  uint8_t scalefactor[2][SBLIMIT];  // sf_table index, where nb is not 0
};

// Bits of the allocation fields: one per channel below the bound, one from the bound up.
uint32_t I_allocation_bits(const I_allocation &a) {
  return 4 * (SBLIMIT + (a.nch - 1) * a.bound);
}

// A 4-bit allocation field: the sample width, 0 for none, or -1 for the forbidden value 15.
int allocation_width(unsigned field) {
  if (field == 15) return -1;
  return field == 0 ? 0 : static_cast<int>(field + 1);
}

// Reads the allocation fields; false at the forbidden value, the reader just after it.
bool I_read_allocation(bit_cache &bits, I_allocation &a) {
  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    const unsigned fields = sb < a.bound ? a.nch : 1;  // from the bound up one serves both
    for (unsigned ch = 0; ch < fields; ++ch) {
      const int nb = allocation_width(bits.read(4));
      if (nb < 0) return false;
      a.nb[ch][sb] = static_cast<uint8_t>(nb);
    }
    if (fields < a.nch) a.nb[1][sb] = a.nb[0][sb];
  }
  return true;
}

// Bits the scalefactors and the twelve slots of samples take.
std::ptrdiff_t I_body_bits(const I_allocation &a) {
  std::ptrdiff_t bits = 0;
  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    for (unsigned ch = 0; ch < a.nch; ++ch) {
      if (!a.nb[ch][sb]) continue;
      bits += 6;
      if (sends_samples(ch, sb, a.bound)) bits += SLOTS_I * a.nb[ch][sb];
    }
  }
  return bits;
}

void I_read_scalefactors(bit_cache &bits, I_allocation &a) {
  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    for (unsigned ch = 0; ch < a.nch; ++ch) {
      if (a.nb[ch][sb]) a.scalefactor[ch][sb] = static_cast<uint8_t>(bits.read(6));
    }
  }
}

// A subband whose codes the frame sends, what reads its codes (Layer I's sample width, Layer
// II's quantisation class), and the slot 0 entries of the channels that take them.
template <typename Code>
struct coded_subband {
  Code code;
  aulo_fixed_t *out[2];
};

// The coded subbands in the order their codes come in each slot or granule: below the bound
// each channel's own (the first `own` of them), then those whose codes serve both channels.
template <typename Code>
struct coded_subbands {
  unsigned own, count;
  coded_subband<Code> list[2 * SBLIMIT];
};

// From an allocation's codes by channel and subband (empty ones false), below `limit`.
template <typename Code>
void list_coded(const Code (&code)[2][SBLIMIT], unsigned nch, unsigned bound, unsigned limit,
                subband_samples &sbsample, coded_subbands<Code> &c) {
  c.count = 0;
  for (unsigned sb = 0; sb < bound; ++sb)
    for (unsigned ch = 0; ch < nch; ++ch)
      if (code[ch][sb]) c.list[c.count++] = {code[ch][sb], {&sbsample[ch][0][sb], nullptr}};
  c.own = c.count;
  for (unsigned sb = bound; sb < limit; ++sb)
    if (code[0][sb])
      c.list[c.count++] = {code[0][sb], {&sbsample[0][0][sb], &sbsample[1][0][sb]}};
}

// What the slot pass does to a channel's subbands: (2^nb / (2^nb - 1)) * (s + 2^(1 - nb)),
// then its scale. Subbands without codes have factor and scale 0, so they come out silent
// whatever the slot held.
void I_slot_terms(const I_allocation &a, unsigned ch, aulo_fixed_t bias[32],
                  aulo_fixed_t factor[32], aulo_fixed_t scale[32]) {
  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    const unsigned nb = a.nb[ch][sb];
    bias[sb] = nb ? AULO_F_ONE >> (nb - 1) : 0;
    factor[sb] = nb ? linear_table[nb - 2] : 0;
    scale[sb] = nb ? sf_table[a.scalefactor[ch][sb]] : 0;
  }
}

// Twelve slots: the codes first, subbands ascending, from the bound up one code for both
// channels; then each slot requantised and scaled, every channel at its own scale.
[[gnu::always_inline]] inline void I_read_samples(bit_cache &bits, const I_allocation &a,
                                                  subband_samples &sbsample,
                                                  requantise_kernel requantise) {
  coded_subbands<uint8_t> coded;
  list_coded(a.nb, a.nch, a.bound, SBLIMIT, sbsample, coded);
  uint32_t masks[2 * SBLIMIT];  // each code's, taken once for the twelve slots
  for (unsigned i = 0; i < coded.count; ++i) masks[i] = bit_cache::top_mask(coded.list[i].code);
  for (unsigned s = 0; s < SLOTS_I; ++s) {
    for (unsigned i = 0; i < coded.own; ++i) {
      const auto &c = coded.list[i];
      bits.need(c.code);
      c.out[0][s * SBLIMIT] = code_fraction(bits.take_top(c.code, masks[i]));
    }
    for (unsigned i = coded.own; i < coded.count; ++i) {
      const auto &c = coded.list[i];
      bits.need(c.code);
      c.out[0][s * SBLIMIT] = c.out[1][s * SBLIMIT] =
          code_fraction(bits.take_top(c.code, masks[i]));
    }
  }

  for (unsigned ch = 0; ch < a.nch; ++ch) {
    aulo_fixed_t bias[32], factor[32], scale[32];
    I_slot_terms(a, ch, bias, factor, scale);
    for (unsigned s = 0; s < SLOTS_I; ++s) requantise(sbsample[ch][s], bias, factor, scale);
  }
}

}  // namespace

int aulo::layer_I(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels) {
  aulo_header &header = frame->header;
  I_allocation a;
  a.nch = channel_count(header);
  a.bound = stereo_bound(header);

  bit_cache bits(stream->bits, stream->next_frame);
  const auto refuse = [&](aulo_error code) {
    stream->bits = bits.position();  // just after the last field read
    return fail(stream, code);
  };
  const uint32_t allocation_bits = I_allocation_bits(a);
  if (!bits.holds(allocation_bits)) return refuse(AULO_ERROR_FRAME_LENGTH);
  if (!crc_passes(header, stream->bits, allocation_bits, frame->options))
    return refuse(AULO_ERROR_CRC);
  if (!I_read_allocation(bits, a)) return refuse(AULO_ERROR_BIT_ALLOCATION);
  if (!bits.holds(I_body_bits(a))) return refuse(AULO_ERROR_FRAME_LENGTH);

  I_read_scalefactors(bits, a);
  I_read_samples(bits, a, frame->sbsample, kernels.requantise);
  stream->bits = bits.position();
  return 0;
}

namespace {

// ---- Layer II tables ------------------------------------------------------------------------

// factor of a class of nlevels steps and sample width w: 2^w / nlevels with 28 fraction bits,
// rounded to nearest (nlevels is odd, so never a tie).
constexpr aulo_fixed_t class_factor(uint64_t nlevels, unsigned w) {
  return static_cast<aulo_fixed_t>(((uint64_t{1} << (28 + w)) + nlevels / 2) / nlevels);
}

using sample_triple = std::array<aulo_fixed_t, 3>;

// Entry c: the three samples that codeword c of a grouped class of N steps and width W holds,
// requantised. The codes are c's base-N digits, the first sample's least significant; they are
// counted up digit by digit with carries, so that the table does not rest on the division it
// stands in for.
template <unsigned N, unsigned W>
constexpr std::array<sample_triple, N * N * N> make_grouped_samples() {
  std::array<sample_triple, N * N * N> table{};
  unsigned digits[3] = {};
  for (sample_triple &entry : table) {
    for (unsigned i = 0; i < 3; ++i)
      entry[i] = requantise(digits[i], W, AULO_F_ONE / 2, class_factor(N, W));
    for (unsigned &digit : digits) {
      if (++digit < N) break;
      digit = 0;
    }
  }
  return table;
}

constexpr auto grouped_3 = make_grouped_samples<3, 2>();
constexpr auto grouped_5 = make_grouped_samples<5, 3>();
AULO_LOADED_TABLE auto grouped_9 = AULO_FILLED(make_grouped_samples<9, 4>());

// A quantisation class (ISO/IEC 11172-3 Table 3-B.4). With `grouping` not 0 a granule's three
// samples share one codeword and `grouping` is their width w; otherwise each sample has its own
// code of w = `codeword_bits` bits. Samples requantise to factor * (s + bias).
struct quantclass {
  uint16_t nlevels;
  uint8_t grouping;
  uint8_t codeword_bits;
  aulo_fixed_t factor;  // 2^w / nlevels
  aulo_fixed_t bias;    // 0.5 grouped, else 2^(1 - w)
  std::span<const sample_triple> grouped = {};  // grouped: the samples of every legal codeword
};

constexpr std::array<quantclass, 17> qc_table = {{
    {3, 2, 5, 0x15555555, 0x08000000, grouped_3},
    {5, 3, 7, 0x1999999A, 0x08000000, grouped_5},
    {7, 0, 3, 0x12492492, 0x04000000},
    {9, 4, 10, 0x1C71C71C, 0x08000000, grouped_9},
    {15, 0, 4, 0x11111111, 0x02000000},
    {31, 0, 5, 0x10842108, 0x01000000},
    {63, 0, 6, 0x10410410, 0x00800000},
    {127, 0, 7, 0x10204081, 0x00400000},
    {255, 0, 8, 0x10101010, 0x00200000},
    {511, 0, 9, 0x10080402, 0x00100000},
    {1023, 0, 10, 0x10040100, 0x00080000},
    {2047, 0, 11, 0x10020040, 0x00040000},
    {4095, 0, 12, 0x10010010, 0x00020000},
    {8191, 0, 13, 0x10008004, 0x00010000},
    {16383, 0, 14, 0x10004001, 0x00008000},
    {32767, 0, 15, 0x10002000, 0x00004000},
    {65535, 0, 16, 0x10001000, 0x00002000},
}};

constexpr unsigned sample_width(const quantclass &qc) {
  return qc.grouping ? qc.grouping : qc.codeword_bits;
}

// Codeword c of a grouped class holds the codes c mod n, c / n mod n and c / n^2 mod n; a
// corrupt codeword (c >= n^3, at most 2 n^3 - 1 in its width) is read as c - n^3, its fourth
// digit ignored.
constexpr bool grouped_samples_follow_division(const quantclass &qc) {
  const uint32_t n = qc.nlevels;
  if (qc.grouped.size() != n * n * n || (1u << qc.codeword_bits) > 2 * n * n * n) return false;
  for (uint32_t c = 0; c < qc.grouped.size(); ++c) {
    const uint32_t codes[3] = {c % n, c / n % n, c / n / n % n};
    for (unsigned i = 0; i < 3; ++i)
      if (qc.grouped[c][i] != requantise(codes[i], qc.grouping, qc.bias, qc.factor)) return false;
  }
  return true;
}

// Each class is what its rules make it: a plain class uses every code of its width but the
// all-ones one, a grouped class the fewest bits that hold nlevels^3 codewords, and factor and
// bias are 2^w / nlevels and 0.5 or 2^(1 - w).
constexpr bool follows_its_rules(const quantclass &qc) {
  const unsigned w = sample_width(qc);
  const uint64_t n = qc.nlevels;
  const bool widths =
      qc.grouping ? (n - 1) >> (w - 1) == 1 && (n * n * n - 1) >> (qc.codeword_bits - 1) == 1
                  : n == (uint64_t{1} << w) - 1;
  const aulo_fixed_t bias = qc.grouping ? AULO_F_ONE / 2 : AULO_F_ONE >> (w - 1);
  const bool samples = qc.grouping ? grouped_samples_follow_division(qc) : qc.grouped.empty();
  return widths && samples && qc.factor == class_factor(n, w) && qc.bias == bias;
}

constexpr bool classes_follow_their_rules() {
  for (const quantclass &qc : qc_table)
    if (!follows_its_rules(qc)) return false;
  return true;
}
// A table filled at load time is not there to check at compile time: the Layer II tests check
// every grouped codeword in both forms.
static_assert(AULO_TABLES_AT_LOAD || classes_follow_their_rules());

// Entry [row][allocation - 1]: the quantisation class an allocation value selects.
constexpr uint8_t offset_table[6][15] = {
    {0, 1, 16},
    {0, 1, 2, 3, 4, 5, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
};

// The width of a subband's allocation field and the offset_table row that maps its values.
struct bitalloc {
  uint16_t nbal;
  uint16_t offset_row;
};

constexpr std::array<bitalloc, 8> bitalloc_table = {{
    {2, 0}, {2, 3}, {3, 3}, {3, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5},
}};

// Every value an nbal-bit field can hold selects a class, finer as the value grows.
constexpr bool every_allocation_selects_a_class() {
  for (const bitalloc &entry : bitalloc_table) {
    const uint8_t *row = offset_table[entry.offset_row];
    for (unsigned v = 1; v < (1u << entry.nbal); ++v) {
      if (row[v - 1] >= qc_table.size() || (v > 1 && row[v - 1] <= row[v - 2])) return false;
    }
  }
  return true;
}
static_assert(every_allocation_selects_a_class());

// An allocation layout: the subbands that carry data and the bitalloc_table entry of each.
struct sbquant {
  uint32_t sblimit;
  std::array<uint8_t, 30> bitalloc_index;
};

struct run {
  uint8_t subbands;
  uint8_t bitalloc_index;
};

template <std::size_t N>
constexpr sbquant layout(const run (&runs)[N]) {
  sbquant entry{};
  for (const run &r : runs)
    for (unsigned i = 0; i < r.subbands; ++i)
      entry.bitalloc_index[entry.sblimit++] = r.bitalloc_index;
  return entry;
}

// ISO/IEC 11172-3 Tables 3-B.2a to 3-B.2d, then ISO/IEC 13818-3 Table B.1.
constexpr std::array<sbquant, 5> sbquant_table = {
    layout({{3, 7}, {8, 6}, {12, 3}, {4, 0}}),  // 56 to 80 kbit/s a channel, or more at 48 kHz
    layout({{3, 7}, {8, 6}, {12, 3}, {7, 0}}),  // above 80 kbit/s a channel, 44.1 and 32 kHz
    layout({{2, 5}, {6, 2}}),                   // 44.1 and 48 kHz up to 48 kbit/s a channel
    layout({{2, 5}, {10, 2}}),                  // 32 kHz up to 48 kbit/s a channel
    layout({{4, 4}, {7, 2}, {19, 1}}),          // lower sampling frequencies
};

constexpr unsigned LAYOUT_LSF = 4;

// Each layout's subband count and the allocation bits of one channel, as its table in the
// standard adds them up.
constexpr unsigned allocation_bits(const sbquant &entry) {
  unsigned bits = 0;
  for (unsigned sb = 0; sb < entry.sblimit; ++sb)
    bits += bitalloc_table[entry.bitalloc_index[sb]].nbal;
  return bits;
}
static_assert(sbquant_table[0].sblimit == 27 && allocation_bits(sbquant_table[0]) == 88);
static_assert(sbquant_table[1].sblimit == 30 && allocation_bits(sbquant_table[1]) == 94);
static_assert(sbquant_table[2].sblimit == 8 && allocation_bits(sbquant_table[2]) == 26);
static_assert(sbquant_table[3].sblimit == 12 && allocation_bits(sbquant_table[3]) == 38);
static_assert(sbquant_table[4].sblimit == 30 && allocation_bits(sbquant_table[4]) == 75);

// ---- Layer II -------------------------------------------------------------------------------

constexpr unsigned GRANULES = 12;  // of three slots each
constexpr unsigned THIRDS = 3;     // scalefactors per subband, one for each four granules

// The allocation layout of a frame, or -1 for a single channel above 192 kbit/s.
int allocation_layout(const aulo_header &header, unsigned nch) {
  if (header.flags & AULO_FLAG_LSF) return LAYOUT_LSF;
  if (header.flags & AULO_FLAG_FREE_FORMAT) return header.samplerate == 48000 ? 0 : 1;
  const unsigned long per_channel = nch == 2 ? header.bitrate >> 1 : header.bitrate;
  if (nch == 1 && per_channel > 192000) return -1;
  if (per_channel <= 48000) return header.samplerate == 32000 ? 3 : 2;
  if (per_channel <= 80000) return 0;
  return header.samplerate == 48000 ? 0 : 1;
}

// What a Layer II frame's side fields say of each channel and subband below the layout's limit.
struct II_allocation {
  const sbquant *layout;
  unsigned nch, bound, sblimit;
  const quantclass *qc[2][SBLIMIT];         // the class of the samples, null for none
  uint8_t scfsi[2][SBLIMIT];                // where qc is not null
  uint8_t scalefactor[2][SBLIMIT][THIRDS];  // sf_table indexes of the thirds
};

// A subband's allocation field in the frame's layout: its width and the classes it selects.
const bitalloc &field(const II_allocation &a, unsigned sb) {
  return bitalloc_table[a.layout->bitalloc_index[sb]];
}

// The class an allocation value selects in a subband; null for 0.
const quantclass *quant_class(const II_allocation &a, unsigned sb, unsigned allocation) {
  if (!allocation) return nullptr;
  return &qc_table[offset_table[field(a, sb).offset_row][allocation - 1]];
}

// Bits of the allocation fields: one per channel below the bound, one from the bound up.
std::ptrdiff_t II_allocation_bits(const II_allocation &a) {
  std::ptrdiff_t bits = 0;
  for (unsigned sb = 0; sb < a.sblimit; ++sb)
    bits += field(a, sb).nbal * (sb < a.bound ? a.nch : 1);
  return bits;
}

void II_read_allocation(bit_cache &bits, II_allocation &a) {
  for (unsigned sb = 0; sb < a.sblimit; ++sb) {
    const unsigned fields = sb < a.bound ? a.nch : 1;  // from the bound up one serves both
    for (unsigned ch = 0; ch < fields; ++ch)
      a.qc[ch][sb] = quant_class(a, sb, bits.read(field(a, sb).nbal));
    if (fields < a.nch) a.qc[1][sb] = a.qc[0][sb];
  }
}

// Bits of the 2-bit scalefactor selection of every allocated subband.
std::ptrdiff_t II_scfsi_bits(const II_allocation &a) {
  std::ptrdiff_t bits = 0;
  for (unsigned sb = 0; sb < a.sblimit; ++sb)
    for (unsigned ch = 0; ch < a.nch; ++ch)
      if (a.qc[ch][sb]) bits += 2;
  return bits;
}

void II_read_scfsi(bit_cache &bits, II_allocation &a) {
  for (unsigned sb = 0; sb < a.sblimit; ++sb)
    for (unsigned ch = 0; ch < a.nch; ++ch)
      if (a.qc[ch][sb]) a.scfsi[ch][sb] = static_cast<uint8_t>(bits.read(2));
}

// Scalefactor indexes each scfsi value sends: a, b, e; a, b; a; a, b.
constexpr unsigned scalefactor_count[4] = {3, 2, 1, 2};

// Bits of one subband's samples in the frame: a codeword or three codes per granule.
std::ptrdiff_t sample_bits(const quantclass &qc) {
  return GRANULES * (qc.grouping ? 1 : 3) * qc.codeword_bits;
}

// Bits the scalefactors and the samples take.
std::ptrdiff_t II_audio_bits(const II_allocation &a) {
  std::ptrdiff_t bits = 0;
  for (unsigned sb = 0; sb < a.sblimit; ++sb) {
    for (unsigned ch = 0; ch < a.nch; ++ch) {
      if (!a.qc[ch][sb]) continue;
      bits += 6 * scalefactor_count[a.scfsi[ch][sb]];
      if (sends_samples(ch, sb, a.bound)) bits += sample_bits(*a.qc[ch][sb]);
    }
  }
  return bits;
}

// The indexes of the three thirds, sharing as scfsi says: (a, b, e), (a, a, b), (a, a, a) or
// (a, b, b).
void read_scalefactors(bit_cache &bits, unsigned scfsi, uint8_t scalefactor[THIRDS]) {
  const auto next = [&bits] { return static_cast<uint8_t>(bits.read(6)); };
  scalefactor[0] = next();
  switch (scfsi) {
    case 0:
      scalefactor[1] = next();
      scalefactor[2] = next();
      break;
    case 1:
      scalefactor[1] = scalefactor[0];
      scalefactor[2] = next();
      break;
    case 2:
      scalefactor[1] = scalefactor[2] = scalefactor[0];
      break;
    default:
      scalefactor[1] = scalefactor[2] = next();
      break;
  }
}

void II_read_scalefactors(bit_cache &bits, II_allocation &a) {
  for (unsigned sb = 0; sb < a.sblimit; ++sb)
    for (unsigned ch = 0; ch < a.nch; ++ch)
      if (a.qc[ch][sb]) read_scalefactors(bits, a.scfsi[ch][sb], a.scalefactor[ch][sb]);
}

// The three codes of one granule of one subband, as the slot pass takes them: a grouped
// codeword's samples already requantised (its digits, the first sample least significant; what
// is left above the third digit of a corrupt codeword is ignored), a plain code as the signed
// fraction s with 28 fraction bits that requantise forms. Three plain codes are read at once.
[[gnu::always_inline]] inline void II_codes(bit_cache &bits, const quantclass &qc,
                                            aulo_fixed_t codes[3]) {
  if (qc.grouping) {
    uint32_t codeword = bits.read(qc.codeword_bits);
    if (codeword >= qc.grouped.size()) codeword -= static_cast<uint32_t>(qc.grouped.size());
    for (unsigned i = 0; i < 3; ++i) codes[i] = qc.grouped[codeword][i];
    return;
  }
  const unsigned w = qc.codeword_bits;
  bits.need(3 * w);
  for (unsigned i = 0; i < 3; ++i) codes[i] = next_fraction(bits, w);
}

// What the slot pass does to each channel's subbands: a plain class adds its bias and takes its
// factor, a grouped one passes its samples through (bias 0, factor 1), and every third has its
// scale. Subbands without codes, and those from the layout's limit up, have factor and scale 0,
// so they come out silent whatever the slot held.
struct slot_terms {
  aulo_fixed_t bias[32], factor[32], scale[THIRDS][32];
};

void II_slot_terms(const II_allocation &a, unsigned ch, slot_terms &t) {
  for (unsigned sb = 0; sb < SBLIMIT; ++sb) {
    const quantclass *qc = sb < a.sblimit ? a.qc[ch][sb] : nullptr;
    t.bias[sb] = qc && !qc->grouping ? qc->bias : 0;
    t.factor[sb] = qc ? (qc->grouping ? AULO_F_ONE : qc->factor) : 0;
    for (unsigned third = 0; third < THIRDS; ++third)
      t.scale[third][sb] = qc ? sf_table[a.scalefactor[ch][sb][third]] : 0;
  }
}

// Twelve granules of three slots: the codes first, then each slot requantised and scaled.
void II_read_samples(bit_cache &bits, const II_allocation &a, subband_samples &sbsample,
                     requantise_kernel requantise) {
  coded_subbands<const quantclass *> coded;
  list_coded(a.qc, a.nch, a.bound, a.sblimit, sbsample, coded);
  const std::span own(coded.list, coded.own);
  const std::span shared(coded.list + coded.own, coded.list + coded.count);
  for (unsigned g = 0; g < GRANULES; ++g) {
    aulo_fixed_t codes[3];
    const auto store = [&](aulo_fixed_t *out) {
      for (unsigned i = 0; i < 3; ++i) out[(3 * g + i) * SBLIMIT] = codes[i];
    };
    for (const auto &c : own) {
      II_codes(bits, *c.code, codes);
      store(c.out[0]);
    }
    for (const auto &c : shared) {
      II_codes(bits, *c.code, codes);
      store(c.out[0]);
      store(c.out[1]);
    }
  }

  for (unsigned ch = 0; ch < a.nch; ++ch) {
    slot_terms t;
    II_slot_terms(a, ch, t);
    for (unsigned s = 0; s < 3 * GRANULES; ++s)
      requantise(sbsample[ch][s], t.bias, t.factor, t.scale[s / (3 * GRANULES / THIRDS)]);
  }
}

}  // namespace

int aulo::layer_II(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels) {
  aulo_header &header = frame->header;
  II_allocation a;
  a.nch = channel_count(header);
  const int layout = allocation_layout(header, a.nch);
  if (layout < 0) return fail(stream, AULO_ERROR_BITRATE_MODE);
  a.layout = &sbquant_table[static_cast<unsigned>(layout)];
  a.sblimit = a.layout->sblimit;
  a.bound = std::min(stereo_bound(header), a.sblimit);

  bit_cache bits(stream->bits, stream->next_frame);
  const auto refuse = [&](aulo_error code) {
    stream->bits = bits.position();  // just after the last field read
    return fail(stream, code);
  };
  if (!bits.holds(II_allocation_bits(a))) return refuse(AULO_ERROR_FRAME_LENGTH);
  II_read_allocation(bits, a);
  if (!bits.holds(II_scfsi_bits(a))) return refuse(AULO_ERROR_FRAME_LENGTH);
  II_read_scfsi(bits, a);
  if (!crc_passes(header, stream->bits, bits.used(), frame->options))
    return refuse(AULO_ERROR_CRC);

  if (!bits.holds(II_audio_bits(a))) return refuse(AULO_ERROR_FRAME_LENGTH);
  II_read_scalefactors(bits, a);
  II_read_samples(bits, a, frame->sbsample, kernels.requantise);
  stream->bits = bits.position();
  return 0;
}

extern "C" int aulo_layer_I(aulo_stream *stream, aulo_frame *frame) {
  return layer_I(stream, frame, kernels());
}

extern "C" int aulo_layer_II(aulo_stream *stream, aulo_frame *frame) {
  return layer_II(stream, frame, kernels());
}
