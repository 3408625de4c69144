/* A C caller may pass any int where the header declares an enumeration: unit codes, run modes,
 * callback results and error codes it stores. Each such value outside every enumeration must be
 * handled as documented for unknown values; built under clang's UndefinedBehaviorSanitizer
 * (the c_values_ubsan test), any load of one as an enumeration inside the library fails. */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "aulo.h"

static int failures = 0;

static void check(int ok, const char *what, int value) {
  if (!ok) {
    printf("failed: %s (value %d)\n", what, value);
    failures++;
  }
}

/* Outside every enumeration of the header, and outside the range each one spans. */
static const int strange[] = {INT_MIN, -65537, -1000, 3, 7, 0x40, 65536, 100000, INT_MAX};
#define STRANGE_COUNT ((int)(sizeof strange / sizeof strange[0]))

static void unit_codes(void) {
  const aulo_timer_t time = {2, AULO_TIMER_RESOLUTION / 2};
  int i;
  for (i = 0; i < STRANGE_COUNT; i++) {
    char text[32] = "untouched";
    check(aulo_timer_count(time, (aulo_units)strange[i]) == 0, "an unknown unit counts 0",
          strange[i]);
    aulo_timer_string(time, text, "%lu", (aulo_units)strange[i], AULO_UNITS_MILLISECONDS, 0);
    check(strcmp(text, "untouched") == 0, "unknown units write nothing", strange[i]);
    aulo_timer_string(time, text, "%lu %u %lu", AULO_UNITS_SECONDS, (aulo_units)strange[i], 10);
    check(strcmp(text, "2 0 0") == 0, "unknown fraction units pass 0 and 0", strange[i]);
  }
}

static void error_codes(void) {
  aulo_stream stream;
  int i;
  aulo_stream_init(&stream);
  for (i = 0; i < STRANGE_COUNT; i++) {
    stream.error = (aulo_error)strange[i];
    check(aulo_stream_errorstr(&stream) == NULL, "an unknown code has no message", strange[i]);
  }
  aulo_stream_finish(&stream);
}

static void run_modes(void) {
  aulo_decoder decoder;
  int i;
  aulo_decoder_init(&decoder, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  for (i = 0; i < STRANGE_COUNT; i++) {
    check(aulo_decoder_run(&decoder, (aulo_decoder_mode)strange[i]) == -1,
          "a run in an unknown mode fails", strange[i]);
    check((int)decoder.mode == strange[i], "the mode is kept as it came", strange[i]);
  }
}

/* Three silent Layer I frames (32 kbit/s, 32 kHz: 48 bytes each), garbage that fails to decode,
 * then the guard bytes. Every callback answers with a value outside aulo_flow, which counts as
 * CONTINUE; the input callback stops the run once all input is in. */
struct host {
  unsigned char input[3 * 48 + 4 + AULO_BUFFER_GUARD];
  int inputs, headers, filters, outputs, errors;
  aulo_flow answer;
  int ignore_input; /* store `answer` as the stream's error and return IGNORE */
};

static aulo_flow on_input(void *data, aulo_stream *stream) {
  struct host *host = data;
  if (host->inputs++ > 0) return AULO_FLOW_STOP;
  if (host->ignore_input) {
    stream->error = (aulo_error)host->answer;
    return AULO_FLOW_IGNORE;
  }
  aulo_stream_buffer(stream, host->input, sizeof host->input);
  return host->answer;
}
static aulo_flow on_header(void *data, const aulo_header *header) {
  (void)header;
  ((struct host *)data)->headers++;
  return ((struct host *)data)->answer;
}
static aulo_flow on_filter(void *data, const aulo_stream *stream, aulo_frame *frame) {
  (void)stream;
  (void)frame;
  ((struct host *)data)->filters++;
  return ((struct host *)data)->answer;
}
static aulo_flow on_output(void *data, const aulo_header *header, aulo_pcm *pcm) {
  (void)header;
  (void)pcm;
  ((struct host *)data)->outputs++;
  return ((struct host *)data)->answer;
}
static aulo_flow on_error(void *data, aulo_stream *stream, aulo_frame *frame) {
  (void)stream;
  (void)frame;
  ((struct host *)data)->errors++;
  return ((struct host *)data)->answer;
}

static int run_host(struct host *host, int answer, int ignore_input) {
  static const unsigned char header[4] = {0xFF, 0xFF, 0x18, 0x00};
  aulo_decoder decoder;
  int f;
  memset(host, 0, sizeof *host);
  for (f = 0; f < 3; f++) memcpy(host->input + 48 * f, header, sizeof header);
  memset(host->input + 3 * 48, 0x55, 4);
  host->answer = (aulo_flow)answer;
  host->ignore_input = ignore_input;
  aulo_decoder_init(&decoder, host, on_input, on_header, on_filter, on_output, on_error, NULL);
  return aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
}

static void callback_results(void) {
  int i;
  for (i = 0; i < STRANGE_COUNT; i++) {
    struct host host;
    check(run_host(&host, strange[i], 0) == 0, "the run ends by STOP", strange[i]);
    check(host.headers == 3 && host.filters == 3 && host.outputs == 3,
          "unknown results go on like CONTINUE", strange[i]);
    check(host.errors > 0, "the garbage reaches the error callback", strange[i]);

    /* Only a short buffer asks for more input: an unknown stored code ends the run. */
    check(run_host(&host, strange[i], 1) == -1, "input ignored on an unknown code fails",
          strange[i]);
    check(host.inputs == 1 && host.headers == 0, "nothing is decoded", strange[i]);
  }
}

int main(void) {
  unit_codes();
  error_codes();
  run_modes();
  callback_results();
  return failures != 0;
}
