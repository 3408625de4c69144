// The slot requantisation of Layers I and II (kernels.h) on SIMD128 lanes: the template of
// lane_kernels.h, four subbands a register.
#include "internal.h"

#ifdef AULO_SIMD128

#include "lane_kernels.h"
#include "wasm/kernels.h"
#include "wasm/lanes_simd128.h"

namespace aulo::wasm {

[[gnu::flatten]] void requantise_simd128(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                         const aulo_fixed_t factor[32],
                                         const aulo_fixed_t scale[32]) {
  requantise_lanes<simd128_lanes>(x, bias, factor, scale);
}

}  // namespace aulo::wasm

#endif  // AULO_SIMD128
