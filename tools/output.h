// The output of aulo-decode: RIFF WAVE or headerless PCM, in one of four sample formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "options.h"
#include "report.h"

namespace tool {

unsigned sample_bytes(SampleFormat format);
// The reader's format (AULO_PCM_*) that gives the samples of `format`: the tool converts
// nothing itself.
int reader_format(SampleFormat format);

// How a WAV header gives its sizes:
// - unknown: 0xFFFFFFFF, which readers take as "up to the end" (a pipe);
// - plain: in the 44-byte RIFF header (58 for floats); sizes past 32 bits are 0xFFFFFFFF;
// - reserved: with 36 bytes more after "WAVE", a JUNK chunk while the sizes fit in 32 bits,
//   the ds64 chunk of an RF64 header, which holds them in 64 bits, once they do not.
enum class WavSizes { unknown, plain, reserved };

constexpr size_t wav_header_max = 96;

// The WAV header for `data_bytes` of samples; returns its length.
size_t wav_header(unsigned char *header, SampleFormat format, unsigned channels,
                  uint32_t samplerate, uint64_t data_bytes, WavSizes sizes);

class Output {
 public:
  static constexpr size_t chunk = 64 * 1024;

  // `name` "-" is standard output; `input_bytes` is the size of what is decoded into it, -1
  // when unknown (a pipe).
  void prepare(const char *name, bool wav, SampleFormat format, int64_t input_bytes);
  const char *name() const { return name_; }
  bool is_open() const { return fd_ >= 0; }
  bool wav() const { return wav_; }
  SampleFormat format() const { return format_; }
  unsigned channels() const { return channels_; }
  uint32_t samplerate() const { return samplerate_; }

  // Creates the file with the format of the first frame.
  bool open(unsigned channels, uint32_t samplerate, Reporter &report);
  // Writes `count` interleaved samples of `pcm_channels` channels (the output's, or mono into
  // a stereo output, spread to both) in the reader's format of the output's (reader_format).
  bool write(const void *pcm, unsigned pcm_channels, size_t count);
  // Writes `count` stereo samples of the decoder's (AULO_PCM_FIXED) into a mono output, mixed
  // down to the mean, exact in 64 bits, and converted by the library.
  bool write_mixed(const aulo_fixed_t *pcm, size_t count);
  // Ends the data and, in a file, writes the header again with the sizes of what was written;
  // also after a failed write or an interruption, so that the file stays valid.
  bool close();

  // For tests: counts `bytes` of samples as written without writing them (a hole in a file),
  // so that sizes past 4 GiB are reached without writing 4 GiB.
  bool skip_data(uint64_t bytes);

 private:
  bool write_all(const unsigned char *data, size_t length, bool counts_as_data);
  bool flush();
  void count_data(uint64_t bytes);
  bool may_pass_32_bits() const;
  void put_frames(const unsigned char *pcm, unsigned pcm_channels, size_t count);
  template <typename Put>
  bool write_in_pieces(size_t count, Put put);

  Reporter *report_ = nullptr;
  const char *name_ = nullptr;
  int fd_ = -1;
  bool wav_ = true, seekable_ = false, failed_ = false, warned_ = false;
  bool live_ = false;  // a pipe or a socket: its reader takes each block as it is decoded
  WavSizes sizes_ = WavSizes::plain;
  SampleFormat format_ = SampleFormat::s16;
  unsigned channels_ = 0;
  uint32_t samplerate_ = 0;
  int64_t input_bytes_ = -1;
  uint64_t data_bytes_ = 0;  // of samples that reached the file
  size_t used_ = 0;
  unsigned char buffer_[chunk];
};

}  // namespace tool
