// The reader's record: a source, the stream policy over it, the stages, and what is played.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "infoframe.h"
#include "scan.h"
#include "source.h"
#include "tags.h"

namespace aulo {

// A frame found in the input, ready for the stages.
struct FrameAt {
  const unsigned char *data;  // the header's first byte
  size_t length;              // of the frame
  size_t at_hand;             // bytes that may be registered from data on
  uint64_t offset;            // of data in the input
  aulo_header header;
  bool last;                  // the bytes at hand end the input (the guard bytes follow them)
};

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

// Notices waiting for the host.
struct Notices {
  static constexpr unsigned room = 64;
  aulo_reader_notice queue[room];
  unsigned first = 0, count = 0;
  uint32_t dropped = 0;
  void push(const aulo_reader_notice &notice);
  bool take(aulo_reader_notice &notice);
};

}  // namespace aulo
