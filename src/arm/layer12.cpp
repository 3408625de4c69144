// The slot requantisation of Layers I and II (kernels.h) on NEON lanes: the template of
// lane_kernels.h, four subbands a register.
#include "internal.h"

#ifdef AULO_NEON

#include "arm/kernels.h"
#include "arm/lanes_neon.h"
#include "lane_kernels.h"

namespace aulo::arm {

[[gnu::flatten]] void requantise_neon(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                      const aulo_fixed_t factor[32], const aulo_fixed_t scale[32]) {
  requantise_lanes<neon_lanes>(x, bias, factor, scale);
}

}  // namespace aulo::arm

#endif  // AULO_NEON
