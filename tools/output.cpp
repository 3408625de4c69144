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

}  // namespace

unsigned sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16: return 2;
    case SampleFormat::s24: return 3;
    default: return 4;
  }
}

int reader_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16: return AULO_PCM_S16;
    case SampleFormat::s24: return AULO_PCM_S24;
    case SampleFormat::s32: return AULO_PCM_S32;
    default: return AULO_PCM_F32;
  }
}

namespace {

constexpr uint64_t max32 = 0xffffffffu;
constexpr unsigned reserved_bytes = 8 + 28;  // the JUNK or ds64 chunk

// The RIFF chunk's size for `data_bytes` of samples: what follows its size field.
uint64_t riff_size(SampleFormat format, uint64_t data_bytes, WavSizes sizes) {
  const bool is_float = format == SampleFormat::f32;
  const uint64_t chunks = (8 + (is_float ? 18 : 16)) + (is_float ? 12 : 0) + 8;
  return 4 + (sizes == WavSizes::reserved ? reserved_bytes : 0) + chunks + data_bytes +
         (data_bytes & 1);
}

}  // namespace

size_t wav_header(unsigned char *header, SampleFormat format, unsigned channels,
                  uint32_t samplerate, uint64_t data_bytes, WavSizes sizes) {
  const bool is_float = format == SampleFormat::f32;
  const unsigned bytes = sample_bytes(format);
  const uint64_t frames = data_bytes / (bytes * channels);
  const unsigned fmt_size = is_float ? 18 : 16;  // IEEE float carries cbSize and a fact chunk
  const uint64_t riff = riff_size(format, data_bytes, sizes);
  const bool rf64 = sizes == WavSizes::reserved && riff > max32;
  auto size32 = [sizes, rf64](uint64_t value) -> uint64_t {
    return sizes == WavSizes::unknown || rf64 || value > max32 ? max32 : value;
  };

  unsigned char *p = header;
  put_tag(p, rf64 ? "RF64" : "RIFF");
  put_le(p, size32(riff), 4);
  put_tag(p, "WAVE");
  if (sizes == WavSizes::reserved) {
    put_tag(p, rf64 ? "ds64" : "JUNK");
    put_le(p, reserved_bytes - 8, 4);
    const uint64_t sizes64[3] = {riff, data_bytes, frames};
    for (const uint64_t size : sizes64) put_le(p, rf64 ? size : 0, 8);
    put_le(p, 0, 4);  // ds64: no table of other chunks' sizes
  }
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
    put_le(p, frames > max32 || sizes == WavSizes::unknown ? max32 : frames, 4);
  }
  put_tag(p, "data");
  put_le(p, size32(data_bytes), 4);
  return static_cast<size_t>(p - header);
}

void Output::prepare(const char *name, bool wav, SampleFormat format, int64_t input_bytes) {
  name_ = name;
  wav_ = wav;
  format_ = format;
  input_bytes_ = input_bytes;
  fd_ = -1;
  failed_ = false;
  warned_ = false;
  data_bytes_ = 0;
  used_ = 0;
}

bool Output::write_all(const unsigned char *data, size_t length, bool counts_as_data) {
  while (length > 0) {
    // Once interrupted, a pipe takes nothing more: a write may wait for ever on a reader that
    // stopped reading. A file is completed, its header too.
    if (!seekable_ && interrupted()) {
      failed_ = true;
      return false;
    }
    const ssize_t n = ::write(fd_, data, length);
    if (n < 0) {
      if (errno == EINTR && !interrupted()) continue;
      if (!interrupted()) report_->error("cannot write '%s': %s", name_, std::strerror(errno));
      failed_ = true;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    if (counts_as_data) count_data(static_cast<uint64_t>(n));
  }
  return true;
}

// Sizes past 32 bits are said once, where a header cannot hold them: on a pipe, or in a file
// whose input grew while it was read.
void Output::count_data(uint64_t bytes) {
  data_bytes_ += bytes;
  if (!wav_ || warned_ || sizes_ == WavSizes::reserved ||
      riff_size(format_, data_bytes_, sizes_) <= max32)
    return;
  warned_ = true;
  report_->warning("'%s' passes 4 GiB: its WAV sizes say \"up to the end\" (0xFFFFFFFF)%s",
                   name_, seekable_ ? "" : "; a pipe cannot take the RF64 sizes");
}

// Whether the samples may outgrow the 32-bit sizes of a RIFF header, judged from the input's
// size: no frame holds less than 1000 bytes a second (8 kbit/s, the lowest rate the library
// takes) but for the rounding down of frame lengths, which gives at most 9 % more samples a
// byte (Layer I at 44100 Hz). An input of unknown size may give any amount.
bool Output::may_pass_32_bits() const {
  if (input_bytes_ < 0) return true;
  const uint64_t seconds = static_cast<uint64_t>(input_bytes_) / 1000 + 1;
  if (seconds > max32) return true;
  const uint64_t per_second = uint64_t{samplerate_} * channels_ * sample_bytes(format_);
  return riff_size(format_, seconds * per_second / 10 * 11, WavSizes::plain) > max32;
}

bool Output::skip_data(uint64_t bytes) {
  if (!flush()) return false;
  if (seekable_) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    const auto to = static_cast<off_t>(static_cast<uint64_t>(at) + bytes);
    if (at < 0 || ftruncate(fd_, to) != 0 || lseek(fd_, to, SEEK_SET) != to) return false;
  }
  count_data(bytes);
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
  const bool known = fstat(fd_, &st) == 0;
  seekable_ = known && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) != static_cast<off_t>(-1);
  live_ = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  if (!wav_) return true;
  sizes_ = !seekable_ ? WavSizes::unknown
           : may_pass_32_bits() ? WavSizes::reserved
                                : WavSizes::plain;
  unsigned char header[wav_header_max];
  return write_all(header, wav_header(header, format_, channels_, samplerate_, 0, sizes_), false);
}

namespace {

// A sample as the reader gives it: s24 packed little-endian, the others in the machine's order
// (a float by its bits).
uint64_t value_at(const unsigned char *p, SampleFormat format) {
  if (format == SampleFormat::s24) return p[0] | p[1] << 8 | p[2] << 16;
  if (format == SampleFormat::s16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// The reader's samples in little-endian order; mono is spread to both channels.
void Output::put_frames(const unsigned char *pcm, unsigned pcm_channels, size_t count) {
  const unsigned bytes = sample_bytes(format_);
  unsigned char *p = buffer_ + used_;
  used_ += bytes * channels_ * count;
  for (size_t i = 0; i < count; ++i, pcm += bytes * pcm_channels)
    for (unsigned ch = 0; ch < channels_; ++ch)
      put_le(p, value_at(pcm + (pcm_channels == channels_ ? bytes * ch : 0), format_), bytes);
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
  return !live_ || flush();
}

bool Output::write(const void *pcm, unsigned pcm_channels, size_t count) {
  const auto *bytes = static_cast<const unsigned char *>(pcm);
  const size_t frame = sample_bytes(format_) * pcm_channels;
  return write_in_pieces(count, [&](size_t from, size_t n) {
    put_frames(bytes + from * frame, pcm_channels, n);
  });
}

bool Output::write_mixed(const aulo_fixed_t *pcm, size_t count) {
  aulo_fixed_t mean[1024];
  unsigned char converted[sizeof mean];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < 1024 ? count - done : 1024;
    for (size_t i = 0; i < n; ++i) {
      const aulo_fixed_t *sample = pcm + 2 * (done + i);
      mean[i] = static_cast<aulo_fixed_t>((int64_t{sample[0]} + sample[1]) >> 1);
    }
    aulo_pcm_convert(mean, n, reader_format(format_), converted);
    if (!write(converted, 1, n)) return false;
    done += n;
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
    unsigned char header[wav_header_max];
    const size_t length = wav_header(header, format_, channels_, samplerate_, data_bytes_, sizes_);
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
