// The bytes of an input, as a window that moves through it: memory read in place; a file, a
// host's callbacks or the bytes a host feeds kept in a buffer from where the window stands, read
// (or fed) as decisions need them. At the end AULO_BUFFER_GUARD zero bytes follow the window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace aulo {

class Source {
  enum class Kind { none, memory, file, io, feed };

 public:
  static constexpr size_t chunk = 64 * 1024;  // the most a window shows

  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source() { close(); }

  void open_memory(const unsigned char *data, size_t size);
  int open_file(const char *path);  // 0 or a reader error
  void open_io(const aulo_io &io, void *handle);
  void open_feed();
  // Keeps a copy of n fed bytes; false when it cannot (out of memory), with none taken.
  bool feed(const unsigned char *bytes, size_t n);
  // No more bytes will be fed.
  void end_feed();
  bool fed() const { return kind_ == Kind::feed; }
  bool feed_ended() const { return ended_; }
  bool ready() const { return buffer_ != nullptr; }  // false: out of memory
  void close();

  const unsigned char *data() const { return window_; }
  size_t available() const { return available_; }
  bool at_end() const { return at_end_; }
  // No more bytes can join the window until some are consumed.
  bool full() const;
  // A fed input can show no more bytes until more are fed (or their end is told).
  bool starved() const { return kind_ == Kind::feed && !ended_ && !full(); }
  // A fed input holds fewer than n bytes from data() on, though more may come.
  bool awaits(uint64_t n) const { return kind_ == Kind::feed && !ended_ && held_ < n; }
  // Bytes at data() that may be read: the window, or all that is kept.
  size_t at_hand() const { return kind_ == Kind::memory ? available_ : usable_; }
  // Bytes at data() that frames and junk may be judged by: the whole window once the input's
  // end is known (or the window can show no more), else those before the first tag that may
  // turn out to end the input, which would be cut from it then.
  size_t judged() const;
  // Reads on until n bytes (a chunk at most) are at hand, or the input ends.
  void gather(size_t n);
  uint64_t offset() const { return offset_; }  // of data() in the input
  int64_t size() const { return size_; }       // -1 when unknown
  bool seekable() const { return kind_ == Kind::memory || seek_ok_; }
  // A read (or the seek before it) failed; the window is as it was, and the next refill reads
  // again from where the failed one would have.
  bool failed() const { return failed_; }
  void clear_failure() { failed_ = false; }

  // Passes n bytes; past the window the input is read and dropped (or seeked over).
  void consume(uint64_t n);
  // Reads more of a file or a host's input into the window, behind the bytes at hand; the end
  // of the input, once the window holds all of it, becomes at_end().
  void refill();
  // Moves the window to an absolute offset (emptied, to be read again); false when the input
  // cannot seek (the window stays) or the host's seek failed (the window moves, and the next
  // read seeks there first).
  bool seek(uint64_t offset);
  // The input ends at `end` for the window (tags beyond it are read apart).
  void set_end(uint64_t end) { end_ = end; }
  // At the end: the last n bytes of the window leave it (the guard bytes follow the rest).
  void cut_end(size_t n);
  uint64_t end() const { return end_; }
  // n bytes at an absolute offset, read apart from the window (which is left where it is);
  // memory is given in place. Null when they cannot be read (*failed: a host's read or seek
  // failed, rather than the input ending first).
  const unsigned char *bytes_at(uint64_t offset, size_t n, unsigned char *room,
                                bool *failed = nullptr);

 private:
  long raw_read(unsigned char *to, size_t n);
  bool raw_seek(uint64_t offset);
  bool drop_skipped();
  void place_memory();
  void show();
  void end_if_whole();
  void show_guard();

  Kind kind_ = Kind::none;
  const unsigned char *memory_ = nullptr;
  aulo_io io_{};
  void *handle_ = nullptr;
  intptr_t fd_ = -1;  // a file the reader opened (a HANDLE on Windows)
  bool seek_ok_ = false, failed_ = false, at_end_ = false, in_place_ = false;
  bool lost_ = false;  // the host's position is not raw_at_: seek there before reading
  int64_t size_ = -1;
  uint64_t end_ = UINT64_MAX;  // where the window's input ends
  uint64_t offset_ = 0;        // of window_
  uint64_t raw_at_ = 0;        // where the next raw read reads
  const unsigned char *window_ = nullptr;
  size_t available_ = 0;
  unsigned char *buffer_ = nullptr;  // room_ + AULO_BUFFER_GUARD bytes
  // A read input keeps a chunk and the byte that shows whether the input ends after it.
  static constexpr size_t pulled_room = chunk + 1;
  size_t room_ = chunk;
  // Read or fed input: the bytes kept from window_ on; the bytes still to drop as they come
  // (fed); whether the input's last byte has come.
  size_t held_ = 0, usable_ = 0;  // usable: those before the end
  uint64_t skip_ = 0;
  bool ended_ = false;
  // No tag that may end the input begins in [offset_, clear_) (what bytes tell holds for good).
  mutable uint64_t clear_ = 0;
};

}  // namespace aulo
