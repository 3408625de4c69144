// The conformance streams and their reference PCM: which streams there are, decoding them
// through the staged calls and through the decoder object, and the comparison with the
// reference at 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "aulo.h"

namespace aulo_test {

struct ConformanceStream {
  const char *name;  // NAME.bit and NAME.pcm in the conformance folder
  unsigned layer;
  size_t samples;         // interleaved values the stream decodes to
  bool reference_short;   // the reference PCM ends before the stream's last frame
};

// Every stream of the conformance set, in the order of its README.
std::span<const ConformanceStream> conformance_streams();

std::filesystem::path conformance_dir();
bool conformance_available();
std::filesystem::path conformance_file(const ConformanceStream &stream, const char *extension);

// The "samples (interleaved)" column of the conformance README for a stream, or 0.
size_t readme_samples(const std::string &name);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path &path);
// Bytes read as signed 16-bit little-endian samples; read_pcm16 reads them from a file.
std::vector<int16_t> le16_samples(const std::vector<uint8_t> &bytes);
std::vector<int16_t> read_pcm16(const std::filesystem::path &path);

// 28 fraction bits to 16 bits: rounded to nearest, clipped.
int16_t to_pcm16(aulo_fixed_t sample);

// Decoded PCM, channels interleaved frame by frame, and where each frame starts in it.
struct DecodedPcm {
  std::vector<aulo_fixed_t> samples;
  std::vector<size_t> frame_start;

  void append(const aulo_pcm &pcm);
  // Every sample at 16 bits.
  std::vector<int16_t> pcm16() const;
  // The frame that holds the value at `index`.
  size_t frame_of(size_t index) const;
};

// The stages called one by one (header, frame body, synthesis) on the stream with the guard
// bytes appended; frames failing with recoverable errors are dropped and counted.
struct StagedDecode {
  DecodedPcm pcm;
  size_t lost = 0;  // frames dropped, not counting the guard bytes after the last
  size_t first_lost_frame = 0;  // frames decoded before the first lost one
  aulo_error first_lost_error = AULO_ERROR_NONE;
  aulo_error end_error = AULO_ERROR_NONE;  // what ended decoding
};
StagedDecode decode_staged(const std::vector<uint8_t> &stream);

// A run of the decoder object whose input callback hands over the stream, guard bytes
// appended, at once.
struct DecoderRun {
  DecodedPcm pcm;
  int result = -1;  // of aulo_decoder_run
};
DecoderRun decode_with_decoder(const std::vector<uint8_t> &stream);

// Decoded 16-bit values against the reference, over the first `compared` values.
struct Comparison {
  size_t compared = 0;
  int largest = 0;  // the largest absolute difference
  size_t largest_at = 0;
  size_t first_over_one;  // the first value more than 1 off; `compared` when none is
  double psnr = 0;        // dB; infinite when every value agrees
};
Comparison compare_pcm16(const std::vector<int16_t> &decoded,
                         const std::vector<int16_t> &reference, size_t compared);

}  // namespace aulo_test
