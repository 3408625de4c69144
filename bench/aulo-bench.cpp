// aulo-bench: decodes a file held in memory N times through the staged calls (stream, frame,
// synthesis) and reports the speed as seconds of audio per second of CPU time.
// Usage: aulo-bench FILE [N]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aulo.h"

namespace {

double cpu_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Reads the whole file and appends the guard bytes the last frame needs.
unsigned char *load(const char *name, size_t &length) {
  std::FILE *file = std::fopen(name, "rb");
  if (!file) return nullptr;
  size_t capacity = 1 << 20;
  auto *data = static_cast<unsigned char *>(std::malloc(capacity));
  length = 0;
  while (data) {
    length += std::fread(data + length, 1, capacity - length - AULO_BUFFER_GUARD, file);
    if (length < capacity - AULO_BUFFER_GUARD) break;
    capacity *= 2;
    auto *grown = static_cast<unsigned char *>(std::realloc(data, capacity));
    if (!grown) std::free(data);
    data = grown;
  }
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (!data || failed) {
    std::free(data);
    return nullptr;
  }
  std::memset(data + length, 0, AULO_BUFFER_GUARD);
  length += AULO_BUFFER_GUARD;
  return data;
}

struct Records {
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
};

// One pass over the whole buffer; returns the seconds of audio decoded and counts the frames.
double decode(Records &r, const unsigned char *data, size_t length, unsigned long &frames) {
  aulo_stream_init(&r.stream);
  aulo_frame_init(&r.frame);
  aulo_synth_init(&r.synth);
  aulo_stream_buffer(&r.stream, data, length);
  aulo_timer_t played = aulo_timer_zero;
  frames = 0;
  for (;;) {
    if (aulo_frame_decode(&r.frame, &r.stream) == -1) {
      if (AULO_RECOVERABLE(r.stream.error)) continue;
      break;  // the end of the buffer
    }
    aulo_synth_frame(&r.synth, &r.frame);
    aulo_timer_add(&played, r.frame.header.duration);
    ++frames;
  }
  aulo_frame_finish(&r.frame);
  aulo_stream_finish(&r.stream);
  return static_cast<double>(aulo_timer_count(played, AULO_UNITS_MILLISECONDS)) / 1000;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: aulo-bench FILE [N]\n");
    return 2;
  }
  const long passes = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20;
  if (passes < 1) {
    std::fprintf(stderr, "aulo-bench: N must be a positive number\n");
    return 2;
  }
  size_t length;
  unsigned char *data = load(argv[1], length);
  if (!data) {
    std::fprintf(stderr, "aulo-bench: cannot read '%s': %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  auto *records = static_cast<Records *>(std::malloc(sizeof(Records)));
  if (!records) return 1;

  unsigned long frames = 0;
  double audio = 0;
  const double start = cpu_seconds();
  for (long i = 0; i < passes; ++i) audio += decode(*records, data, length, frames);
  const double cpu = cpu_seconds() - start;

  if (frames == 0) {
    std::fprintf(stderr, "aulo-bench: no MPEG audio found in '%s'\n", argv[1]);
    return 1;
  }
  std::printf("%s: %lu frames, %.3f s of audio, %ld passes\n", argv[1], frames, audio / passes,
              passes);
  std::printf("%.3f s CPU, %.1f seconds of audio per second of CPU\n", cpu, audio / cpu);
  std::free(records);
  std::free(data);
  return 0;
}
