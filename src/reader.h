// The reader's record: a source, the stream policy over it, the stages, and what is played.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "index.h"
#include "infoframe.h"
#include "internal.h"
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

// Notices waiting for the host.
struct Notices {
  static constexpr unsigned room = 64;
  aulo_reader_notice queue[room];
  unsigned first = 0, count = 0;
  uint32_t dropped = 0;
  void push(const aulo_reader_notice &notice);
  bool take(aulo_reader_notice &notice);
};

// The reader's pass through the input by the stream policy.
struct Walk {
  Source *in = nullptr;
  Scanner scanner;
  bool any_frame = false, in_junk = false, at_end = false, truncated = false;
  uint64_t leading_junk = 0;
  int64_t lost_sync = 0;  // runs of junk between frames
};

}  // namespace aulo

struct aulo_reader {
  aulo::Source source;
  aulo::Walk walk;
  aulo::Tags tags;
  // The end tags' values, read before the first frame is: given after its tags.
  aulo::Tags end_values;
  aulo::Notices notices;
  aulo::Index index;
  int options = 0;
  int error = AULO_ERROR_NONE;  // of the last call
  bool broken = false;  // reading cannot go on (stop says why); a refused seek is no such
  int stop = AULO_ERROR_NONE;
  const unsigned char *memory = nullptr;  // of open_memory, for a second view to scan
  size_t memory_size = 0;

  uint64_t end_tags = 0;  // bytes of the tags that end the input, not yet told
  const char *end_tags_name = nullptr;

  // What is played.
  aulo::InfoFrame info{};
  aulo::Trim trim{};
  aulo_header first{};  // the first frame's header (the information frame's, if any)
  aulo_header current{};  // of the frame being played
  bool started = false;   // the first frame has been looked at
  int64_t frames = 0;     // audio frames decoded
  int64_t decoded = 0;    // their samples
  int64_t position = 0;   // samples given or dropped: what tell() says
  int64_t discard = 0;    // samples still to drop (a seek)
  int64_t preroll_end = 0;  // the first frame after a seek's pre-roll, whose failures are told
  bool last_crc_failed = false;
  unsigned pcm_first = 0, pcm_last = 0;  // the part of synth.pcm still to give

  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
};

namespace aulo {

// The walk and the playing, which the index's seeks use too (src/reader.cpp).
bool play_next(aulo_reader &r);
// The decoding stages as a new stream has them (after other frames when `after_frames`): what
// a linear decode does at a change of format, and a seek at its pre-roll.
void start_stages(aulo_reader &r, bool after_frames);
unsigned rate_shift(const aulo_reader &r);

// A Layer III frame of `length` bytes at data, `at_hand` bytes shown from data on, with junk
// behind it (anything but a Layer III header): the stage judges that junk by the bytes it
// sees, so the walk and the length scan both see III_LOOKAHEAD bytes behind it (or the end)
// before they take the frame, and decide alike however the input was cut.
inline bool waits_behind(const unsigned char *data, size_t length, size_t at_hand,
                         const aulo_header &header) {
  if (header.layer != AULO_LAYER_III || at_hand >= length + III_LOOKAHEAD) return false;
  return at_hand < length + AULO_BUFFER_GUARD || !is_layer3_sync(data + length);
}

}  // namespace aulo
