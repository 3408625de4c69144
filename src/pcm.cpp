/*
 * Turns fixed-point samples with 28 fraction bits into 16, 24 or 32-bit integers, floats or
 * unchanged fixed values. One template walks the samples, with the per-sample conversion as a
 * template argument. The 16-bit, 32-bit and float formats go through the caller's kernel table;
 * the other two run the template directly. A null right channel means mono at every level.
 */
#include "pcm.h"

namespace aulo {

namespace {

// (v + 2^12) >> 13, clipped: the header's rounding (halves up) to 16 bits. The shift comes
// first, so that no input wraps.
inline int16_t s16_of(aulo_fixed_t v) {
  // 4096, half an output step, gives 1, while -4096 gives 0.
  const int32_t s = ((v >> 12) + 1) >> 1;
  return static_cast<int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
}

inline int32_t s32_of(aulo_fixed_t v) {
  // Both bounds are tested before multiplying, since v * 8 fits 32 bits only from -2^28 (exactly
  // INT32_MIN) to 2^28 - 1.
  return v >= (1 << 28) ? INT32_MAX : v < -(1 << 28) ? INT32_MIN : v * 8;
}

// Not clipped: samples beyond full scale come out beyond +-1.0.
inline float f32_of(aulo_fixed_t v) { return static_cast<float>(v) * (1.0f / 268435456.0f); }

inline aulo_fixed_t fixed_of(aulo_fixed_t v) { return v; }

// 24 bits in 3 bytes, little-endian whatever the machine's order.
struct s24 {
  // Bytes alone keep the size at 3 with no padding, so an array of these is the packed output.
  unsigned char bytes[3];
};

inline s24 s24_of(aulo_fixed_t v) {
  int32_t s = ((v >> 4) + 1) >> 1;
  s = s < -8388608 ? -8388608 : s > 8388607 ? 8388607 : s;
  // Unsigned, so that the bytes are those of two's complement: -1 gives FF FF FF.
  const auto u = static_cast<uint32_t>(s);
  return {{static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
           static_cast<unsigned char>(u >> 16)}};
}

template <typename T, T (*of)(aulo_fixed_t)>
void interleave(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, T *out) {
  // count is per channel: stereo writes 2 * count values.
  if (!right) {
    for (size_t i = 0; i < count; ++i) out[i] = of(left[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = of(left[i]);
    out[2 * i + 1] = of(right[i]);
  }
}

}  // namespace

void pcm_s16(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out) {
  interleave<int16_t, s16_of>(left, right, count, out);
}

void pcm_s32(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int32_t *out) {
  interleave<int32_t, s32_of>(left, right, count, out);
}

void pcm_f32(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out) {
  interleave<float, f32_of>(left, right, count, out);
}

size_t pcm_sample_bytes(int format) {
  switch (format) {
    case AULO_PCM_S16: return 2;
    case AULO_PCM_S24: return 3;
    case AULO_PCM_S32:
    case AULO_PCM_F32:
    case AULO_PCM_FIXED: return 4;
    // Callers take 0 as the sign of an invalid format and refuse it before converting.
    default: return 0;
  }
}

namespace {

// count samples of left (and of right, interleaved, unless it is null) in `format` at out.
void convert(const kernel_table &kernels, const aulo_fixed_t *left, const aulo_fixed_t *right,
             size_t count, int format, void *out) {
  switch (format) {
    case AULO_PCM_S16: kernels.to_s16(left, right, count, static_cast<int16_t *>(out)); break;
    case AULO_PCM_S32: kernels.to_s32(left, right, count, static_cast<int32_t *>(out)); break;
    case AULO_PCM_F32: kernels.to_f32(left, right, count, static_cast<float *>(out)); break;
    case AULO_PCM_FIXED:
      interleave<aulo_fixed_t, fixed_of>(left, right, count, static_cast<aulo_fixed_t *>(out));
      break;
    case AULO_PCM_S24: interleave<s24, s24_of>(left, right, count, static_cast<s24 *>(out)); break;
    default: break;
  }
}

}  // namespace

void pcm_convert(const kernel_table &kernels, const aulo_pcm &pcm, unsigned first, unsigned count,
                 int format, void *out) {
  const aulo_fixed_t *left = pcm.samples[0] + first;
  // The second channel's samples are touched only in stereo.
  const aulo_fixed_t *right = pcm.channels == 2 ? pcm.samples[1] + first : nullptr;
  convert(kernels, left, right, count, format, out);
}

}  // namespace aulo

extern "C" int aulo_pcm_convert(const aulo_fixed_t *samples, size_t count, int format, void *out) {
  // Null pointers are accepted when count is 0.
  if (aulo::pcm_sample_bytes(format) == 0 || (count && (!samples || !out))) return -1;
  aulo::convert(aulo::kernels(), samples, nullptr, count, format, out);
  return 0;
}
