/* wasm-bench: the reader's speed in WebAssembly, as a WASI program (bench/wasm-compare.mjs runs
 * it under Node against the npm package mpg123-decoder). Decodes FILE, held in memory, through
 * aulo_reader_open_memory and aulo_reader_read to s16 in blocks of 4608 samples, once to warm
 * up (Node compiles a module's hot code again when it first runs) and then N times (default
 * 10), and prints one line: "aulo SECONDS_OF_AUDIO CPU_SECONDS" for the N passes, and the
 * kernel set. Usage: wasm-bench FILE [N] */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "aulo.h"

static double cpu_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static unsigned char *load(const char *name, size_t *size) {
  FILE *file = fopen(name, "rb");
  unsigned char *data = NULL;
  long length;
  if (!file) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 &&
      fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)length)) != NULL &&
      fread(data, 1, (size_t)length, file) != (size_t)length) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *size = data ? (size_t)length : 0;
  return data;
}

/* One pass: the seconds of audio decoded, or -1. */
static double pass(const unsigned char *data, size_t size) {
  static int16_t pcm[2 * 4608];
  int error;
  struct aulo_reader_info info;
  long n, samples = 0;
  aulo_reader *reader = aulo_reader_open_memory(data, size, 0, &error);
  if (!reader) return -1;
  aulo_reader_info(reader, &info);
  while ((n = aulo_reader_read(reader, pcm, 4608, AULO_PCM_S16)) > 0) samples += n;
  aulo_reader_close(reader);
  return n < 0 || info.samplerate == 0 ? -1 : (double)samples / info.samplerate;
}

int main(int argc, char **argv) {
  size_t size;
  unsigned char *data = argc >= 2 ? load(argv[1], &size) : NULL;
  const int passes = argc >= 3 ? atoi(argv[2]) : 10;
  double audio = 0, start;
  if (!data || passes < 1) {
    fprintf(stderr, "usage: wasm-bench FILE [N]\n");
    return 2;
  }
  if (pass(data, size) < 0) return 1;
  start = cpu_seconds();
  for (int i = 0; i < passes; i++) audio += pass(data, size);
  printf("aulo %.3f %.3f %s\n", audio, cpu_seconds() - start,
         getenv("AULO_KERNELS") ? getenv("AULO_KERNELS") : "widest");
  free(data);
  return 0;
}
