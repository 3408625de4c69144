// Kernels written once on a lane type (src/lanes.h): the portable build instantiates them with
// scalar_lanes, the vector builds (src/x86/) with their lane types. Same source, same bits.
#pragma once

#include <array>

#include "internal.h"
#include "lanes.h"
#include "synth_tables.h"

namespace aulo {


// The synthesis transform: unnormalised DCT-II of size N on values of L (one slot a lane). The
// even outputs are the transform of the folded sums, the odd ones come from the transform of
// the weighted differences, X[2r + 1] = 2 H[r] - X[2r - 1].
template <unsigned N, class L, typename V = typename L::value>
[[gnu::always_inline]] inline void dct(const V *x, V *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    V g[half], h[half], G[half], H[half];
    for (unsigned n = 0; n < half; ++n) {
      g[n] = L::add(x[n], x[N - 1 - n]);
      h[n] = L::mul(L::sub(x[n], x[N - 1 - n]), synth_tables::cos64[(2 * n + 1) * 32 / N]);
    }
    dct<half, L>(g, G);
    dct<half, L>(h, H);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = G[r];
    X[1] = H[0];
    for (unsigned r = 1; r < half; ++r) X[2 * r + 1] = L::sub(L::add(H[r], H[r]), X[2 * r - 1]);
  }
}

// Layers I and II: one slot's 32 subbands requantised and scaled in place (kernels.h).
template <class L>
[[gnu::always_inline]] inline void requantise_lanes(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                                    const aulo_fixed_t factor[32],
                                                    const aulo_fixed_t scale[32]) {
  for (unsigned sb = 0; sb < 32; sb += L::N) {
    const auto sum = L::add(L::load(x + sb), L::load(bias + sb));
    L::store(x + sb, L::mul(L::mul(sum, L::load(factor + sb)), L::load(scale + sb)));
  }
}

}  // namespace aulo
