// What an input's bytes hold (frames, tags, junk, other kinds of file), decided over bytes
// alone, so that decoding and the length scan agree on which frames exist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace aulo {

// Samples per channel of a frame of this header (at the stream's rate), from its duration.
unsigned frame_samples(const aulo_header &header);

// Length of an ID3v2 tag at data (header, body and footer), or 0 when none starts there.
uint64_t id3v2_length(const unsigned char *data, size_t length);

// A tag that ends an input: its name ("ID3v1", "APEv2", "Lyrics3", "ID3v2") and its bytes.
struct EndTag {
  const char *name;
  const unsigned char *data;
  size_t length;
};

// The tags that end data[0..length) (APEv2, Lyrics3, ID3v1 and ID3v2 with a footer, in any
// order and number): their total length and the name of the first. Each is taken only where
// its header or footer and its size agree with the bytes. `each`, when given, is called with
// every one, the last first.
uint64_t trailing_tags(const unsigned char *data, size_t length, const char **name,
                       void (*each)(const EndTag &tag, void *context) = nullptr,
                       void *context = nullptr);

// Where tags that may yet turn out to end the input begin in data[from..length), the end not
// being known: the first head of an ID3v1, APEv2, ID3v2 (with a footer) or Lyrics3 tag from
// which these bytes do not show the run of tags to stop short of the end; length when none.
// Frames and junk are judged by the bytes before it only, as they are once the end tags are cut.
size_t end_tags_may_begin(const unsigned char *data, size_t length, size_t from);

// The reader error (AULO_ERROR_FORMAT_...) of a file that is recognisably not MPEG audio, or 0.
int container_error(const unsigned char *data, size_t length);

enum class Found {
  frame,      // an MPEG audio frame
  tag,        // metadata to skip (`length` may reach beyond the bytes at hand)
  junk,       // bytes that are neither, up to the next frame or tag
  truncated,  // the last frame, cut short by the end of the input
  container,  // the input is another kind of file (`error`)
  more,       // the bytes at hand do not decide: give more, or take `length` of them as junk
  end         // nothing is left
};

struct Item {
  Found kind = Found::end;
  uint64_t length = 0;         // bytes the item takes from the position
  aulo_header header{};        // of a frame
  const char *name = nullptr;  // of a tag
  int error = 0;               // of a container
};

// Splits a stream into items, one call each, keeping what it learned between calls. A header
// counts only when the next frames confirm it, lying where the lengths put them with the same
// layer, version and sample rate (or fewer up to the end of the input): one frame at the start
// of the input (after its tags), `confirmations` after junk. Once started, each such frame that
// follows the last is taken, and one that changes the format must be confirmed again.
class Scanner {
 public:
  static constexpr unsigned confirmations = 3;

  // What data[0..] holds, from `length` bytes at hand; `at_end`: no more follow them, and
  // AULO_BUFFER_GUARD zero bytes may be read behind them. Tags at the end of the input are found
  // only with at_end and the whole of them at hand.
  Item next(const unsigned char *data, size_t length, bool at_end);

  // Takes up after `header`'s frame, as if it had just been taken (a seek).
  void resume_after(const aulo_header &header);

 private:
  enum class Check { frame, not_frame, more };
  Check probe(const unsigned char *data, size_t length, bool at_end, aulo_header &header,
              size_t &frame_length) const;
  Check accept(const unsigned char *data, size_t length, bool at_end, aulo_header &header,
               size_t &frame_length) const;
  Item riff_chunk(const unsigned char *data, size_t length, bool at_end);
  Item junk(const unsigned char *data, size_t audio, bool at_end) const;

  bool looked_for_container_ = false;
  bool in_riff_ = false;  // walking the chunks of a RIFF/WAVE file
  bool riff_mpeg_ = false;
  bool at_start_ = true;  // no frame or junk yet
  bool locked_ = false;
  aulo_header format_{};  // of the last frame taken
  unsigned long free_rate_ = 0;
};

}  // namespace aulo
