// One frame's PCM in the formats a reader gives (AULO_PCM_*), interleaved. The conversions
// themselves are kernels of the table (kernels.h: pcm_s16, pcm_s32, pcm_f32 and their vector
// forms); S24, packed in 3 bytes, is portable code alone.
#pragma once

#include <cstddef>

#include "aulo.h"
#include "kernels.h"

namespace aulo {

// Bytes of one sample of `format`, 0 for an unknown format.
size_t pcm_sample_bytes(int format);

// The vector conversions' end: samples done .. count - 1 by the portable kernel.
template <typename T>
void pcm_rest(void (*portable)(const aulo_fixed_t *, const aulo_fixed_t *, size_t, T *),
              const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, size_t done,
              T *out) {
  portable(left + done, right ? right + done : nullptr, count - done, out + (right ? 2 : 1) * done);
}

// Samples first .. first + count - 1 of each channel of pcm, interleaved in `format`, at out,
// by the table's kernels.
void pcm_convert(const kernel_table &kernels, const aulo_pcm &pcm, unsigned first, unsigned count,
                 int format, void *out);

}  // namespace aulo
