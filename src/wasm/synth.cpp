// The synthesis's SIMD128 kernels (kernels.h): the one windowing of lane_kernels.h on SIMD128
// lanes, four slots transformed at once, one slot a lane, and four outputs windowed at once, one
// output a lane. The same template as the portable kernels, so the same bits.
#include "internal.h"

#ifdef AULO_SIMD128

#include "lane_kernels.h"
#include "wasm/kernels.h"
#include "wasm/lanes_simd128.h"

namespace aulo::wasm {

[[gnu::flatten]] void synth_full_simd128(channel_filter &filter, uint32_t phase,
                                         const aulo_fixed_t sbsample[][32], unsigned ns,
                                         aulo_fixed_t *samples) {
  synth_lanes<simd128_lanes, simd128_lanes, false>(filter, phase, sbsample, ns, samples);
}

[[gnu::flatten]] void synth_half_simd128(channel_filter &filter, uint32_t phase,
                                         const aulo_fixed_t sbsample[][32], unsigned ns,
                                         aulo_fixed_t *samples) {
  synth_lanes<simd128_lanes, simd128_lanes, true>(filter, phase, sbsample, ns, samples);
}

}  // namespace aulo::wasm

#endif  // AULO_SIMD128
