// The frames of the input found by a scan, and the seek planning, length and info over them.
#pragma once

#include <cstdint>

#include "aulo.h"

namespace aulo {

struct FrameAt;

// The frames of the input, in the order of decoding: an audio frame's offset, header word and
// length, and runs of frames with the same samples per frame, so that a frame's position in
// the decoded output is found at once.
struct Index {
  struct Entry {
    int64_t offset;
    uint32_t word;  // the header's four bytes, first byte most significant
    uint32_t length;
  };
  struct Run {
    int64_t first;      // frame
    int64_t position;   // decoded samples (output rate) before it
    uint32_t samples;   // per frame, output rate
  };
  Entry *entries = nullptr;
  int64_t count = 0, room = 0;
  Run *runs = nullptr;
  int64_t run_count = 0, run_room = 0;
  // Facts of the whole input.
  int flags = 0;  // AULO_READER_VARIES_*, TRUNCATED, VBR
  int64_t lost_sync = 0;
  uint64_t bytes = 0;  // of the audio frames
  aulo_header first{};
  bool ok = false;

  void clear();
  bool add(const FrameAt &frame, unsigned samples);
  int64_t position(int64_t frame) const;  // decoded samples before it
};

}  // namespace aulo
