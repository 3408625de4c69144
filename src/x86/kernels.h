// The x86 entries of the kernel tables (kernels.h), each built for the instruction set its name
// says; cpu.cpp fills the tables with them.
#pragma once

#include "kernels.h"

namespace aulo::x86 {

// Declares, by pasting the set name onto each function name, one family of kernels with identical
// signatures per instruction set, so a table entry can point at whichever set the processor
// supports. A kernel must run only where its set is available, as its body uses those instructions
// unconditionally. The last prototype has no semicolon; the line that uses the macro supplies it.
// In imdct_bands, end is exclusive.
#define AULO_X86_KERNELS(set)                                                                  \
  void synth_full_##set(channel_filter &filter, uint32_t phase,                                \
                        const aulo_fixed_t sbsample[][32], unsigned ns, aulo_fixed_t *samples); \
  void synth_half_##set(channel_filter &filter, uint32_t phase,                                \
                        const aulo_fixed_t sbsample[][32], unsigned ns, aulo_fixed_t *samples); \
  void requantise_##set(aulo_fixed_t x[32], const aulo_fixed_t bias[32],                       \
                        const aulo_fixed_t factor[32], const aulo_fixed_t scale[32]);          \
  void imdct_bands_##set(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],             \
                         aulo_fixed_t sample[18][32], unsigned first, unsigned end,            \
                         unsigned block_type);                                                 \
  void alias_##set(aulo_fixed_t xr[576], int lines);                                           \
  void middle_side_##set(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width)

AULO_X86_KERNELS(sse2);
AULO_X86_KERNELS(sse41);
AULO_X86_KERNELS(avx2);

#undef AULO_X86_KERNELS

// AVX-512 has a synthesis of its own; its other entries are AVX2's.
void synth_full_avx512(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                       unsigned ns, aulo_fixed_t *samples);
void synth_half_avx512(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                       unsigned ns, aulo_fixed_t *samples);

// The PCM conversions, for SSE2 (which SSE4.1 adds nothing to) and AVX2.
#define AULO_X86_PCM_KERNELS(set)                                                               \
  void s16_##set(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,            \
                 int16_t *out);                                                                \
  void s32_##set(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,            \
                 int32_t *out);                                                                \
  void f32_##set(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out)

// A null right means one channel: out then receives count samples, otherwise 2 * count
// interleaved.
AULO_X86_PCM_KERNELS(sse2);
// s16 takes sixteen samples a step, s32 and f32 eight; with count 20, s16 leaves four to the
// portable kernel.
AULO_X86_PCM_KERNELS(avx2);

#undef AULO_X86_PCM_KERNELS

}  // namespace aulo::x86
