// A small Layer I encoder for fixtures: it quantises chosen subband samples into valid frames
// (mono, stereo, dual channel or joint stereo; with or without CRC), or writes a frame body
// exactly as given, so tests can also make frames that are wrong in one named field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aulo.h"

namespace aulo_test {

struct Layer1Format {
  aulo_mode mode = AULO_MODE_STEREO;
  int mode_extension = 0;        // joint stereo: bound 4 * (mode_extension + 1)
  unsigned bitrate_index = 12;   // 1..14
  unsigned samplerate_index = 0; // 0: 44100, 1: 48000, 2: 32000 Hz (halved with lsf)
  bool lsf = false;              // MPEG-2 lower sampling frequencies
  bool protection = false;       // a CRC word follows the header
  bool padding = false;

  unsigned channels() const { return mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2; }
  unsigned bound() const {
    return mode == AULO_MODE_JOINT_STEREO ? 4 * (static_cast<unsigned>(mode_extension) + 1) : 32;
  }
  unsigned samplerate() const;
  unsigned long bitrate() const;
  // Bytes of the whole frame, header included.
  size_t frame_length() const;
};

// A frame body field by field. Above the bound only channel 0's allocation and codes are
// written (both channels decode them); channel 1's must equal channel 0's allocation there.
struct Layer1Body {
  uint8_t allocation[2][32] = {};   // sample width nb: 0, or 2..15
  uint8_t scalefactor[2][32] = {};  // 0..63
  uint16_t code[2][12][32] = {};    // nb-bit sample codes [channel][slot][subband]
  // Writes the allocation field 15 (forbidden) into channel 0's subband `subband` when >= 0.
  int forbidden_allocation_at = -1;
};

// Subband samples as real numbers, full scale 1.0: [channel][slot][subband].
using Layer1Samples = std::array<std::array<std::array<double, 32>, 12>, 2>;

// The code of nb bits that requantises nearest to x (|x| <= 1 of the scalefactor).
uint16_t layer1_code(double x, unsigned nb);
// The value the decoder requantises code to, before the scalefactor.
double layer1_value(uint16_t code, unsigned nb);
// The scalefactor 2^(1 - index/3).
double layer1_scalefactor(unsigned index);

// Picks scalefactors and allocations within the frame's bit budget and quantises.
Layer1Body quantise_layer1(const Layer1Format &format, const Layer1Samples &samples);
// The frame's bytes, header and correct CRC included, padded to the frame length.
std::vector<uint8_t> write_layer1_frame(const Layer1Format &format, const Layer1Body &body);

}  // namespace aulo_test
