// Messages of aulo-decode on standard error: errors, warnings, verbose notes and the progress
// line, which every other message clears first.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "aulo.h"

namespace tool {

// SIGINT and SIGTERM set a flag, which interrupted() reads, and make reads and writes return.
void catch_interruptions();
bool interrupted();

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
void format_time(char *out, size_t size, uint64_t milliseconds);

// Counts of decoding errors by code, for the one summary line.
class ErrorTally {
 public:
  void add(aulo_error code);
  unsigned long total() const { return total_; }
  // "CRC check failed: 2, lost synchronization: 1"
  void describe(char *out, size_t size) const;

 private:
  struct Count {
    aulo_error code;
    unsigned long count;
  };
  Count counts_[24]{};
  unsigned codes_ = 0;
  unsigned long total_ = 0;
};

// The message of an error code.
const char *error_message(aulo_error code);

class Reporter {
 public:
  Reporter() = default;
  void set_quiet(bool quiet) { quiet_ = quiet; }
  void set_verbose(bool verbose) { verbose_ = verbose; }
  bool quiet() const { return quiet_; }

  [[gnu::format(printf, 2, 3)]] void error(const char *format, ...);
  [[gnu::format(printf, 2, 3)]] void warning(const char *format, ...);
  // Shown with -v only.
  [[gnu::format(printf, 2, 3)]] void detail(const char *format, ...);

  // The progress line, on a terminal only, for runs longer than a few seconds: position,
  // speed against real time, and with a known input size the share done and the time left.
  void start_progress(bool enabled);
  void progress(uint64_t played_ms, uint64_t bytes_done, uint64_t bytes_total);
  void clear_progress();

 private:
  void line(const char *label, const char *format, va_list args);

  bool quiet_ = false;
  bool verbose_ = false;
  bool progress_enabled_ = false;
  bool progress_shown_ = false;
  struct timespec started_ {
  }, last_shown_{};
};

}  // namespace tool
