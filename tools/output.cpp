#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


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

// s16 of one sample: (v + 2^12) >> 13, clipped; full scale is 2^28.
int16_t s16_of(aulo_fixed_t v) {
  return static_cast<int16_t>(clip((int64_t{v} + 4096) >> 13, -32768, 32767));
}

}  // namespace

unsigned sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16: return 2;
    case SampleFormat::s24: return 3;
    default: return 4;
  }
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

// Mono is spread to both channels; stereo is mixed down to the mean, exact in 64 bits.
void Output::put_frames(const aulo_fixed_t *pcm, unsigned pcm_channels, size_t count) {
  unsigned char *p = buffer_ + used_;
  used_ += sample_bytes(format_) * channels_ * count;
  for (size_t i = 0; i < count; ++i, pcm += pcm_channels)
    for (unsigned ch = 0; ch < channels_; ++ch) {
      aulo_fixed_t sample;
      if (pcm_channels == channels_)
        sample = pcm[ch];
      else if (pcm_channels == 1)
        sample = pcm[0];
      else
        sample = static_cast<aulo_fixed_t>((int64_t{pcm[0]} + pcm[1]) >> 1);
      put_sample(p, sample, format_);
    }
}

// The PCM in pieces that fit the buffer.
template <typename Put>
bool Output::write_in_pieces(size_t count, Put put) {
  const size_t bytes = sample_bytes(format_) * channels_;
  size_t done = 0;
  while (done < count) {
    size_t room = (chunk - used_) / bytes;
    if (room == 0) {
      if (!flush()) return false;
      room = chunk / bytes;
    }
    const size_t n = count - done < room ? count - done : room;
    put(done, n);
    done += n;
  }
  return true;
}

bool Output::write(const aulo_fixed_t *pcm, unsigned pcm_channels, size_t count) {
  return write_in_pieces(count, [&](size_t from, size_t n) {
    put_frames(pcm + from * pcm_channels, pcm_channels, n);
  });
}

bool Output::write_s16(const int16_t *pcm, size_t count) {
  return write_in_pieces(count, [&](size_t from, size_t n) {
    unsigned char *p = buffer_ + used_;
    used_ += 2 * channels_ * n;
    for (size_t i = from * channels_; i < (from + n) * channels_; ++i)
      put_le(p, static_cast<uint16_t>(pcm[i]), 2);
  });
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
