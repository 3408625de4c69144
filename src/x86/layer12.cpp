// The slot requantisation of Layers I and II (kernels.h) on vector lanes: the template of
// lane_kernels.h, four subbands a register (SSE2, SSE4.1) or eight (AVX2).
#include "internal.h"

#ifdef AULO_X86

#include "lane_kernels.h"
#include "x86/kernels.h"
#include "x86/lanes_x86.h"

namespace aulo::x86 {

#define AULO_KERNEL [[gnu::flatten]] AULO_ALIGN_STACK

AULO_KERNEL AULO_SSE2 void requantise_sse2(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                           const aulo_fixed_t factor[32],
                                           const aulo_fixed_t scale[32]) {
  requantise_lanes<sse2_lanes>(x, bias, factor, scale);
}
AULO_KERNEL AULO_SSE41 void requantise_sse41(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                             const aulo_fixed_t factor[32],
                                             const aulo_fixed_t scale[32]) {
  requantise_lanes<sse41_lanes>(x, bias, factor, scale);
}
AULO_KERNEL AULO_AVX2 void requantise_avx2(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                           const aulo_fixed_t factor[32],
                                           const aulo_fixed_t scale[32]) {
  requantise_lanes<avx2_lanes>(x, bias, factor, scale);
}

#undef AULO_KERNEL

}  // namespace aulo::x86

#endif  // AULO_X86
