// A small Layer I encoder for fixtures: it quantises chosen subband samples into valid frames
// (mono, stereo, dual channel or joint stereo; with or without CRC) through the field-by-field
// frame writer, so a test can also change one field of a valid body before writing it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aulo.h"
#include "frames.h"

namespace aulo_test {

struct Layer1Format {
  aulo_mode mode = AULO_MODE_STEREO;
  unsigned mode_extension = 0;    // joint stereo: bound 4 * (mode_extension + 1)
  unsigned bitrate_index = 12;    // 1..14
  unsigned samplerate_index = 0;  // 0: 44100, 1: 48000, 2: 32000 Hz (halved with lsf)
  bool lsf = false;               // MPEG-2 lower sampling frequencies
  bool protection = false;        // a CRC word follows the header
  bool padding = false;

  HeaderFields header() const;
  unsigned channels() const { return mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2; }
  unsigned samplerate() const;
  unsigned long bitrate() const;
  // Bytes of the whole frame, header included.
  size_t frame_length() const;
};

// Subband samples as real numbers, full scale 1.0: [channel][slot][subband].
using Layer1Samples = std::array<std::array<std::array<double, 32>, 12>, 2>;

// Picks each subband's scalefactor and a greedy allocation within the frame's bit budget, and
// quantises; above the joint-stereo bound the louder channel's samples are coded for both.
Layer1Body quantise_layer1(const Layer1Format &format, const Layer1Samples &samples);
// The frame's bytes: header, correct CRC, body, padded to the frame length.
std::vector<uint8_t> write_layer1_frame(const Layer1Format &format, const Layer1Body &body);

}  // namespace aulo_test
