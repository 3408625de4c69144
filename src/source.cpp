// Large files on 32-bit systems: 64-bit file offsets.
#define _FILE_OFFSET_BITS 64

#include "source.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "scan.h"

namespace aulo {

namespace {

#ifdef _WIN32
// The count from the first call includes the terminating null, because the length passed is -1, so
// the second call writes a terminated string. A path that is not valid UTF-8 gives 0 there and is
// refused with -1.
intptr_t open_path(const char *path) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return -1;
  auto *wide = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
  if (!wide) return -1;
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, n);
  HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::free(wide);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}
long read_fd(intptr_t fd, unsigned char *to, size_t n) {
  DWORD got = 0;
  // Capped at 1 GiB so that the count fits both a DWORD and the 32-bit long returned. The short
  // read this may cause is harmless, since callers loop on what they got.
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  return ReadFile(reinterpret_cast<HANDLE>(fd), to, want, &got, nullptr) ? static_cast<long>(got)
                                                                           : -1;
}
bool seek_fd(intptr_t fd, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(reinterpret_cast<HANDLE>(fd), to, nullptr, FILE_BEGIN) != 0;
}
int64_t size_fd(intptr_t fd) {
  LARGE_INTEGER size;
  // Only a disk file has a size here; a pipe or console gives -1, which also makes open_file()
  // treat it as unable to seek.
  if (GetFileType(reinterpret_cast<HANDLE>(fd)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(reinterpret_cast<HANDLE>(fd), &size))
    return -1;
  return size.QuadPart;
}
void close_fd(intptr_t fd) { CloseHandle(reinterpret_cast<HANDLE>(fd)); }
#else
intptr_t open_path(const char *path) { return ::open(path, O_RDONLY); }
long read_fd(intptr_t fd, unsigned char *to, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(fd), to, n);
    // A read interrupted by a signal before any byte came is tried again; 0 (the end) and other
    // errors go back to the caller.
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}
bool seek_fd(intptr_t fd, uint64_t offset) {
  return lseek(static_cast<int>(fd), static_cast<off_t>(offset), SEEK_SET) != -1;
}
int64_t size_fd(intptr_t fd) {
  struct stat st;
  return fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}
void close_fd(intptr_t fd) { ::close(static_cast<int>(fd)); }
#endif

}  // namespace

void Source::open_memory(const unsigned char *data, size_t size) {
  kind_ = Kind::memory;
  memory_ = data;
  size_ = static_cast<int64_t>(size);
  buffer_ = static_cast<unsigned char *>(std::malloc(room_ + AULO_BUFFER_GUARD));
  if (buffer_) place_memory();
}

int Source::open_file(const char *path) {
  fd_ = open_path(path);
  if (fd_ == -1) return AULO_ERROR_OPEN;
  kind_ = Kind::file;
  size_ = size_fd(fd_);
  seek_ok_ = size_ >= 0 && seek_fd(fd_, 0);
  room_ = pulled_room;
  buffer_ = static_cast<unsigned char *>(std::malloc(room_ + AULO_BUFFER_GUARD));
  window_ = buffer_;
  return 0;
}

void Source::open_io(const aulo_io &io, void *handle) {
  kind_ = Kind::io;
  io_ = io;
  handle_ = handle;
  size_ = io.size ? io.size(handle) : -1;
  if (size_ < 0) size_ = -1;
  // Offsets are the handle's own: a seekable input is read from its first byte.
  seek_ok_ = io.seek != nullptr && io.seek(handle, 0) == 0;
  room_ = pulled_room;
  buffer_ = static_cast<unsigned char *>(std::malloc(room_ + AULO_BUFFER_GUARD));
  window_ = buffer_;
}

void Source::open_feed() {
  kind_ = Kind::feed;
  buffer_ = static_cast<unsigned char *>(std::malloc(room_ + AULO_BUFFER_GUARD));
  window_ = buffer_;
}

// The bytes are copied once, behind those kept; the kept ones move to the front when the room
// behind them runs out, and the room doubles only when they and the new ones cannot fit.
bool Source::feed(const unsigned char *bytes, size_t n) {
  const size_t drop = skip_ < n ? static_cast<size_t>(skip_) : n;
  bytes += drop;
  n -= drop;
  const size_t start = static_cast<size_t>(window_ - buffer_);
  if (n > room_ - start - held_) {
    if (n > room_ - held_) {
      size_t room = room_;
      while (room - held_ < n) {
        if (room > (SIZE_MAX - AULO_BUFFER_GUARD) / 2) return false;
        room *= 2;
      }
      auto *grown = static_cast<unsigned char *>(std::malloc(room + AULO_BUFFER_GUARD));
      if (!grown) return false;
      if (held_) std::memcpy(grown, window_, held_);
      std::free(buffer_);
      buffer_ = grown;
      room_ = room;
    } else if (held_) {
      std::memmove(buffer_, window_, held_);
    }
    window_ = buffer_;
  }
  skip_ -= drop;
  if (n) std::memcpy(buffer_ + (window_ - buffer_) + held_, bytes, n);
  held_ += n;
  show();
  return true;
}

void Source::end_feed() {
  ended_ = true;
  show();
}

// May run more than once (the destructor calls it too), since the descriptor and buffer are reset.
// A host's handle is not closed here and stays the host's.
void Source::close() {
  if (kind_ == Kind::file && fd_ != -1) close_fd(fd_);
  fd_ = -1;
  std::free(buffer_);
  buffer_ = nullptr;
  kind_ = Kind::none;
}

bool Source::full() const { return in_place_ || (kind_ != Kind::memory && available_ == chunk); }

long Source::raw_read(unsigned char *to, size_t n) {
  if (lost_ && !raw_seek(raw_at_)) {
    failed_ = true;
    return -1;
  }
  if (end_ <= raw_at_) return 0;
  if (n > end_ - raw_at_) n = static_cast<size_t>(end_ - raw_at_);
  const long got = kind_ == Kind::file ? read_fd(fd_, to, n)
                                       : io_.read(handle_, to, static_cast<unsigned long>(n));
  if (got < 0 || static_cast<unsigned long>(got) > n) {
    failed_ = true;
    return -1;
  }
  raw_at_ += static_cast<uint64_t>(got);
  return got;
}

bool Source::raw_seek(uint64_t offset) {
  if (!seek_ok_ || offset > INT64_MAX) return false;
  const bool ok = kind_ == Kind::file ? seek_fd(fd_, offset)
                                      : io_.seek(handle_, static_cast<int64_t>(offset)) == 0;
  // A failed seek may have moved the host's position: the next read seeks again.
  lost_ = !ok;
  if (ok) raw_at_ = offset;
  return ok;
}

// Memory is read in place, a chunk at a time as a file is, but for its last chunk, which is
// copied so that the guard bytes can follow it.
void Source::place_memory() {
  const uint64_t stop = end_ < static_cast<uint64_t>(size_) ? end_ : static_cast<uint64_t>(size_);
  const uint64_t rest = offset_ < stop ? stop - offset_ : 0;
  in_place_ = rest > chunk;
  available_ = static_cast<size_t>(in_place_ ? chunk : rest);
  if (in_place_) {
    window_ = memory_ + offset_;
    at_end_ = false;
    return;
  }
  if (rest) std::memcpy(buffer_, memory_ + offset_, available_);
  window_ = buffer_;
  if (at_end_) show_guard();
}

// The bytes kept, as the window shows them: a chunk at most, as memory's.
void Source::show() {
  uint64_t usable = held_;
  if (end_ < offset_ + usable) usable = end_ > offset_ ? end_ - offset_ : 0;
  usable_ = static_cast<size_t>(usable);
  available_ = static_cast<size_t>(usable < chunk ? usable : chunk);
  if (at_end_) show_guard();
}

// The end of the input counts only once a decision has asked for more than the bytes up to it:
// every kind of input (memory too) then meets its end at the same decision, however its bytes
// came, and no decision takes the bytes at hand for the whole input before that.
void Source::end_if_whole() {
  const bool whole = kind_ == Kind::memory ? !in_place_ : ended_ && usable_ <= chunk;
  if (!whole || at_end_) return;
  at_end_ = true;
  show_guard();
}

// The guard bytes after the window's end.
void Source::show_guard() {
  std::memset(buffer_ + (window_ - buffer_) + available_, 0, AULO_BUFFER_GUARD);
}

size_t Source::judged() const {
  if (at_end_ || end_ != UINT64_MAX || full()) return available_;
  const uint64_t from = clear_ > offset_ ? clear_ - offset_ : 0;
  if (from >= available_) return available_;
  const size_t clear = end_tags_may_begin(window_, available_, static_cast<size_t>(from));
  clear_ = offset_ + clear;
  // The item's own first byte is judged whatever it begins: a tag that ends the input there
  // is skipped alike, as a tag or as all there is.
  return clear ? clear : end_tags_may_begin(window_, available_, 1);
}

void Source::cut_end(size_t n) {
  if (kind_ != Kind::memory) return show();  // the end already stands before the n bytes
  available_ -= n;
  show_guard();
}

// A file or a host's input is read once a decision needs more than the bytes kept: one read,
// of what comes, behind them.
void Source::refill() {
  if (kind_ != Kind::memory && kind_ != Kind::feed && !ended_ && !failed_ && drop_skipped()) {
    if (window_ != buffer_ && held_) std::memmove(buffer_, window_, held_);
    window_ = buffer_;
    const long got = raw_read(buffer_ + held_, room_ - held_);
    if (got == 0) ended_ = true;
    if (got > 0) held_ += static_cast<size_t>(got);
    show();
  }
  end_if_whole();
}

void Source::gather(size_t n) {
  if (n > room_) n = room_;
  while (usable_ < n && kind_ != Kind::feed && !ended_ && !failed_) refill();
}

void Source::consume(uint64_t n) {
  offset_ += n;
  if (kind_ == Kind::memory) {
    // The copied last chunk of memory is passed through as a file's window is.
    if (in_place_ || n > available_) return place_memory();
    window_ += n;
    available_ -= static_cast<size_t>(n);
    return;
  }
  if (n <= held_) {
    window_ += n;
    held_ -= static_cast<size_t>(n);
    return show();
  }
  skip_ += n - held_;  // dropped as it comes, or by the next refill
  window_ = buffer_;
  held_ = 0;
  show();
}

// The bytes passed beyond those kept: seeked over, or read and dropped; false when a read
// failed (the rest is dropped by the next attempt).
bool Source::drop_skipped() {
  if (skip_ == 0) return true;
  if (seek_ok_) {
    // Where reading goes on, whether this seek or the next read's gets there.
    raw_at_ += skip_;
    skip_ = 0;
    raw_seek(raw_at_);
    return true;
  }
  while (skip_ > 0 && !ended_) {
    const long got = raw_read(buffer_, skip_ < room_ ? static_cast<size_t>(skip_) : room_);
    if (got < 0) return false;
    if (got == 0) ended_ = true;
    skip_ -= static_cast<uint64_t>(got);
  }
  return true;
}

bool Source::seek(uint64_t offset) {
  if (kind_ == Kind::memory) {
    offset_ = offset;
    at_end_ = false;
    place_memory();
    return true;
  }
  if (!seek_ok_) return false;
  offset_ = raw_at_ = offset;
  window_ = buffer_;
  held_ = 0;
  skip_ = 0;
  ended_ = failed_ = at_end_ = false;
  show();
  return raw_seek(offset);
}

const unsigned char *Source::bytes_at(uint64_t offset, size_t n, unsigned char *room,
                                      bool *failed) {
  if (failed) *failed = false;
  if (kind_ == Kind::memory)
    return offset + n <= static_cast<uint64_t>(size_) ? memory_ + offset : nullptr;
  if (!seek_ok_) return nullptr;
  const bool failed_before = failed_;
  if (!drop_skipped()) {
    if (failed) *failed = true;
    failed_ = failed_before;
    return nullptr;
  }
  const uint64_t back = raw_at_;
  bool ok = raw_seek(offset);
  const uint64_t end = end_;
  end_ = UINT64_MAX;
  size_t got = 0;
  while (ok && got < n) {
    const long part = raw_read(room + got, n - got);
    if (part <= 0) break;
    got += static_cast<size_t>(part);
  }
  end_ = end;
  if (failed && (!ok || failed_)) *failed = true;
  failed_ = failed_before;  // the window's reads are as they were
  ok = ok && got == n;
  raw_at_ = back;
  raw_seek(back);  // on failure, the next read seeks back
  return ok ? room : nullptr;
}

}  // namespace aulo
