// Layer III's kernels on lanes (src/lanes.h): the IMDCT of several subbands at once, one a lane,
// through the transform templates of layer3_imdct.h, and the alias butterflies and middle/side
// in lanes. Each vector set instantiates them with its lane type (src/x86/, src/arm/,
// src/wasm/); groups a kernel cannot take exactly go to the portable kernels.
#pragma once

#include "internal.h"
#include "lanes.h"
#include "layer3_imdct.h"
#include "layer3_math.h"

namespace aulo {

// Subbands sb .. sb + N - 1 (sb even), one per lane; when a lane's spectrum is beyond the
// unchecked transform's limit, the group takes the portable path, overflow handling and all.
template <class L, typename V = typename L::value>
void bands_group(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                 aulo_fixed_t sample[18][32], unsigned sb, unsigned block_type) {
  constexpr unsigned N = L::N;
  V X[18], z[36];
  L::load_subbands(&xr[18 * sb], X);
  const bool short_blocks = block_type == 2;
  if (!within_limit<L>(X, short_blocks ? imdct::IMDCT_SHORT_L1_LIMIT : imdct::IMDCT36_L1_LIMIT))
    return III_imdct_bands(xr, overlap, sample, sb, sb + N, block_type);

  L m;
  if (short_blocks) {
    imdct::imdct_short_with(m, X, z);
  } else {
    imdct::imdct36_with(m, X, z);
    imdct::window_long_with(m, z, block_type);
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
      III_middle_side(left + i, right + i, N);
      continue;
    }
    L::store(left + i, L::mul(L::add(m, s), INV_SQRT2));
    L::store(right + i, L::mul(L::sub(m, s), INV_SQRT2));
  }
  III_middle_side(left + i, right + i, width - i);
}

// Groups as wide as L, then narrower ones, then the portable code for what is left.
template <class L, class... Narrower>
void bands_lanes(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                 aulo_fixed_t sample[18][32], unsigned first, unsigned end, unsigned block_type) {
  unsigned sb = first;
  if (sb & 1) {  // groups start at even subbands, whose odd lanes are inverted
    III_imdct_bands(xr, overlap, sample, sb, sb + 1, block_type);
    ++sb;
  }
  for (; sb + L::N <= end; sb += L::N) bands_group<L>(xr, overlap, sample, sb, block_type);
  if constexpr (sizeof...(Narrower) > 0)
    bands_lanes<Narrower...>(xr, overlap, sample, sb, end, block_type);
  else
    III_imdct_bands(xr, overlap, sample, sb, end, block_type);
}

}  // namespace aulo
