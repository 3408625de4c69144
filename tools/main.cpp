// aulo-decode: decodes MPEG audio streams to WAV or raw PCM, or summarises them.
//
// The library's reader plays each input (in fixed-size chunks, so memory does not grow with
// the file); the output is written as the samples come.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decode.h"

namespace {

using namespace tool;

// INPUT's name with its extension replaced by .wav (added when it has none); '-' stays '-'.
// Null when out of memory; the caller frees it.
char *default_output(const char *input) {
  if (std::strcmp(input, "-") == 0) return strdup("-");
  const char *slash = std::strrchr(input, '/');
  const char *base = slash ? slash + 1 : input;
  const char *dot = std::strrchr(base, '.');
  const size_t stem = dot && dot != base ? static_cast<size_t>(dot - input) : std::strlen(input);
  char *name = static_cast<char *>(std::malloc(stem + 5));
  if (!name) return nullptr;
  std::memcpy(name, input, stem);
  std::memcpy(name + stem, ".wav", 5);
  return name;
}

// Bytes of the input, -1 when that is not a regular file (a pipe, a terminal).
int64_t input_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// Bytes of all the inputs that go into one output, -1 when one of them has no known size.
int64_t inputs_size(const Options &options) {
  int64_t total = 0;
  for (size_t i = 0; i < options.input_count; ++i) {
    struct stat st;
    const char *name = options.inputs[i];
    if (std::strcmp(name, "-") == 0 || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    total += static_cast<int64_t>(st.st_size);
  }
  return total;
}

// Names the output and refuses a terminal or the input itself.
bool prepare_output(Output &out, const char *name, const Input *in, const Options &options,
                    Reporter &report) {
  const bool to_stdout = std::strcmp(name, "-") == 0;
  const bool wav =
      !options.raw && (to_stdout || !(has_extension(name, ".raw") || has_extension(name, ".pcm")));
  if (to_stdout && isatty(STDOUT_FILENO)) {
    report.error(
        "refusing to write audio to a terminal: redirect standard output or name an OUTPUT");
    return false;
  }
  struct stat in_stat, out_stat;
  if (in && !to_stdout && fstat(in->fd(), &in_stat) == 0 && stat(name, &out_stat) == 0 &&
      out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) {
    report.error("'%s' is the input; name another OUTPUT", name);
    return false;
  }
  out.prepare(name, wav, options.format, in ? input_size(in->fd()) : inputs_size(options));
  return true;
}

struct Run {
  Input in;
  Output out;
};

Outcome run_one(Run &run, const char *input, const Options &options, Reporter &report) {
  if (!run.in.open(input, report)) return Outcome::failed;
  Outcome outcome = Outcome::failed;
  if (options.info) {
    outcome = describe_stream(run.in, options, report);
  } else if (options.one_output) {
    outcome = decode_stream(run.in, run.out, options, report);
  } else {
    char *derived = options.output ? nullptr : default_output(input);
    const char *name = options.output ? options.output : derived;
    if (!name) {
      report.error("out of memory");
    } else if (prepare_output(run.out, name, &run.in, options, report)) {
      outcome = decode_stream(run.in, run.out, options, report);
      if (!run.out.close() && outcome == Outcome::ok) outcome = Outcome::failed;
    }
    std::free(derived);
  }
  run.in.close();
  return outcome;
}

}  // namespace

int main(int argc, char **argv) {
  Reporter report;
  Options options;
  switch (parse_options(argc, argv, options, report)) {
    case Parsed::done: return 0;
    case Parsed::usage_error: return 2;
    case Parsed::run: break;
  }
  catch_interruptions();
  report.start_progress(isatty(STDERR_FILENO));

  // Large buffers, kept out of the stack.
  void *memory = std::malloc(sizeof(Run));
  if (!memory) {
    report.error("out of memory");
    return 1;
  }
  Run *run = new (memory) Run;
  bool failed = false;
  if (options.one_output && !prepare_output(run->out, options.output, nullptr, options, report)) {
    failed = true;
  } else {
    for (size_t i = 0; i < options.input_count && !interrupted(); ++i) {
      if (options.info && i > 0) std::fputc('\n', stdout);
      if (run_one(*run, options.inputs[i], options, report) == Outcome::failed) failed = true;
    }
    if (options.one_output && !run->out.close()) failed = true;
  }
  run->~Run();
  std::free(memory);
  if (interrupted()) return 130;
  return failed ? 1 : 0;
}
