// The bytes of an input, as a window that moves through it: memory read in place, a file or a
// host's callbacks read in chunks. At the end AULO_BUFFER_GUARD zero bytes follow the window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace aulo {

class Source {
 public:
  static constexpr size_t chunk = 64 * 1024;

  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source() { close(); }

  void open_memory(const unsigned char *data, size_t size);
  int open_file(const char *path);  // 0 or a reader error
  void open_io(const aulo_io &io, void *handle);
  bool ready() const { return buffer_ != nullptr; }  // false: out of memory
  void close();

  const unsigned char *data() const { return window_; }
  size_t available() const { return available_; }
  bool at_end() const { return at_end_; }
  // No more bytes can join the window until some are consumed.
  bool full() const;
  uint64_t offset() const { return offset_; }  // of data() in the input
  int64_t size() const { return size_; }       // -1 when unknown
  bool seekable() const { return kind_ == Kind::memory || seek_ok_; }
  bool failed() const { return failed_; }

  // Passes n bytes; past the window the input is read and dropped (or seeked over).
  void consume(uint64_t n);
  // Brings more of the input into the window, behind the bytes at hand.
  void refill();
  // Moves the window to an absolute offset (emptied, then refilled); false when the input
  // cannot seek there.
  bool seek(uint64_t offset);
  // The input ends at `end` for the window (tags beyond it are read apart).
  void set_end(uint64_t end) { end_ = end; }
  // At the end: the last n bytes of the window leave it (the guard bytes follow the rest).
  void cut_end(size_t n);
  uint64_t end() const { return end_; }
  // n bytes at an absolute offset, read apart from the window (which is left where it is);
  // memory is given in place. Null when they cannot be read.
  const unsigned char *bytes_at(uint64_t offset, size_t n, unsigned char *room);

 private:
  enum class Kind { none, memory, file, io };
  long raw_read(unsigned char *to, size_t n);
  bool raw_seek(uint64_t offset);
  void place_memory();
  void fill_to(size_t length);
  void finish_window(size_t length);

  Kind kind_ = Kind::none;
  const unsigned char *memory_ = nullptr;
  aulo_io io_{};
  void *handle_ = nullptr;
  intptr_t fd_ = -1;  // a file the reader opened (a HANDLE on Windows)
  bool seek_ok_ = false, failed_ = false, at_end_ = false, in_place_ = false;
  int64_t size_ = -1;
  uint64_t end_ = UINT64_MAX;  // where the window's input ends
  uint64_t offset_ = 0;        // of window_
  uint64_t raw_at_ = 0;        // where the next raw read reads
  const unsigned char *window_ = nullptr;
  size_t available_ = 0;
  unsigned char *buffer_ = nullptr;  // chunk + AULO_BUFFER_GUARD bytes
};

}  // namespace aulo
