/*
 * Turns argv into an Options in one pass. parse_options sorts each argument into a name, a request
 * for help or version, a flag (set_flag) or an option with a value (find_valued, then set_valued);
 * once all are read, assign_names decides which names are inputs and which is the output, since
 * that depends on -o and --info wherever they stand. The first error is reported where it is found
 * and ends the parse. Names and output are pointers into argv, not copies, so argv has to outlive
 * the Options.
 */
#include "options.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace tool {

namespace {

// Written by hand, not built from the tables below: a new option, default or sample format has to
// be entered here as well.
const char usage_text[] =
    "Usage: aulo-decode [options] INPUT [OUTPUT]\n"
    "       aulo-decode [options] INPUT...\n"
    "       aulo-decode [options] -o OUTPUT INPUT...\n"
    "Decodes MPEG audio streams (MPEG-1, MPEG-2, MPEG 2.5; Layers I, II, III) to WAV or raw PCM.\n"
    "\n"
    "INPUT or OUTPUT '-' means standard input or output. Of two names the second is the\n"
    "OUTPUT unless it ends like an MPEG audio file (.mp1, .mp2, .mp3, .mpa, .mpga, .m1a,\n"
    ".m2a); otherwise every name is an INPUT, each decoded to its name with the extension\n"
    ".wav (standard output for '-'). With -o every INPUT goes into OUTPUT, one after another.\n"
    "OUTPUT ending in .raw or .pcm is written without a header (little-endian, channels\n"
    "interleaved); anything else is a RIFF WAVE file.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT   write every input into OUTPUT\n"
    "  -f, --format FORMAT   sample format: s16 (default), s24, s32 (integers, rounded and\n"
    "                        clipped) or f32 (floating point, not clipped)\n"
    "      --raw             write headerless PCM whatever OUTPUT is called\n"
    "      --skip-frames N   leave out the first N frames' worth of samples\n"
    "      --frames N        write at most N frames' worth of samples\n"
    "      --start TIME      begin TIME into the stream (TIME: seconds, m:ss or h:mm:ss, each\n"
    "                        with an optional fraction: 90, 1:30.5)\n"
    "      --duration TIME   write at most TIME of audio\n"
    "      --half-rate       decode at half the sample rate\n"
    "      --no-gapless      keep the encoder delay and padding a LAME tag marks (the\n"
    "                        information frame carrying the tag is still not played)\n"
    "      --ignore-crc      decode frames whose CRC check fails as they are\n"
    "      --threads N       decode each input on N threads (0: one per core; default 1); the\n"
    "                        output is the same bytes. A pipe, or a stream whose sample rate\n"
    "                        or mode changes, is decoded on one\n"
    "  -i, --info            print a summary of each stream (format, tags, exact length)\n"
    "                        instead of decoding it; it reads the headers only\n"
    "  -v, --verbose         with --info a line per frame (offset, version, layer, rate,\n"
    "                        mode, bitrate, CRC); when decoding the place of each error\n"
    "                        (byte offset and time) and of each tag skipped\n"
    "  -q, --quiet           print nothing but errors\n"
    "  -V, --version         print the library version\n"
    "  -h, --help            print this help\n"
    "\n"
    "Examples:\n"
    "  aulo-decode song.mp3                      writes song.wav\n"
    "  aulo-decode -f f32 song.mp3 song-f32.wav\n"
    "  aulo-decode --start 1:00 --duration 30 song.mp3 part.wav\n"
    "  aulo-decode --skip-frames 10 --frames 100 song.mp3 part.raw\n"
    "  aulo-decode --threads 0 long.mp3          on every core\n"
    "  aulo-decode a.mp3 b.mp3 c.mp2             writes a.wav, b.wav and c.wav\n"
    "  aulo-decode -o all.wav a.mp3 b.mp3        writes both into all.wav\n"
    "  aulo-decode --info -v song.mp3\n"
    "  cat song.mp3 | aulo-decode - - | aplay\n"
    "\n"
    "The first Layer III frame of files from lame and other encoders carries a Xing, Info\n"
    "or VBRI tag instead of audio and is not played. Its LAME tag's encoder delay and\n"
    "padding are trimmed, with the decoder's delay, so that the output has the samples that\n"
    "were encoded (gapless, as mpg123 does); --skip-frames, --frames, --start and --duration\n"
    "count in the trimmed output, exact to the sample.\n"
    "\n"
    "Tags (ID3v2 anywhere, APEv2, ID3v1 and Lyrics3) are skipped; a stream starts at a header\n"
    "that the next frames confirm. Damaged frames keep their place: they are concealed (a\n"
    "failed CRC replays the last good frame once) or silent, and counted. Exit status: 0 on\n"
    "success, 1 on an error (the output then ends at the last good frame; a sample rate\n"
    "change also ends it), 2 on bad usage, 130 when interrupted (the WAV header is completed).\n";

// Matches the exact lower-case name, so "S16" is unknown; `format` keeps its value when nothing
// matches.
bool parse_format(const char *name, SampleFormat &format) {
  static const struct {
    const char *name;
    SampleFormat format;
  } formats[] = {{"s16", SampleFormat::s16},
                 {"s24", SampleFormat::s24},
                 {"s32", SampleFormat::s32},
                 {"f32", SampleFormat::f32}};
  for (const auto &f : formats)
    if (std::strcmp(name, f.name) == 0) {
      format = f.format;
      return true;
    }
  return false;
}

// Takes decimal digits only: an empty text, a sign or a space fails, and `count` is then left as
// it was.
bool parse_count(const char *text, uint64_t &count) {
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text; ++text) {
    // The bound is tested before the multiplication so that value * 10 + 9 cannot wrap. It works
    // out at 1844674407370955160, which makes 18446744073709551609 the largest count accepted;
    // UINT64_MAX, which stands for "to the end" in Options::frames, therefore cannot be typed.
    if (*text < '0' || *text > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<unsigned>(*text - '0');
  }
  count = value;
  return true;
}

// A name that only an input would have: decoding into it would destroy a stream.
bool names_an_input(const char *name) {
  // has_extension ignores case, so "B.MP3" is taken for an input as well.
  static const char *const extensions[] = {".mp1", ".mp2", ".mp3", ".mpa", ".mpga", ".m1a", ".m2a"};
  for (const char *extension : extensions)
    if (has_extension(name, extension)) return true;
  return false;
}

// The options that take a value, long and short forms.
enum class Valued { output, format, skip_frames, frames, start, duration, threads };

// short_name is null for an option that has only a long form; find_valued tests for that before
// comparing.
struct ValuedOption {
  const char *long_name;
  const char *short_name;
  Valued which;
};

constexpr ValuedOption valued_options[] = {
    {"--output", "-o", Valued::output},
    {"--format", "-f", Valued::format},
    {"--skip-frames", nullptr, Valued::skip_frames},
    {"--frames", nullptr, Valued::frames},
    {"--start", nullptr, Valued::start},
    {"--duration", nullptr, Valued::duration},
    {"--threads", nullptr, Valued::threads},
};

// The option `arg` names, with its value inline ("--format=s16") or null.
const ValuedOption *find_valued(const char *arg, const char *&inline_value) {
  // Null tells parse_options that the value is the next argument.
  inline_value = nullptr;
  for (const ValuedOption &o : valued_options) {
    // The short form has to be the whole argument: "-f s24" works, while "-fs24" and "-f=s24"
    // match nothing.
    if (o.short_name && std::strcmp(arg, o.short_name) == 0) return &o;
    const size_t n = std::strlen(o.long_name);
    // Only a prefix is compared, so what follows it decides: for "--frames=100" n is 8, arg[8] is
    // '=' and the value starts at arg + 9. With "--framesx" arg[8] is 'x', and the search goes on
    // and finds nothing.
    if (std::strncmp(arg, o.long_name, n) != 0) continue;
    if (arg[n] == 0) return &o;
    if (arg[n] == '=') {
      inline_value = arg + n + 1;
      return &o;
    }
  }
  return nullptr;
}

bool set_valued(Valued which, const char *name, const char *value, Options &options,
                Reporter &report) {
  switch (which) {
    case Valued::output:
      // A repeated -o replaces the earlier name. one_output is what tells -o from an OUTPUT given
      // as the second name, which sets `output` alone.
      options.output = value;
      options.one_output = true;
      return true;
    case Valued::format:
      if (parse_format(value, options.format)) return true;
      report.error("unknown sample format '%s' (s16, s24, s32 or f32)", value);
      return false;
    case Valued::skip_frames:
    case Valued::frames:
      // Both counts are parsed alike; `which` picks the field that receives the result.
      if (parse_count(value, which == Valued::frames ? options.frames : options.skip_frames))
        return true;
      report.error("%s needs a number of frames, not '%s'", name, value);
      return false;
    case Valued::threads:
      // The field is written before the upper limit is tested, so it may hold a value above 1024
      // after a failure; parse_options then returns usage_error.
      if (parse_count(value, options.threads) && options.threads <= 1024) return true;
      report.error("%s needs a number of threads (0 to 1024), not '%s'", name, value);
      return false;
    case Valued::start:
    case Valued::duration: {
      TimeOption &t = which == Valued::start ? options.start : options.duration;
      if (parse_time(value, t.time)) {
        t.given = true;
        return true;
      }
      report.error("%s needs a time such as 90, 1:30 or 0:01:30.5, not '%s'", name, value);
      return false;
    }
  }
  return false;
}

// A flag option; false when `arg` is none.
bool set_flag(const char *arg, Options &options) {
  // Each entry pairs a member of Options with the value to store, which lets --no-gapless switch
  // off a field that starts as true. Arguments are compared whole, so short flags cannot be
  // joined: "-qv" is unknown.
  static const struct {
    const char *short_name, *long_name;
    bool Options::*field;
    bool value;
  } flags[] = {
      {"-q", "--quiet", &Options::quiet, true},
      {"-v", "--verbose", &Options::verbose, true},
      {"-i", "--info", &Options::info, true},
      {nullptr, "--raw", &Options::raw, true},
      {nullptr, "--half-rate", &Options::half_rate, true},
      {nullptr, "--no-gapless", &Options::gapless, false},
      {nullptr, "--ignore-crc", &Options::ignore_crc, true},
  };
  for (const auto &f : flags)
    if ((f.short_name && std::strcmp(arg, f.short_name) == 0) ||
        std::strcmp(arg, f.long_name) == 0) {
      options.*f.field = f.value;
      return true;
    }
  return false;
}

// The names: INPUT [OUTPUT], several inputs, or with -o inputs only.
bool assign_names(char **names, size_t count, Options &options, Reporter &report) {
  if (count == 0) {
    report.error("no input given (see --help)");
    return false;
  }
  // "a.mp3 out.wav" gives one input and an output, "a.mp3 b.mp3" two inputs. A second name "-" has
  // no extension and so becomes the output. With --info both names remain inputs.
  if (!options.one_output && !options.info && count == 2 && !names_an_input(names[1])) {
    options.output = names[1];
    count = 1;
  }
  options.inputs = names;
  options.input_count = count;
  // Only -o can have set `output` here, because the rule for two names is passed over with --info.
  if (options.info && options.output) {
    report.error("--info writes no output: drop '%s'", options.output);
    return false;
  }
  return true;
}

}  // namespace

// Looks for the dot after the last slash, so the one in "my.wav/song" does not count. A name that
// is nothing but the extension, such as ".wav", matches; a name without a dot gives false.
bool has_extension(const char *name, const char *extension) {
  const char *slash = std::strrchr(name, '/');
  const char *dot = std::strrchr(slash ? slash + 1 : name, '.');
  return dot && strcasecmp(dot, extension) == 0;
}

// Reads up to three whole numbers parted by colons, then an optional fraction, and hands the
// library whole seconds plus numerator over denominator. `time` is set only on success.
bool parse_time(const char *text, aulo_timer_t &time) {
  unsigned long fields[3] = {};
  unsigned count = 0;
  const char *p = text;
  for (;;) {
    // Each field needs a digit at its start, which turns down "", "1:" and ":30"; a fourth field
    // fails on the count before it could be stored past the array.
    if (*p < '0' || *p > '9' || count == 3) return false;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      // Tested before each digit is added, so a field ends at 1000000009 at most, which fits even
      // a 32-bit unsigned long.
      if (value > 100000000) return false;
      value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    fields[count++] = value;
    if (*p != ':') break;
    ++p;
  }
  // Minutes and seconds after a colon stay below 60.
  for (unsigned i = 1; i < count; ++i)
    if (fields[i] >= 60) return false;
  unsigned long numerator = 0, denominator = 1;
  if (*p == '.') {
    ++p;
    if (*p < '0' || *p > '9') return false;
    // Nine digits bring the denominator to 1000000000; later ones are still read, so that the end
    // of the text is found, but dropped. ".25" gives 25 / 100.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (denominator < 1000000000) {
        numerator = numerator * 10 + static_cast<unsigned>(*p - '0');
        denominator *= 10;
      }
  }
  // Anything left over makes the text invalid, such as the "s" of "90s" or the ":30" of "1.5:30".
  if (*p) return false;
  unsigned long seconds = 0;
  // Each further field shifts the earlier ones up by 60: 1:02:03 goes 1, 62, 3723. A lone field
  // may exceed 59, so "90" is 90 seconds.
  for (unsigned i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
  aulo_timer_set(&time, static_cast<long>(seconds), numerator, denominator);
  return true;
}

// Arguments are handled strictly in order: --help ends the parse before anything after it is
// looked at, but an unknown option ahead of it is still a usage error.
Parsed parse_options(int argc, char **argv, Options &options, Reporter &report) {
  size_t names = 0;  // gathered at argv + 1, behind the reading position
  bool only_names = false;
  for (int i = 1; i < argc; ++i) {
    char *arg = argv[i];
    // A lone "-" is a name (standard input or output), and after "--" so is an argument that
    // starts with a dash.
    if (only_names || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
      // At most i - 1 names have been stored by now, so the slot written is never beyond argv[i]
      // and no unread argument is lost. In "-q a.mp3 -f s24 b.wav" the names move from places 2
      // and 5 to 1 and 2.
      argv[1 + names++] = arg;
      continue;
    }
    const char *value;
    if (std::strcmp(arg, "--") == 0) {
      only_names = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(usage_text, stdout);
      return Parsed::done;
    } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      std::printf("%s\n", aulo_version);
      return Parsed::done;
    } else if (set_flag(arg, options)) {
      report.set_quiet(options.quiet);
    } else if (const ValuedOption *o = find_valued(arg, value)) {
      // An inline value may be empty: "--output=" yields a pointer to "", not null, and does not
      // use up the next argument.
      if (!value) {
        if (i + 1 == argc) {
          report.error("%s needs a value (see --help)", arg);
          return Parsed::usage_error;
        }
        // The next argument is taken whatever it looks like, which is what lets "-o -" name
        // standard output; stepping i keeps it from being read again as a name or option.
        value = argv[++i];
      }
      if (!set_valued(o->which, o->long_name, value, options, report)) return Parsed::usage_error;
    } else {
      report.error("unknown option '%s' (see --help)", arg);
      return Parsed::usage_error;
    }
  }
  report.set_verbose(options.verbose);
  return assign_names(argv + 1, names, options, report) ? Parsed::run : Parsed::usage_error;
}

}  // namespace tool
