// The NEON entries of the kernel tables (kernels.h); cpu.cpp fills the neon table with them.
#pragma once

#include "kernels.h"

namespace aulo::arm {

void synth_full_neon(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                     unsigned ns, aulo_fixed_t *samples);
// Runs the same synth_lanes template as synth_full_neon, with the last template argument true
// instead of false.
void synth_half_neon(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                     unsigned ns, aulo_fixed_t *samples);
void requantise_neon(aulo_fixed_t x[32], const aulo_fixed_t bias[32], const aulo_fixed_t factor[32],
                     const aulo_fixed_t scale[32]);
void imdct_bands_neon(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                      aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                      unsigned block_type);
void alias_neon(aulo_fixed_t xr[576], int lines);
void middle_side_neon(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width);
// A null right means mono, with left packed into out; otherwise out takes 2 * count interleaved
// values. For count 21, vectors convert 16 and pcm_rest gets the last 5.
void s16_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out);
// Saturates at full scale: 1 << 28 shifted left by 3 would be 2^31, so it becomes INT32_MAX.
void s32_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int32_t *out);
// Scales without clipping, so 1 << 29 comes out as 2.0f.
void f32_neon(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out);

}  // namespace aulo::arm
