// One input decoded on several threads (--threads): the output is cut into parts of a fixed
// number of samples, each part read by one of the threads' readers, which seeks exactly to its
// first sample, and the parts are handed over in order on the calling thread, so that what is
// written is the very output of one reader read from start to end. The library starts no
// threads: these are the tool's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace tool {

// A part as it is handed over: its samples, interleaved in the plan's format, and the notices
// of the input that belong to it, in the order they were met.
struct Part {
  const void *pcm;
  long samples;
  const aulo_reader_notice *notices;
  size_t notice_count;
};

struct ParallelPlan {
  int fd;                // the input, a regular file: the other readers read it with pread
  int64_t size;          // its bytes
  int reader_options;    // the open options of every reader
  int format;            // AULO_PCM_* of the samples read
  unsigned sample_bytes; // of one sample in that format
  unsigned channels;     // of every frame (the stream's mode does not change)
  int64_t begin, end;    // samples [begin, end) of the output; end INT64_MAX: to the end
  int64_t length;        // the reader's length, which bounds the parts
  unsigned threads;      // 2 or more
  // Takes each part in order; false stops the decoding.
  bool (*take)(void *context, const Part &part);
  void *context;
  // Samples of each part but the last, which takes the rest; 0 lets play_parallel choose (four
  // parts a thread, within a few frames' worth and about 3 s at 44100 Hz).
  int64_t part_samples = 0;
};

// How a parallel decode ended: the parts handed over are all that was read.
enum class ParallelEnd { done, stopped, failed, no_memory };

// Decodes the plan; `first` is the reader the notices so far came from, at plan.begin: it
// reads the first part, and the reader of the parts after it opens on plan.fd. A notice
// belongs to the part whose samples hold its `sample`; so each is handed over once, with its
// part, whichever readers met it on the way (a reader that seeks decodes frames before its
// part again). On `failed`, *error holds the reader's code, or 0 with *read_errno set when the
// input failed to read.
ParallelEnd play_parallel(aulo_reader *first, const ParallelPlan &plan, int *error,
                          int *read_errno);

// The threads `asked` means: 0 is one per core.
unsigned thread_count(uint64_t asked);

}  // namespace tool
