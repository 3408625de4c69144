// The command line of aulo-decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"
#include "report.h"

namespace tool {

enum class SampleFormat { s16, s24, s32, f32 };

// A play time; `given` is false when the option is absent.
struct TimeOption {
  bool given = false;
  aulo_timer_t time{};
};

struct Options {
  char **inputs = nullptr;  // the names on the command line, gathered at the front of argv
  size_t input_count = 0;
  const char *output = nullptr;  // every input's, or the only input's; null: derived from each
  bool one_output = false;       // -o: all inputs into `output`, one after another
  SampleFormat format = SampleFormat::s16;
  bool raw = false;
  bool half_rate = false;
  bool gapless = true;
  bool ignore_crc = false;
  bool info = false;
  bool quiet = false;
  bool verbose = false;
  uint64_t skip_frames = 0;
  uint64_t frames = UINT64_MAX;  // UINT64_MAX: to the end
  uint64_t threads = 1;          // decoding one input; 0: one per core
  TimeOption start, duration;
};

enum class Parsed { run, done, usage_error };

// Moves the names in argv to its front, after argv[0], for options.inputs.
Parsed parse_options(int argc, char **argv, Options &options, Reporter &report);

// True when the last part of the file name ends in `extension` (".wav"), whatever the case.
bool has_extension(const char *name, const char *extension);

// "90", "1:30", "1:02:03.25" or "2.5": seconds with an optional fraction, minutes and hours
// before colons. False when the text is none of these.
bool parse_time(const char *text, aulo_timer_t &time);

}  // namespace tool
