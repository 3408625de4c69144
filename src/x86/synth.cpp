// The synthesis's vector kernels (kernels.h): the one windowing of lane_kernels.h on x86 lanes,
// the transform of four slots (SSE2, SSE4.1) or eight (AVX2, AVX-512) at once, one slot a lane,
// and the windowing of four, eight or sixteen outputs at once, one output a lane. The same
// template as the portable kernels, so the same bits.
#include "internal.h"

#ifdef AULO_X86

#include "lane_kernels.h"
#include "x86/kernels.h"
#include "x86/lanes_x86.h"

namespace aulo::x86 {

// The full- and half-rate entries of a set: transforms on lanes T, windowing on lanes W.
#define AULO_SYNTH_KERNELS(set, target, T, W)                                                 \
  target [[gnu::flatten]] AULO_ALIGN_STACK void synth_full_##set(                             \
      channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32], unsigned ns, \
      aulo_fixed_t *samples) {                                                                \
    synth_lanes<T, W, false>(filter, phase, sbsample, ns, samples);                           \
  }                                                                                           \
  target [[gnu::flatten]] AULO_ALIGN_STACK void synth_half_##set(                             \
      channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32], unsigned ns, \
      aulo_fixed_t *samples) {                                                                \
    synth_lanes<T, W, true>(filter, phase, sbsample, ns, samples);                            \
  }

AULO_SYNTH_KERNELS(sse2, AULO_SSE2, sse2_lanes, sse2_lanes)
AULO_SYNTH_KERNELS(sse41, AULO_SSE41, sse41_lanes, sse41_lanes)
AULO_SYNTH_KERNELS(avx2, AULO_AVX2, avx2_lanes, avx2_lanes)
AULO_SYNTH_KERNELS(avx512, AULO_AVX512, avx512_lanes, avx512_lanes)

#undef AULO_SYNTH_KERNELS

}  // namespace aulo::x86

#endif  // AULO_X86
