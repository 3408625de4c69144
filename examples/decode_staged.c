/* Decodes an MPEG audio file with the staged calls (stream, frame, synthesis) and writes its
 * PCM as 16-bit little-endian samples, channels interleaved, with no header. Every frame is
 * played, a Xing/Info frame too; frames that fail to decode are left out.
 * Usage: decode_staged INPUT OUTPUT */
#include <stdio.h>
#include <string.h>

#include "aulo.h"

#define CHUNK 16384
/* The unread tail carried into the next buffer is shorter than AULO_BUFFER_MAX: a free-format
 * Layer I or II frame, true or false, can leave that much. */
#define TAIL_MAX AULO_BUFFER_MAX

static unsigned char buffer[TAIL_MAX + CHUNK + AULO_BUFFER_GUARD];
/* The records are large (the frame holds 2 x 36 x 32 subband samples): not on the stack. */
static aulo_stream stream;
static aulo_frame frame;
static aulo_synth synth;

/* The rounding aulo-decode uses: the top 15 fraction bits, rounded to nearest, halves up. */
static int to_s16(aulo_fixed_t sample) {
  const int32_t value = ((sample >> 12) + 1) >> 1;
  return value > 32767 ? 32767 : value < -32768 ? -32768 : (int)value;
}

static int write_s16(FILE *out, const aulo_pcm *pcm) {
  unsigned char bytes[2 * 2 * 1152];
  unsigned i, ch, n = 0;
  for (i = 0; i < pcm->length; i++) {
    for (ch = 0; ch < pcm->channels; ch++) {
      const int value = to_s16(pcm->samples[ch][i]);
      bytes[n++] = (unsigned char)(value & 0xff);
      bytes[n++] = (unsigned char)((value >> 8) & 0xff);
    }
  }
  return fwrite(bytes, 1, n, out) == n ? 0 : -1;
}

/* Moves the unread tail to the front, reads the next chunk behind it and registers the whole.
 * The guard bytes go behind the last byte of the file only, and that buffer is marked as the
 * last. Returns 1 when it registered a buffer, 0 after the end of the input, -1 for a tail too
 * long for the buffer. */
static int refill(FILE *in, int *at_end) {
  size_t tail = 0, length;
  if (*at_end) return 0;
  if (stream.next_frame) { /* null before the first buffer */
    tail = (size_t)(stream.buffer_end - stream.next_frame);
    if (tail > TAIL_MAX) return -1;
    memmove(buffer, stream.next_frame, tail);
  }
  length = tail + fread(buffer + tail, 1, CHUNK, in);
  if (length < tail + CHUNK) {
    *at_end = 1;
    memset(buffer + length, 0, AULO_BUFFER_GUARD);
    length += AULO_BUFFER_GUARD;
  }
  aulo_stream_buffer(&stream, buffer, length);
  if (*at_end) aulo_stream_end(&stream);
  return 1;
}

/* Decodes the frames of the registered buffer and writes their PCM. Returns 0 when the buffer
 * is used up (AULO_ERROR_BUFFER_SHORT: the next frame needs more input), -1 on failure. */
static int decode_buffer(FILE *out) {
  for (;;) {
    if (aulo_frame_decode(&frame, &stream) == -1) {
      if (AULO_RECOVERABLE(stream.error)) continue; /* frame lost; the next one follows */
      return stream.error == AULO_ERROR_BUFFER_SHORT ? 0 : -1; /* else out of memory */
    }
    aulo_synth_frame(&synth, &frame);
    if (write_s16(out, &synth.pcm) != 0) return -1;
  }
}

int main(int argc, char **argv) {
  FILE *in, *out;
  int at_end = 0, more, status;
  if (argc != 3) {
    fprintf(stderr, "usage: decode_staged INPUT OUTPUT\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "decode_staged: cannot open %s\n", !in ? argv[1] : argv[2]);
    return 1;
  }

  aulo_stream_init(&stream);
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  do more = refill(in, &at_end);
  while (more == 1 && decode_buffer(out) == 0);
  status = more == 0 && !ferror(in) ? 0 : -1;
  aulo_frame_finish(&frame);
  aulo_stream_finish(&stream);

  if (fclose(out) != 0) status = -1;
  fclose(in);
  if (status != 0) fprintf(stderr, "decode_staged: %s failed\n", argv[1]);
  return status == 0 ? 0 : 1;
}
