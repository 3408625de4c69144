// One frame's PCM in the formats a reader gives (AULO_PCM_*), interleaved.
#pragma once

#include <cstddef>

#include "aulo.h"

namespace aulo {

// Bytes of one sample of `format`, 0 for an unknown format.
size_t pcm_sample_bytes(int format);

// Samples first .. first + count - 1 of each channel of pcm, interleaved in `format`, at out.
void pcm_convert(const aulo_pcm &pcm, unsigned first, unsigned count, int format, void *out);

// s16 of one channel (`right` null) or two, interleaved, with the vector form where there is
// one; the portable form is its reference.
void s16_samples(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out);
void s16_portable(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                  int16_t *out);

}  // namespace aulo
