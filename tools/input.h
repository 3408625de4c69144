// The input of aulo-decode: a file or standard input, handed to the library's reader through
// callbacks that count what is read (for the progress line) and give way to an interruption.
#pragma once

#include <cstdint>

#include "aulo.h"
#include "report.h"

namespace tool {

class Input {
 public:
  // "-" is standard input.
  bool open(const char *name, Reporter &report);
  void close();
  const char *name() const { return name_; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // 0 when unknown (a pipe)
  uint64_t bytes_read() const { return read_total_; }  // the place reached in the input
  bool failed() const { return failed_; }  // a read failed (and was reported)
  bool seekable() const { return seekable_; }
  // While deferred, a failed read is not reported at once, from whatever thread read, but by
  // report_failure, on the thread that reports.
  void defer_errors(bool deferred) { deferred_ = deferred; }
  void report_failure();

  // The reader over this input; null after an error, which is reported. `whole`: an input
  // that cannot seek is read into memory first, so that the reader can scan it (--info).
  aulo_reader *reader(int options, Reporter &report, bool whole = false);

 private:
  static long read(void *handle, void *buffer, unsigned long size);
  static int seek(void *handle, int64_t offset);
  static int64_t file_size(void *handle);

  Reporter *report_ = nullptr;
  const char *name_ = nullptr;
  int fd_ = -1;
  bool read_whole();

  bool seekable_ = false, failed_ = false, deferred_ = false;
  int read_errno_ = 0;
  unsigned char *whole_ = nullptr;  // the input read into memory
  size_t whole_size_ = 0;
  uint64_t size_ = 0, read_total_ = 0;
};

}  // namespace tool
