/*
 * Prints messages to standard error, keeps one progress line redrawn in place, and turns two
 * signals into a flag that other code polls. Errors, warnings and details all pass through line(),
 * which wipes the progress line before it prints. start_progress() has to run before progress(),
 * which draws nothing until enabled and measures speed from the start time taken there.
 */
#include "report.h"

#include <signal.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace tool {

namespace {

// Nothing sets this back to 0, so once a signal has come interrupted() stays true.
volatile std::sig_atomic_t interruption = 0;

void on_interruption(int) { interruption = 1; }

const char program[] = "aulo-decode";

double seconds_between(const struct timespec &from, const struct timespec &to) {
  // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
  return static_cast<double>(to.tv_sec - from.tv_sec) + (to.tv_nsec - from.tv_nsec) / 1e9;
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read or write returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return interruption != 0; }

void format_time(char *out, size_t size, uint64_t milliseconds) {
  const uint64_t seconds = milliseconds / 1000;
  const unsigned ms = static_cast<unsigned>(milliseconds % 1000);
  // 3725042 ms gives 1:02:05.042, while 59999 ms gives 0:59.999.
  if (seconds >= 3600)
    std::snprintf(out, size, "%u:%02u:%02u.%03u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                  ms);
  else
    std::snprintf(out, size, "%u:%02u.%03u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60), ms);
}

const char *error_message(aulo_error code) {
  const char *message = aulo_errorstr(code);
  return message ? message : "unknown error";
}

void ErrorTally::add(aulo_error code) {
  ++total_;
  for (unsigned i = 0; i < codes_; ++i)
    if (counts_[i].code == code) {
      ++counts_[i].count;
      return;
    }
  // Once the table is full a new code gets no entry, but total_ has still counted it.
  if (codes_ < sizeof counts_ / sizeof counts_[0]) counts_[codes_++] = {code, 1};
}

void ErrorTally::describe(char *out, size_t size) const {
  out[0] = 0;
  size_t used = 0;
  // snprintf returns the length it wanted, so a cut-off text brings `used` to `size` or past it
  // and the loop ends before `size - used` can wrap.
  for (unsigned i = 0; i < codes_ && used < size; ++i)
    used += static_cast<size_t>(std::snprintf(out + used, size - used, "%s%s: %lu", i ? ", " : "",
                                              error_message(counts_[i].code), counts_[i].count));
}

void Reporter::line(const char *label, const char *format, va_list args) {
  clear_progress();
  std::fprintf(stderr, "%s: %s", program, label);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void Reporter::error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  line("", format, args);
  va_end(args);
}

void Reporter::warning(const char *format, ...) {
  if (quiet_) return;
  va_list args;
  va_start(args, format);
  line("warning: ", format, args);
  va_end(args);
}

void Reporter::detail(const char *format, ...) {
  // Quiet wins over verbose.
  if (!verbose_ || quiet_) return;
  va_list args;
  va_start(args, format);
  line("", format, args);
  va_end(args);
}

void Reporter::start_progress(bool enabled) {
  progress_enabled_ = enabled && !quiet_;
  clock_gettime(CLOCK_MONOTONIC, &started_);
  last_shown_ = started_;
}

void Reporter::progress(uint64_t played_ms, uint64_t bytes_done, uint64_t bytes_total) {
  if (!progress_enabled_ || played_ms < 5000) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A line just cleared by a message is redrawn without this wait, as progress_shown_ is then
  // false.
  if (progress_shown_ && seconds_between(last_shown_, now) < 0.2) return;
  last_shown_ = now;

  const double elapsed = seconds_between(started_, now);
  char time[32];
  format_time(time, sizeof time, played_ms);
  const double speed = elapsed > 0 ? played_ms / 1000.0 / elapsed : 0;
  if (bytes_total > 0 && bytes_done > 0 && bytes_done <= bytes_total) {
    char left[32];
    // Assumes a steady rate: 25 of 100 bytes in 10 s leaves 10 * 75 / 25 = 30 s.
    const double remaining =
        elapsed * static_cast<double>(bytes_total - bytes_done) / static_cast<double>(bytes_done);
    format_time(left, sizeof left, static_cast<uint64_t>(remaining * 1000));
    std::fprintf(stderr, "\r%s: %s  %3u%%  %.1fx real time  %s left\033[K", program, time,
                 static_cast<unsigned>(bytes_done * 100 / bytes_total), speed, left);
  } else {
    std::fprintf(stderr, "\r%s: %s  %.1fx real time\033[K", program, time, speed);
  }
  progress_shown_ = true;
}

void Reporter::clear_progress() {
  // With no line shown, no escape sequence is written.
  if (progress_shown_) std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
}

}  // namespace tool
