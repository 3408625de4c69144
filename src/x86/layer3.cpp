// Layer III's x86 kernels (kernels.h): the lane templates of layer3_lanes.h on SSE2, SSE4.1
// and AVX2 lanes.
#include "internal.h"

#ifdef AULO_X86

#include "layer3_lanes.h"
#include "x86/kernels.h"
#include "x86/lanes_x86.h"

namespace aulo::x86 {

// flatten asks the compiler to inline the calls in a kernel's body where it can, so the lane
// template and its vector operations are built into the one function that carries the
// instruction-set macro, with no call per operation.
#define AULO_KERNEL [[gnu::flatten]] AULO_ALIGN_STACK

// The template argument is all that differs between the three forms; `lines` goes through
// unchecked, and the bound 576 is not enforced, as an array parameter is only a pointer.
AULO_KERNEL AULO_SSE2 void alias_sse2(aulo_fixed_t xr[576], int lines) {
  alias_lanes<sse2_lanes>(xr, lines);
}
AULO_KERNEL AULO_SSE41 void alias_sse41(aulo_fixed_t xr[576], int lines) {
  alias_lanes<sse41_lanes>(xr, lines);
}
AULO_KERNEL AULO_AVX2 void alias_avx2(aulo_fixed_t xr[576], int lines) {
  alias_lanes<avx2_lanes>(xr, lines);
}

// There is no separate output: results can only go back into `left` and `right`, overwriting the
// input.
AULO_KERNEL AULO_SSE2 void middle_side_sse2(aulo_fixed_t *left, aulo_fixed_t *right,
                                            unsigned width) {
  middle_side_lanes<sse2_lanes>(left, right, width);
}
AULO_KERNEL AULO_SSE41 void middle_side_sse41(aulo_fixed_t *left, aulo_fixed_t *right,
                                              unsigned width) {
  middle_side_lanes<sse41_lanes>(left, right, width);
}
AULO_KERNEL AULO_AVX2 void middle_side_avx2(aulo_fixed_t *left, aulo_fixed_t *right,
                                            unsigned width) {
  middle_side_lanes<avx2_lanes>(left, right, width);
}

// The 576 lines are 32 subbands of 18. `overlap` is indexed by subband first, `sample` by subband
// last, so the two layouts are transposed. `xr` is only read.
AULO_KERNEL AULO_SSE2 void imdct_bands_sse2(const aulo_fixed_t xr[576],
                                            aulo_fixed_t overlap[32][18],
                                            aulo_fixed_t sample[18][32], unsigned first,
                                            unsigned end, unsigned block_type) {
  bands_lanes<sse2_lanes>(xr, overlap, sample, first, end, block_type);
}
AULO_KERNEL AULO_SSE41 void imdct_bands_sse41(const aulo_fixed_t xr[576],
                                              aulo_fixed_t overlap[32][18],
                                              aulo_fixed_t sample[18][32], unsigned first,
                                              unsigned end, unsigned block_type) {
  bands_lanes<sse41_lanes>(xr, overlap, sample, first, end, block_type);
}
AULO_KERNEL AULO_AVX2 void imdct_bands_avx2(const aulo_fixed_t xr[576],
                                            aulo_fixed_t overlap[32][18],
                                            aulo_fixed_t sample[18][32], unsigned first,
                                            unsigned end, unsigned block_type) {
  // Unlike the other kernels, this one names two lane types, eight lanes wide and four; AVX2
  // processors also run SSE4.1, so both can be used under this target.
  bands_lanes<avx2_lanes, sse41_lanes>(xr, overlap, sample, first, end, block_type);
}

#undef AULO_KERNEL

}  // namespace aulo::x86

#endif  // AULO_X86
