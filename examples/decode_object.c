/* Decodes an MPEG audio file with the decoder object and writes its PCM as 16-bit
 * little-endian samples, channels interleaved, with no header. The decoder object plays every
 * frame; this host drops the Xing/Info frame that opens most MP3 files in its header callback
 * (it does no gapless trimming: aulo-decode does, from the LAME tag).
 * Usage: decode_object INPUT OUTPUT */
#include <stdio.h>
#include <string.h>

#include "aulo.h"

#define CHUNK 16384
/* The unread tail carried into the next buffer is shorter than AULO_BUFFER_MAX: a free-format
 * Layer I or II frame, true or false, can leave that much. */
#define TAIL_MAX AULO_BUFFER_MAX

struct host {
  FILE *in;
  FILE *out;
  int at_end;
  int failed;
  unsigned long frames;
  const aulo_stream *stream; /* the run's stream, as the input callback last saw it */
  unsigned char buffer[TAIL_MAX + CHUNK + AULO_BUFFER_GUARD];
};

static aulo_flow on_input(void *data, aulo_stream *stream) {
  struct host *host = data;
  size_t tail = 0, length;
  host->stream = stream;
  if (host->at_end) return AULO_FLOW_STOP; /* the guard bytes went in with the last chunk */
  if (stream->next_frame) {                 /* null on the first call */
    tail = (size_t)(stream->buffer_end - stream->next_frame);
    if (tail > TAIL_MAX) return AULO_FLOW_BREAK;
    memmove(host->buffer, stream->next_frame, tail);
  }
  length = tail + fread(host->buffer + tail, 1, CHUNK, host->in);
  if (length < tail + CHUNK) {
    host->at_end = 1;
    memset(host->buffer + length, 0, AULO_BUFFER_GUARD);
    length += AULO_BUFFER_GUARD;
  }
  aulo_stream_buffer(stream, host->buffer, length);
  if (host->at_end) aulo_stream_end(stream); /* all there is: no frame waits for more */
  return AULO_FLOW_CONTINUE;
}

/* A Layer III frame whose side information is followed by "Xing" or "Info" holds an encoder's
 * tag, not audio: played, it would give a frame of silence. The whole frame is in the buffer
 * when the header callback runs, from the stream's this_frame on. */
static int is_info_frame(const aulo_header *header, const unsigned char *frame) {
  const int mono = header->mode == AULO_MODE_SINGLE_CHANNEL;
  size_t at = 4 + ((header->flags & AULO_FLAG_PROTECTION) ? 2 : 0);
  if (header->layer != AULO_LAYER_III) return 0;
  if (header->flags & AULO_FLAG_LSF)
    at += mono ? 9 : 17;
  else
    at += mono ? 17 : 32;
  return memcmp(frame + at, "Xing", 4) == 0 || memcmp(frame + at, "Info", 4) == 0;
}

static aulo_flow on_header(void *data, const aulo_header *header) {
  struct host *host = data;
  if (host->frames++ == 0 && is_info_frame(header, host->stream->this_frame))
    return AULO_FLOW_IGNORE;
  return AULO_FLOW_CONTINUE;
}

/* The rounding aulo-decode uses: the top 15 fraction bits, rounded to nearest, halves up. */
static int to_s16(aulo_fixed_t sample) {
  const int32_t value = ((sample >> 12) + 1) >> 1;
  return value > 32767 ? 32767 : value < -32768 ? -32768 : (int)value;
}

static aulo_flow on_output(void *data, const aulo_header *header, aulo_pcm *pcm) {
  struct host *host = data;
  unsigned char bytes[2 * 2 * 1152];
  unsigned i, ch, n = 0;
  (void)header;
  for (i = 0; i < pcm->length; i++) {
    for (ch = 0; ch < pcm->channels; ch++) {
      const int value = to_s16(pcm->samples[ch][i]);
      bytes[n++] = (unsigned char)(value & 0xff);
      bytes[n++] = (unsigned char)((value >> 8) & 0xff);
    }
  }
  if (fwrite(bytes, 1, n, host->out) != n) {
    host->failed = 1;
    return AULO_FLOW_BREAK;
  }
  return AULO_FLOW_CONTINUE;
}

static struct host host; /* its buffer is large: not on the stack */

int main(int argc, char **argv) {
  aulo_decoder decoder;
  int status;
  if (argc != 3) {
    fprintf(stderr, "usage: decode_object INPUT OUTPUT\n");
    return 2;
  }
  host.in = fopen(argv[1], "rb");
  host.out = fopen(argv[2], "wb");
  if (!host.in || !host.out) {
    fprintf(stderr, "decode_object: cannot open %s\n", !host.in ? argv[1] : argv[2]);
    return 1;
  }

  /* No error callback: frames that fail their CRC play with the last good frame's samples,
   * other damaged frames are dropped. */
  aulo_decoder_init(&decoder, &host, on_input, on_header, NULL, on_output, NULL, NULL);
  status = aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
  aulo_decoder_finish(&decoder);

  if (fclose(host.out) != 0) status = -1;
  fclose(host.in);
  if (status != 0) fprintf(stderr, "decode_object: %s failed\n", argv[1]);
  return status == 0 ? 0 : 1;
}
