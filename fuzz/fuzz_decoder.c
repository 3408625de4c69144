/* The decoder object, written as a C host: which callbacks exist and every answer they give,
 * values outside the enumerations included, come from the input; the rest is the stream, handed
 * over in chunks whose sizes come from the answers too. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aulo.h"

/* Shared by the callbacks of one run through the user pointer. The answers and the stream data are
   views into the fuzzer's input; only buffer is owned here. */
struct host {
  const uint8_t *answers;
  size_t answer_count, next_answer;
  const uint8_t *data;
  size_t size, pos;
  unsigned char *buffer; /* exact-size copy of the tail and the next chunk */
  int options;
  int ended; /* guard bytes handed over */
};

static void broken(const char *what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

/* A callback's answer: mostly the four flows, sometimes a value no enumerator has. */
static int answer(struct host *h) {
  static const int flows[] = {AULO_FLOW_CONTINUE, AULO_FLOW_STOP, AULO_FLOW_BREAK,
                              AULO_FLOW_IGNORE, 0x7fff, -1, 0x21, AULO_FLOW_CONTINUE};
  uint8_t byte;
  if (h->answer_count == 0) return AULO_FLOW_CONTINUE;
  /* The cursor wraps, so a few answers serve a run of any length; the check above keeps the modulo
     from a zero count. */
  byte = h->answers[h->next_answer++ % h->answer_count];
  /* Three byte values in four continue; from 0xc0 on the low three bits pick, so 0xc1 gives
     AULO_FLOW_STOP and 0xc5 gives -1. */
  return byte < 0xc0 ? AULO_FLOW_CONTINUE : flows[byte & 7];
}

static aulo_flow on_input(void *user, aulo_stream *stream) {
  struct host *h = user;
  size_t tail = 0, take, length;
  unsigned char *buffer;
  int last;
  if (h->ended) return AULO_FLOW_STOP;
  /* The bytes from next_frame on are not consumed yet and must lead the new buffer. On the first
     call there is no buffer, so the stream's pointers are not read. */
  if (h->buffer) tail = (size_t)(stream->buffer_end - stream->next_frame);
  /* At least one byte, so each call moves on while data is left: an answer of 0x21 asks for 1 + 33
     * 37 = 1222 bytes, -1 for 9436. */
  take = 1 + (size_t)(answer(h) & 0xff) * 37;
  if (take > h->size - h->pos) take = h->size - h->pos;
  last = h->pos + take == h->size;
  length = tail + take + (last ? AULO_BUFFER_GUARD : 0);
  buffer = malloc(length ? length : 1);
  if (tail) memcpy(buffer, stream->next_frame, tail);
  if (take) memcpy(buffer + tail, h->data + h->pos, take);
  if (last) memset(buffer + tail + take, 0, AULO_BUFFER_GUARD);
  h->pos += take;
  h->ended = last;
  /* Freed only after the copy above, because next_frame pointed into it. */
  free(h->buffer);
  h->buffer = buffer;
  aulo_stream_buffer(stream, buffer, length);
  if (last) aulo_stream_end(stream);
  {
    int flow = answer(h);
    /* STOP and BREAK become CONTINUE here, so this callback gives STOP only once the guard bytes
       were handed over; the other answers pass through. */
    return (aulo_flow)(flow == AULO_FLOW_STOP || flow == AULO_FLOW_BREAK ? AULO_FLOW_CONTINUE
                                                                          : flow);
  }
}

static aulo_flow on_header(void *user, const aulo_header *header) {
  if (header->layer < AULO_LAYER_I || header->layer > AULO_LAYER_III) broken("header layer");
  if (header->samplerate < 8000 || header->samplerate > 48000) broken("header rate");
  return (aulo_flow)answer(user);
}

static aulo_flow on_filter(void *user, const aulo_stream *stream, aulo_frame *frame) {
  (void)stream;
  frame->sbsample[0][0][0] ^= 1; /* a host may alter the subband samples */
  return (aulo_flow)answer(user);
}

static aulo_flow on_output(void *user, const aulo_header *header, aulo_pcm *pcm) {
  struct host *h = user;
  /* Slots per channel, each giving width samples: 36 * 32 = 1152 at full rate, 18 * 16 = 288 for
     Layer III with the LSF flag at half rate. */
  unsigned slots = header->layer == AULO_LAYER_I                                 ? 12
                   : header->layer == AULO_LAYER_III && (header->flags & AULO_FLAG_LSF) ? 18
                                                                                 : 36;
  unsigned width = (h->options & AULO_OPTION_HALFSAMPLERATE) ? 16 : 32;
  if (header->layer < AULO_LAYER_I || header->layer > AULO_LAYER_III || header->samplerate == 0)
    broken("no output without a valid header");
  if (pcm->channels != (header->mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2)) broken("channels");
  if (pcm->length != slots * width) broken("pcm length");
  return (aulo_flow)answer(user);
}

static aulo_flow on_error(void *user, aulo_stream *stream, aulo_frame *frame) {
  const char *message = aulo_stream_errorstr(stream);
  (void)frame;
  if (!AULO_RECOVERABLE(stream->error)) broken("only recoverable errors reach the callback");
  if (!message || !*message) broken("every code has a message");
  return (aulo_flow)answer(user);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct host h;
  aulo_decoder decoder;
  size_t answers;
  int result;
  if (size < 3) return 0;
  memset(&h, 0, sizeof h);
  answers = data[1];
  /* With 10 bytes of input and data[1] = 200, 7 bytes become answers and the stream is empty;
     on_input then hands over guard bytes alone. */
  if (answers > size - 3) answers = size - 3;
  h.answers = data + 3;
  h.answer_count = answers;
  h.data = data + 3 + answers;
  h.size = size - 3 - answers;
  h.options = data[2] & (AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
  /* Rarely no input callback at all: the run has nothing to decode. */
  aulo_decoder_init(&decoder, &h, (data[2] & 0xfc) == 0xfc ? NULL : on_input,
                    (data[0] & 1) ? on_header : NULL,
                    (data[0] & 2) ? on_filter : NULL, (data[0] & 4) ? on_output : NULL,
                    (data[0] & 8) ? on_error : NULL, NULL);
  decoder.options = h.options;
  result = aulo_decoder_run(&decoder, (data[0] & 0x30) == 0x30 ? (aulo_decoder_mode)7
                                                               : AULO_DECODER_MODE_SYNC);
  if (result != 0 && result != -1) broken("a run returns 0 or -1");
  if (decoder.working_set) broken("no working set outside a run");
  if (aulo_decoder_finish(&decoder) != 0) broken("finish");
  /* Kept until the decoder is finished, as its stream was given this memory; NULL if on_input
     never ran. */
  free(h.buffer);
  return 0;
}
