// The input of aulo-decode: what a stream's bytes hold (frames, tags, junk, other containers),
// decided over bytes alone by Scanner, and the chunked reading of a file or pipe by Reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "report.h"

namespace tool {

// Samples per channel of a frame of this header, from its duration.
unsigned frame_samples(const aulo_header &header);

// Length of an ID3v2 tag at data (header, body and footer), or 0 when none starts there.
size_t id3v2_length(const unsigned char *data, size_t length);

// Length of the tags that end the data (APEv2, Lyrics3, ID3v1, in any order and number), and
// the name of the first of them.
size_t trailing_tags(const unsigned char *data, size_t length, const char **name);

// The kind of file the data starts with when it is recognisably not MPEG audio ("RIFF/WAVE",
// "Ogg", ...), or null.
const char *container_name(const unsigned char *data, size_t length);

enum class Found {
  frame,      // an MPEG audio frame
  tag,        // metadata to skip
  junk,       // bytes that are neither, up to the next frame or tag
  truncated,  // the last frame, cut short by the end of the input
  container,  // the input is another kind of file (`name`)
  more,       // the bytes at hand do not decide: give more, or take `length` of them as junk
  end         // nothing is left
};

struct Item {
  Found kind = Found::end;
  size_t length = 0;           // bytes the item takes from the position
  aulo_header header{};        // of a frame
  const char *name = nullptr;  // of a tag or container
};

// Splits a stream into items, one call each, keeping what it learned between calls. A header
// counts only when the next frames confirm it, lying where the lengths put them with the same
// layer, version and sample rate (or fewer up to the end of the input): one frame at the start
// of the input (after its tags), `confirmations` after junk. Once started, each such frame that
// follows the last is taken, and one that changes the format must be confirmed again. Pure: it
// only reads the bytes given.
class Scanner {
 public:
  static constexpr unsigned confirmations = 3;

  // What data[0..] holds, from `length` bytes at hand; `at_end`: no more follow them, and
  // AULO_BUFFER_GUARD zero bytes may be read behind them. Tags at the end of the input are found
  // only with at_end and the whole of them at hand.
  Item next(const unsigned char *data, size_t length, bool at_end);

 private:
  enum class Check { frame, not_frame, more };
  Check probe(const unsigned char *data, size_t length, bool at_end, aulo_header &header,
              size_t &frame_length);
  Check accept(const unsigned char *data, size_t length, bool at_end, aulo_header &header,
               size_t &frame_length);
  size_t tag_at(const unsigned char *data, size_t length, bool at_end, const char **name);

  bool looked_for_container_ = false;
  bool at_start_ = true;  // no frame or junk yet
  bool locked_ = false;
  aulo_header format_{};  // of the last frame taken
  unsigned long free_rate_ = 0;
};

// Reads a file or standard input in chunks into one buffer, with AULO_BUFFER_GUARD zero bytes
// behind the last chunk.
class Reader {
 public:
  static constexpr size_t chunk = 64 * 1024;

  // "-" is standard input.
  bool open(const char *name, Reporter &report);
  void close();
  const char *name() const { return name_; }
  int fd() const { return fd_; }

  const unsigned char *data() const { return buffer_ + pos_; }
  size_t available() const { return end_ - pos_; }
  bool at_end() const { return at_end_; }
  bool full() const { return pos_ == 0 && end_ == chunk; }
  uint64_t offset() const { return start_ + pos_; }  // of data() in the input
  uint64_t size() const { return size_; }            // 0 when unknown (a pipe)
  uint64_t bytes_read() const { return read_total_; }
  bool failed() const { return failed_; }  // a read failed (and was reported)

  // Passes n bytes; past the buffer the input is read and dropped.
  void consume(uint64_t n);
  // Carries the bytes at hand to the front and reads what is there behind them.
  void refill();

 private:
  bool read_some(size_t &length);

  Reporter *report_ = nullptr;
  const char *name_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0, start_ = 0, read_total_ = 0;
  size_t pos_ = 0, end_ = 0;
  bool at_end_ = false, failed_ = false;
  unsigned char buffer_[chunk + AULO_BUFFER_GUARD];
};

}  // namespace tool
