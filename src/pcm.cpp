#include "pcm.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aulo {

namespace {

// (v + 2^12) >> 13, clipped: the header's rounding (halves up) to 16 bits.
inline int16_t s16_of(aulo_fixed_t v) {
  const int32_t s = ((v >> 12) + 1) >> 1;
  return static_cast<int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
}

inline int32_t s32_of(aulo_fixed_t v) {
  return v >= (1 << 28) ? INT32_MAX : v < -(1 << 28) ? INT32_MIN : v * 8;
}

inline float f32_of(aulo_fixed_t v) { return static_cast<float>(v) * (1.0f / 268435456.0f); }

#if defined(__SSE2__)
// (((v >> 12) + 1) >> 1), which cannot overflow, then packed with saturation: the same value as
// the portable form for every input.
inline __m128i s16_round(__m128i v) {
  const __m128i one = _mm_set1_epi32(1);
  return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(v, 12), one), 1);
}

inline __m128i s16_eight(const aulo_fixed_t *p) {
  const __m128i low = s16_round(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  const __m128i high = s16_round(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)));
  return _mm_packs_epi32(low, high);
}

// Eight samples a step; returns how many were done.
size_t s16_vector(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                  int16_t *out) {
  const size_t done = count & ~size_t{7};
  auto *to = reinterpret_cast<__m128i *>(out);
  for (size_t i = 0; i < done; i += 8) {
    const __m128i l = s16_eight(left + i);
    if (!right) {
      _mm_storeu_si128(to++, l);
      continue;
    }
    const __m128i r = s16_eight(right + i);
    _mm_storeu_si128(to++, _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(to++, _mm_unpackhi_epi16(l, r));
  }
  return done;
}
#endif

template <typename T, T (*of)(aulo_fixed_t)>
void interleave(const aulo_pcm &pcm, unsigned first, unsigned count, T *out) {
  const aulo_fixed_t *left = pcm.samples[0] + first, *right = pcm.samples[1] + first;
  if (pcm.channels == 1) {
    for (unsigned i = 0; i < count; ++i) out[i] = of(left[i]);
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    out[2 * i] = of(left[i]);
    out[2 * i + 1] = of(right[i]);
  }
}

inline aulo_fixed_t fixed_of(aulo_fixed_t v) { return v; }

}  // namespace

void s16_portable(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                  int16_t *out) {
  for (size_t i = 0; i < count; ++i) {
    if (!right) {
      out[i] = s16_of(left[i]);
      continue;
    }
    out[2 * i] = s16_of(left[i]);
    out[2 * i + 1] = s16_of(right[i]);
  }
}

void s16_samples(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out) {
  size_t done = 0;
#if defined(__SSE2__)
  done = s16_vector(left, right, count, out);
#endif
  const unsigned channels = right ? 2 : 1;
  s16_portable(left + done, right ? right + done : nullptr, count - done, out + channels * done);
}

size_t pcm_sample_bytes(int format) {
  switch (format) {
    case AULO_PCM_S16: return 2;
    case AULO_PCM_S32:
    case AULO_PCM_F32:
    case AULO_PCM_FIXED: return 4;
    default: return 0;
  }
}

void pcm_convert(const aulo_pcm &pcm, unsigned first, unsigned count, int format, void *out) {
  switch (format) {
    case AULO_PCM_S16:
      s16_samples(pcm.samples[0] + first, pcm.channels == 2 ? pcm.samples[1] + first : nullptr,
                  count, static_cast<int16_t *>(out));
      break;
    case AULO_PCM_S32: interleave<int32_t, s32_of>(pcm, first, count, static_cast<int32_t *>(out)); break;
    case AULO_PCM_F32: interleave<float, f32_of>(pcm, first, count, static_cast<float *>(out)); break;
    case AULO_PCM_FIXED:
      interleave<aulo_fixed_t, fixed_of>(pcm, first, count, static_cast<aulo_fixed_t *>(out));
      break;
    default: break;
  }
}

}  // namespace aulo
