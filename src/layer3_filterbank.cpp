// Layer III, the hybrid filterbank: joint stereo, reordering, alias reduction, the IMDCT with
// its windows, overlap-add and frequency inversion (the portable kernels; the vector ones are
// in src/x86/layer3.cpp).
#include <algorithm>
#include <array>
#include <cstring>

#include "internal.h"
#include "kernels.h"
#include "layer3_imdct.h"
#include "layer3_math.h"

namespace aulo {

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

}  // namespace

void III_middle_side(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    const aulo_fixed_t m = left[i], s = right[i];
    left[i] = saturating_mul(int64_t{m} + s, INV_SQRT2);
    right[i] = saturating_mul(int64_t{m} - s, INV_SQRT2);
  }
}

int III_stereo(aulo_fixed_t xr[2][576], const layer3_granule *granule, aulo_header *header,
               const uint8_t *sfbwidth, const kernel_table &kernels) {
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
      kernels.middle_side(xr[0] + line - run, xr[1] + line - run, run);
      run = 0;
    }
    kernels.middle_side(xr[0] + line - run, xr[1] + line - run, run);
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

void III_aliasreduce(aulo_fixed_t xr[576], int lines) {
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

// ---- IMDCT, windowing, overlap and frequency inversion -------------------------------------

constexpr std::array<aulo_fixed_t, 36> window_l = imdct::window_l;
constexpr std::array<aulo_fixed_t, 12> window_s = imdct::window_s;
constexpr std::array<std::array<aulo_fixed_t, 6>, 6> imdct_s = imdct::imdct_s;
static_assert(window_l[0] == 0x00B2AA3E && window_l[17] == 0x0FFC19FD &&
              window_l[18] == 0x0FFC19FD && window_l[35] == 0x00B2AA3E);
static_assert(window_s == std::array<aulo_fixed_t, 12>{35037858, 102725802, 163413152, 212964166,
                                                       248002024, 266138953, 266138953,
                                                       248002024, 212964166, 163413152,
                                                       102725802, 35037858});
static_assert(imdct_s[0] == std::array<aulo_fixed_t, 6>{163413152, -248002024, -35037858,
                                                        266138953, -102725802, -212964166});

using imdct::checked;
using imdct::wrapping;

namespace {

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

void window_long(aulo_fixed_t z[36], unsigned block_type) {
  wrapping m;
  imdct::window_long_with(m, z, block_type);
}

}  // namespace

constinit const int64_t imdct36_l1_limit = imdct::IMDCT36_L1_LIMIT;
constinit const int64_t imdct_short_l1_limit = imdct::IMDCT_SHORT_L1_LIMIT;

bool imdct36_checked(const aulo_fixed_t X[18], aulo_fixed_t x[36]) {
  checked m;
  imdct::imdct36_with(m, X, x);
  return m.in_range();
}

bool imdct_short_checked(const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  checked m;
  imdct::imdct_short_with(m, X, z);
  return m.in_range();
}

// Below the limits no intermediate can leave the range, and the check is skipped.
bool imdct_short(const aulo_fixed_t X[18], aulo_fixed_t z[36]) {
  if (l1_norm(X) > imdct::IMDCT_SHORT_L1_LIMIT) return imdct_short_checked(X, z);
  wrapping m;
  imdct::imdct_short_with(m, X, z);
  return true;
}

bool imdct36(const aulo_fixed_t X[18], aulo_fixed_t x[36]) {
  if (l1_norm(X) > imdct::IMDCT36_L1_LIMIT) return imdct36_checked(X, x);
  wrapping m;
  imdct::imdct36_with(m, X, x);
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

// Block type 2 takes the short transform, any other the long one with its window.
void III_imdct_bands(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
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

}  // namespace aulo
