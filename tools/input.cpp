// Opens a file or standard input and hands it to the library's reader through the callbacks read,
// seek and file_size, which get the Input as their handle. Failures are kept in the object, so
// that reader and its callers can tell them from bad audio and report them once. close must follow
// the closing of the reader. The define has to stay ahead of the includes, as it makes off_t 64
// bits wide on 32-bit glibc systems.
#define _FILE_OFFSET_BITS 64

#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tool {

bool Input::open(const char *name, Reporter &report) {
  report_ = &report;
  read_total_ = size_ = 0;
  failed_ = false;
  if (std::strcmp(name, "-") == 0) {
    name_ = "standard input";
    fd_ = STDIN_FILENO;
  } else {
    // Only the pointer is kept, so the name must outlive the use of this input.
    name_ = name;
    fd_ = ::open(name, O_RDONLY);
    if (fd_ < 0) {
      report.error("cannot open '%s': %s", name, std::strerror(errno));
      return false;
    }
  }
  struct stat st;
  seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) != -1;
  if (seekable_) size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void Input::close() {
  // Standard input is left open.
  if (fd_ > STDIN_FILENO) ::close(fd_);
  fd_ = -1;
  std::free(whole_);
  whole_ = nullptr;
  whole_size_ = 0;
}

bool Input::read_whole() {
  size_t room = 0;
  for (;;) {
    if (whole_size_ == room) {
      // The room starts at 1 MiB and doubles: an input of 3 MiB ends up in a block of 4 MiB. If
      // realloc fails, the old block stays in whole_ for close to free.
      room = room ? 2 * room : 1 << 20;
      auto *grown = static_cast<unsigned char *>(std::realloc(whole_, room));
      if (!grown) {
        report_->error("out of memory");
        return false;
      }
      whole_ = grown;
    }
    const long n = read(this, whole_ + whole_size_, room - whole_size_);
    if (n < 0) return false;
    if (n == 0) return true;
    whole_size_ += static_cast<size_t>(n);
  }
}

long Input::read(void *handle, void *buffer, unsigned long size) {
  auto &in = *static_cast<Input *>(handle);
  for (;;) {
    // Returns -1 without setting failed_, which is how an interruption differs from a read error.
    if (interrupted()) return -1;
    const ssize_t n = ::read(in.fd_, buffer, size);
    if (n >= 0) {
      in.read_total_ += static_cast<uint64_t>(n);
      return static_cast<long>(n);
    }
    // A signal that interrupted the call leads back to the check above before reading again.
    if (errno == EINTR) continue;
    in.read_errno_ = errno;
    in.failed_ = true;
    if (!in.deferred_) in.report_failure();
    return -1;
  }
}

void Input::report_failure() {
  if (failed_) report_->error("cannot read '%s': %s", name_, std::strerror(read_errno_));
}

int Input::seek(void *handle, int64_t offset) {
  auto &in = *static_cast<Input *>(handle);
  if (lseek(in.fd_, static_cast<off_t>(offset), SEEK_SET) == -1) return -1;
  in.read_total_ = static_cast<uint64_t>(offset);  // the progress is the place in the file
  return 0;
}

int64_t Input::file_size(void *handle) {
  return static_cast<int64_t>(static_cast<Input *>(handle)->size_);
}

aulo_reader *Input::reader(int options, Reporter &report, bool whole) {
  static const aulo_io seekable{read, seek, file_size};
  static const aulo_io stream{read, nullptr, nullptr};
  int error = 0;
  aulo_reader *r = nullptr;
  if (whole && !seekable_) {
    if (!read_whole()) return nullptr;
    r = aulo_reader_open_memory(whole_, whole_size_, options, &error);
  } else {
    r = aulo_reader_open_io(seekable_ ? &seekable : &stream, this, options, &error);
  }
  // After an interruption or a failed read no message about the format is added.
  if (r || interrupted() || failed_) return r;
  if (AULO_ERROR_IS_FORMAT(error))
    report.error("'%s' is %s", name_, aulo_errorstr(error));
  else if (error == AULO_ERROR_NOT_MPEG)
    report.error("no MPEG audio found in '%s'", name_);
  else
    report.error("'%s': %s", name_, aulo_errorstr(error));
  return nullptr;
}

}  // namespace tool
