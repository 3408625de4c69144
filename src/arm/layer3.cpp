// Layer III's NEON kernels (kernels.h): the lane templates of layer3_lanes.h on NEON lanes.
#include "internal.h"

#ifdef AULO_NEON

#include "arm/kernels.h"
#include "arm/lanes_neon.h"
#include "layer3_lanes.h"

namespace aulo::arm {

[[gnu::flatten]] void alias_neon(aulo_fixed_t xr[576], int lines) {
  alias_lanes<neon_lanes>(xr, lines);
}

[[gnu::flatten]] void middle_side_neon(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width) {
  middle_side_lanes<neon_lanes>(left, right, width);
}

[[gnu::flatten]] void imdct_bands_neon(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                                       aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                                       unsigned block_type) {
  bands_lanes<neon_lanes>(xr, overlap, sample, first, end, block_type);
}

}  // namespace aulo::arm

#endif  // AULO_NEON
