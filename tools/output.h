// The output of aulo-decode: RIFF WAVE or headerless PCM, in one of four sample formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "options.h"
#include "report.h"

namespace tool {

unsigned sample_bytes(SampleFormat format);

// One sample in any format, little-endian: integers of n bits take the top n - 1 fraction
// bits, rounded to nearest and clipped; floats are the exact value / 2^28, rounded once.
void put_sample(unsigned char *&p, aulo_fixed_t sample, SampleFormat format);

// The RIFF WAVE header (44 bytes, 58 for floats) for `data_bytes` of samples; sizes that are
// unknown (streaming) or do not fit in 32 bits are 0xFFFFFFFF, which readers take as "up to
// the end". Returns its length.
size_t wav_header(unsigned char *header, SampleFormat format, unsigned channels,
                  uint32_t samplerate, uint64_t data_bytes, bool streaming);

class Output {
 public:
  static constexpr size_t chunk = 64 * 1024;

  // `name` "-" is standard output.
  void prepare(const char *name, bool wav, SampleFormat format);
  const char *name() const { return name_; }
  bool is_open() const { return fd_ >= 0; }
  bool wav() const { return wav_; }
  SampleFormat format() const { return format_; }
  unsigned channels() const { return channels_; }
  uint32_t samplerate() const { return samplerate_; }

  // Creates the file with the format of the first frame.
  bool open(unsigned channels, uint32_t samplerate, Reporter &report);
  // Writes `count` interleaved samples of `pcm_channels` channels, mapped to the output's
  // channel count (mono spread to both, stereo mixed down to the mean).
  bool write(const aulo_fixed_t *pcm, unsigned pcm_channels, size_t count);
  // The same of interleaved s16 with the output's channel count, for an s16 output.
  bool write_s16(const int16_t *pcm, size_t count);
  // Ends the data and, in a file, writes the header again with the sizes of what was written;
  // also after a failed write, so that the file stays valid.
  bool close();

 private:
  bool write_all(const unsigned char *data, size_t length, bool counts_as_data);
  bool flush();
  void put_frames(const aulo_fixed_t *pcm, unsigned pcm_channels, size_t count);
  template <typename Put>
  bool write_in_pieces(size_t count, Put put);

  Reporter *report_ = nullptr;
  const char *name_ = nullptr;
  int fd_ = -1;
  bool wav_ = true, seekable_ = false, failed_ = false;
  SampleFormat format_ = SampleFormat::s16;
  unsigned channels_ = 0;
  uint32_t samplerate_ = 0;
  uint64_t data_bytes_ = 0;  // of samples that reached the file
  size_t used_ = 0;
  unsigned char buffer_[chunk];
};

}  // namespace tool
