// Layer III's SIMD128 kernels (kernels.h): the lane templates of layer3_lanes.h on SIMD128 lanes.
#include "internal.h"

#ifdef AULO_SIMD128

#include "layer3_lanes.h"
#include "wasm/kernels.h"
#include "wasm/lanes_simd128.h"

namespace aulo::wasm {

// The flatten attribute asks the compiler to inline the template and the lane operations it calls
// into this body, so the one-instruction helpers cost no calls.
[[gnu::flatten]] void alias_simd128(aulo_fixed_t xr[576], int lines) {
  alias_lanes<simd128_lanes>(xr, lines);
}

[[gnu::flatten]] void middle_side_simd128(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
  middle_side_lanes<simd128_lanes>(left, right, width);
}

// The 576 lines are 32 subbands of 18, and the index order differs: overlap has the subband first,
// sample has it last.
[[gnu::flatten]] void imdct_bands_simd128(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                                          aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                                          unsigned block_type) {
  bands_lanes<simd128_lanes>(xr, overlap, sample, first, end, block_type);
}

}  // namespace aulo::wasm

#endif  // AULO_SIMD128
