// The synthesis's NEON kernels (kernels.h): the one windowing of lane_kernels.h on NEON lanes,
// four slots transformed at once, one slot a lane, and four outputs windowed at once, one
// output a lane. The same template as the portable kernels, so the same bits.
#include "internal.h"

#ifdef AULO_NEON

#include "arm/kernels.h"
#include "arm/lanes_neon.h"
#include "lane_kernels.h"

namespace aulo::arm {

[[gnu::flatten]] void synth_full_neon(channel_filter &filter, uint32_t phase,
                                      const aulo_fixed_t sbsample[][32], unsigned ns,
                                      aulo_fixed_t *samples) {
  synth_lanes<neon_lanes, neon_lanes, false>(filter, phase, sbsample, ns, samples);
}

[[gnu::flatten]] void synth_half_neon(channel_filter &filter, uint32_t phase,
                                      const aulo_fixed_t sbsample[][32], unsigned ns,
                                      aulo_fixed_t *samples) {
  synth_lanes<neon_lanes, neon_lanes, true>(filter, phase, sbsample, ns, samples);
}

}  // namespace aulo::arm

#endif  // AULO_NEON
