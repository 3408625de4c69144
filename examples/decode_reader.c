/* Decodes an MPEG audio file with the reader to a 16-bit WAV file, gapless, and prints its
 * title and length. Usage: decode_reader INPUT OUTPUT.wav */
#include <stdio.h>

#include "aulo.h"

/* Shifts out the low bytes of value, least significant first, so the output doesn't depend on the
   host's byte order: put(out, 16, 4) writes 10 00 00 00 in hex. */
static void put(FILE *out, unsigned long value, int bytes) { /* little-endian */
  for (int i = 0; i < bytes; i++) fputc((int)(value >> (8 * i)) & 0xff, out);
}

int main(int argc, char **argv) {
  int error;
  aulo_reader *reader = argc == 3 ? aulo_reader_open_file(argv[1], 0, &error) : NULL;
  FILE *out = reader ? fopen(argv[2], "wb") : NULL;
  /* A null out covers a wrong argument count, an input that won't open and an output that can't be
     created. */
  if (!out) return 1;
  struct aulo_reader_info info;
  aulo_reader_info(reader, &info);
  const long long length = aulo_reader_length(reader);
  const char *title = aulo_reader_tag(reader, "title");
  fprintf(stderr, "%s: %lld samples at %u Hz\n", title ? title : argv[1], length,
          (unsigned)info.samplerate);
  /* The header precedes decoding, so its sizes rest on the reported length, counted per channel:
     1000 stereo samples give 4000 data bytes and a RIFF size of 4036. */
  const unsigned long bytes = (unsigned long)length * info.channels * 2;
  fwrite("RIFF", 1, 4, out), put(out, 36 + bytes, 4), fwrite("WAVEfmt ", 1, 8, out);
  put(out, 16, 4), put(out, 1, 2), put(out, info.channels, 2), put(out, info.samplerate, 4);
  put(out, info.samplerate * info.channels * 2, 4), put(out, info.channels * 2, 2);
  put(out, 16, 2), fwrite("data", 1, 4, out), put(out, bytes, 4);
  int16_t pcm[2 * 4096];
  /* Declared outside the loop because the exit status needs the last result: zero ends the loop
     normally, a negative one means failure. */
  long n;
  while ((n = aulo_reader_read(reader, pcm, 4096, AULO_PCM_S16)) > 0)
    for (long i = 0; i < n * (long)info.channels; i++) put(out, (uint16_t)pcm[i], 2);
  aulo_reader_close(reader);
  return fclose(out) != 0 || n < 0;
}
