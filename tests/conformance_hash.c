/* Prints "name full half" for every stream named on the command line: the 64-bit FNV-1a hashes
 * of the little-endian bytes of each decoded 28-fraction-bit sample, channels interleaved, in
 * output order, at the full and at half the sample rate. Decodes through the staged calls
 * (stream, frame, synthesis) of the library; the same stream must hash alike in every build. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aulo.h"

#define FNV_OFFSET 0xcbf29ce484222325ULL
#define FNV_PRIME 0x100000001b3ULL

/* Large records live outside the stack. */
static aulo_stream stream;
static aulo_frame frame;
static aulo_synth synth;

static uint64_t hash_sample(uint64_t hash, aulo_fixed_t sample) {
  uint32_t bits = (uint32_t)sample;
  int i;
  for (i = 0; i < 4; i++) {
    hash = (hash ^ ((bits >> (8 * i)) & 0xffu)) * FNV_PRIME;
  }
  return hash;
}

/* The whole file followed by AULO_BUFFER_GUARD zero bytes, so that the last frame decodes. */
static unsigned char *read_stream(const char *path, unsigned long *length) {
  FILE *file = fopen(path, "rb");
  unsigned char *data = NULL;
  size_t size = 0, capacity = 0, got;
  if (!file) return NULL;
  do {
    if (capacity - size < 65536) {
      unsigned char *grown = realloc(data, capacity + 65536 + AULO_BUFFER_GUARD);
      if (!grown) break;
      data = grown;
      capacity += 65536;
    }
    got = fread(data + size, 1, capacity - size, file);
    size += got;
  } while (got > 0);
  if (ferror(file) || !feof(file)) {
    free(data);
    data = NULL;
  } else {
    memset(data + size, 0, AULO_BUFFER_GUARD);
    *length = (unsigned long)(size + AULO_BUFFER_GUARD);
  }
  fclose(file);
  return data;
}

/* Decodes every frame; frames lost to recoverable errors add nothing. Returns the stream's
 * final error: AULO_ERROR_BUFFER_SHORT once the input is used up. */
static aulo_error decode(const unsigned char *data, unsigned long length, int options,
                         uint64_t *hash) {
  unsigned sample, channel;
  aulo_error error;
  *hash = FNV_OFFSET;
  aulo_stream_init(&stream);
  stream.options = options;
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  aulo_stream_buffer(&stream, data, length);
  for (;;) {
    if (aulo_frame_decode(&frame, &stream) == -1) {
      if (AULO_RECOVERABLE(stream.error)) continue;
      break;
    }
    aulo_synth_frame(&synth, &frame);
    for (sample = 0; sample < synth.pcm.length; sample++) {
      for (channel = 0; channel < synth.pcm.channels; channel++) {
        *hash = hash_sample(*hash, synth.pcm.samples[channel][sample]);
      }
    }
  }
  error = stream.error;
  aulo_frame_finish(&frame);
  aulo_stream_finish(&stream);
  return error;
}

static const char *base_name(const char *path) {
  const char *name = path;
  const char *p;
  for (p = path; *p; p++) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

int main(int argc, char **argv) {
  int i, failures = 0;
  for (i = 1; i < argc; i++) {
    unsigned long length = 0;
    uint64_t full, half;
    unsigned char *data = read_stream(argv[i], &length);
    aulo_error error;
    if (!data) {
      fprintf(stderr, "%s: cannot read\n", argv[i]);
      failures++;
      continue;
    }
    error = decode(data, length, 0, &full);
    if (error == AULO_ERROR_BUFFER_SHORT) {
      error = decode(data, length, AULO_OPTION_HALFSAMPLERATE, &half);
    }
    free(data);
    if (error != AULO_ERROR_BUFFER_SHORT) {
      fprintf(stderr, "%s: decoding stopped with error 0x%04x\n", argv[i], (unsigned)error);
      failures++;
      continue;
    }
    printf("%s %08lx%08lx %08lx%08lx\n", base_name(argv[i]), (unsigned long)(full >> 32),
           (unsigned long)(full & 0xffffffffu), (unsigned long)(half >> 32),
           (unsigned long)(half & 0xffffffffu));
  }
  return failures != 0;
}
