#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tool {

namespace {

void put_le(unsigned char *&p, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
}

void put_tag(unsigned char *&p, const char *tag) {
  std::memcpy(p, tag, 4);
  p += 4;
}

int64_t clip(int64_t value, int64_t low, int64_t high) {
  return value < low ? low : value > high ? high : value;
}

#if defined(__SSE2__)
// (v + 2^12) >> 13 as (((v >> 12) + 1) >> 1), which cannot overflow, then packed with
// saturation: the same value as the portable form for every input.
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
                  unsigned char *out) {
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

}  // namespace

unsigned sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16: return 2;
    case SampleFormat::s24: return 3;
    default: return 4;
  }
}

void s16_portable(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                  unsigned char *out) {
  const unsigned channels = right ? 2 : 1;
  for (size_t i = 0; i < count; ++i) {
    unsigned char *p = out + 2 * channels * i;
    put_le(p, static_cast<uint16_t>(s16_of(left[i])), 2);
    if (right) put_le(p, static_cast<uint16_t>(s16_of(right[i])), 2);
  }
}

void s16_samples(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                 unsigned char *out) {
  size_t done = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  done = s16_vector(left, right, count, out);
#endif
  const unsigned channels = right ? 2 : 1;
  s16_portable(left + done, right ? right + done : nullptr, count - done,
               out + 2 * channels * done);
}

void put_sample(unsigned char *&p, aulo_fixed_t sample, SampleFormat format) {
  const int64_t s = sample;
  switch (format) {
    case SampleFormat::s16: put_le(p, static_cast<uint16_t>(s16_of(sample)), 2); break;
    case SampleFormat::s24:
      put_le(p, static_cast<uint64_t>(clip((s + (1 << 4)) >> 5, -8388608, 8388607)), 3);
      break;
    case SampleFormat::s32:
      put_le(p, static_cast<uint64_t>(clip(s * 8, INT32_MIN, INT32_MAX)), 4);
      break;
    case SampleFormat::f32: {
      const float value = static_cast<float>(sample) * (1.0f / 268435456.0f);
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put_le(p, bits, 4);
      break;
    }
  }
}

size_t wav_header(unsigned char *header, SampleFormat format, unsigned channels,
                  uint32_t samplerate, uint64_t data_bytes, bool streaming) {
  const bool is_float = format == SampleFormat::f32;
  const unsigned bytes = sample_bytes(format);
  const uint64_t frames = data_bytes / (bytes * channels);
  const unsigned fmt_size = is_float ? 18 : 16;  // IEEE float carries cbSize and a fact chunk
  const unsigned fact_size = is_float ? 12 : 0;
  const uint64_t pad = data_bytes & 1;
  const uint64_t riff = 4 + 8 + fmt_size + fact_size + 8 + data_bytes + pad;
  auto size32 = [streaming](uint64_t value) -> uint64_t {
    return streaming || value > 0xffffffffu ? 0xffffffffu : value;
  };

  unsigned char *p = header;
  put_tag(p, "RIFF");
  put_le(p, size32(riff), 4);
  put_tag(p, "WAVE");
  put_tag(p, "fmt ");
  put_le(p, fmt_size, 4);
  put_le(p, is_float ? 3 : 1, 2);  // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
  put_le(p, channels, 2);
  put_le(p, samplerate, 4);
  put_le(p, uint64_t{samplerate} * bytes * channels, 4);
  put_le(p, bytes * channels, 2);
  put_le(p, 8 * bytes, 2);
  if (is_float) {
    put_le(p, 0, 2);
    put_tag(p, "fact");
    put_le(p, 4, 4);
    put_le(p, size32(frames), 4);
  }
  put_tag(p, "data");
  put_le(p, size32(data_bytes), 4);
  return static_cast<size_t>(p - header);
}

void Output::prepare(const char *name, bool wav, SampleFormat format) {
  name_ = name;
  wav_ = wav;
  format_ = format;
  fd_ = -1;
  failed_ = false;
  data_bytes_ = 0;
  used_ = 0;
}

bool Output::write_all(const unsigned char *data, size_t length, bool counts_as_data) {
  while (length > 0) {
    const ssize_t n = ::write(fd_, data, length);
    if (n < 0) {
      if (errno == EINTR && !interrupted()) continue;
      if (!interrupted()) report_->error("cannot write '%s': %s", name_, std::strerror(errno));
      failed_ = true;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    if (counts_as_data) data_bytes_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool Output::flush() {
  const size_t used = used_;
  used_ = 0;
  return write_all(buffer_, used, true);
}

bool Output::open(unsigned channels, uint32_t samplerate, Reporter &report) {
  report_ = &report;
  channels_ = channels;
  samplerate_ = samplerate;
  if (std::strcmp(name_, "-") == 0) {
    fd_ = STDOUT_FILENO;
    name_ = "standard output";
  } else {
    fd_ = ::open(name_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) {
      report.error("cannot create '%s': %s", name_, std::strerror(errno));
      failed_ = true;
      return false;
    }
  }
  struct stat st;
  seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
              lseek(fd_, 0, SEEK_CUR) != static_cast<off_t>(-1);
  if (!wav_) return true;
  unsigned char header[64];
  return write_all(header, wav_header(header, format_, channels_, samplerate_, 0, !seekable_),
                   false);
}

void Output::put_frames(const aulo_pcm &pcm, unsigned first, unsigned count) {
  unsigned char *p = buffer_ + used_;
  const unsigned bytes = sample_bytes(format_) * channels_;
  used_ += size_t{bytes} * count;
  if (format_ == SampleFormat::s16 && pcm.channels == channels_) {
    const aulo_fixed_t *right = channels_ == 2 ? pcm.samples[1] + first : nullptr;
    s16_samples(pcm.samples[0] + first, right, count, p);
    return;
  }
  // Mono is spread to both channels; stereo is mixed down to the mean, exact in 64 bits.
  for (unsigned i = first; i < first + count; ++i)
    for (unsigned ch = 0; ch < channels_; ++ch) {
      aulo_fixed_t sample;
      if (pcm.channels == channels_)
        sample = pcm.samples[ch][i];
      else if (pcm.channels == 1)
        sample = pcm.samples[0][i];
      else
        sample = static_cast<aulo_fixed_t>((int64_t{pcm.samples[0][i]} + pcm.samples[1][i]) >> 1);
      put_sample(p, sample, format_);
    }
}

bool Output::write(const aulo_pcm &pcm, unsigned first, unsigned last) {
  const unsigned bytes = sample_bytes(format_) * channels_;
  while (first < last) {
    size_t room = (chunk - used_) / bytes;
    if (room == 0) {
      if (!flush()) return false;
      room = chunk / bytes;
    }
    const unsigned count = last - first < room ? last - first : static_cast<unsigned>(room);
    put_frames(pcm, first, count);
    first += count;
  }
  return true;
}

bool Output::close() {
  if (fd_ < 0) return !failed_;
  bool ok = !failed_ && flush();
  if (ok && wav_ && (data_bytes_ & 1)) {
    const unsigned char zero = 0;
    ok = write_all(&zero, 1, false);
  }
  // The header gives the sizes of what reached the file, whole sample frames only.
  if (wav_ && seekable_) {
    const unsigned bytes = sample_bytes(format_) * channels_;
    data_bytes_ -= data_bytes_ % bytes;
    unsigned char header[64];
    const size_t length = wav_header(header, format_, channels_, samplerate_, data_bytes_, false);
    const bool was_failed = failed_;
    if (lseek(fd_, 0, SEEK_SET) != 0 || !write_all(header, length, false)) {
      if (!was_failed) report_->error("cannot write '%s': %s", name_, std::strerror(errno));
      ok = false;
    }
  }
  if (fd_ != STDOUT_FILENO && ::close(fd_) != 0 && ok) {
    report_->error("cannot write '%s': %s", name_, std::strerror(errno));
    ok = false;
  }
  fd_ = -1;
  return ok;
}

}  // namespace tool
