/* The few calls JavaScript needs beyond the public header: records flattened into arrays of
 * 32-bit words (JavaScript sees no C structs), and PCM split into one array per channel, as
 * Web Audio and mpg123-decoder hand it on. Everything else is the header's own functions and
 * malloc and free (js/src/alloc.c), exported as they are. */
#include "aulo.h"

#define AULO_JS_EXPORT(name) __attribute__((export_name(#name))) name

/* The reader's info as words, in the order js/aulo.js reads them, or -1 as aulo_reader_info
 * fails. The 64-bit frame count is given as its low and high halves. */
int AULO_JS_EXPORT(aulo_js_info)(aulo_reader *reader, int32_t out[16]) {
  struct aulo_reader_info info;
  if (aulo_reader_info(reader, &info) != 0) return -1;
  out[0] = info.version;
  out[1] = info.layer;
  out[2] = info.mode;
  out[3] = (int32_t)info.samplerate;
  out[4] = (int32_t)info.channels;
  out[5] = (int32_t)info.samples_per_frame;
  out[6] = (int32_t)info.bitrate;
  out[7] = info.flags;
  out[8] = (int32_t)info.delay;
  out[9] = (int32_t)info.padding;
  out[10] = (int32_t)info.frames;
  out[11] = (int32_t)(info.frames >> 32);
  out[12] = (int32_t)info.info_frames;
  out[13] = info.header_flags;
  /* The two strings, as offsets of static copies that live until the next call. */
  static char kind[sizeof info.info_kind], encoder[sizeof info.encoder];
  for (size_t i = 0; i < sizeof kind; ++i) kind[i] = info.info_kind[i];
  for (size_t i = 0; i < sizeof encoder; ++i) encoder[i] = info.encoder[i];
  out[14] = (int32_t)(intptr_t)kind;
  out[15] = (int32_t)(intptr_t)encoder;
  return 0;
}

/* The first picture as words: type, MIME offset, data offset, size; -1 when there is none. */
int AULO_JS_EXPORT(aulo_js_picture)(aulo_reader *reader, int32_t out[4]) {
  int type;
  const char *mime;
  const unsigned char *data;
  size_t size;
  if (aulo_reader_picture(reader, &type, &mime, &data, &size) != 0) return -1;
  out[0] = type;
  out[1] = (int32_t)(intptr_t)mime;
  out[2] = (int32_t)(intptr_t)data;
  out[3] = (int32_t)size;
  return 0;
}

/* Reads up to `samples` samples per channel as floats into `scratch` (interleaved, room for
 * samples x channels) and splits them: channel c's samples start at planar + c x samples.
 * Returns what aulo_reader_read returns. */
long AULO_JS_EXPORT(aulo_js_read_planar)(aulo_reader *reader, float *planar, float *scratch,
                                         unsigned long samples, unsigned channels) {
  const long got = aulo_reader_read(reader, scratch, samples, AULO_PCM_F32);
  if (got <= 0 || channels == 1) {
    if (got > 0)
      for (long i = 0; i < got; ++i) planar[i] = scratch[i];
    return got;
  }
  float *left = planar, *right = planar + samples;
  for (long i = 0; i < got; ++i) {
    left[i] = scratch[2 * i];
    right[i] = scratch[2 * i + 1];
  }
  return got;
}

/* A notice as words: kind, code, offset (low, high), sample (low, high), length, replayed;
 * 0 when none is waiting. */
int AULO_JS_EXPORT(aulo_js_notice)(aulo_reader *reader, int32_t out[8]) {
  aulo_reader_notice notice;
  if (!aulo_reader_notice_get(reader, &notice)) return 0;
  out[0] = notice.kind;
  out[1] = notice.code;
  out[2] = (int32_t)notice.offset;
  out[3] = (int32_t)(notice.offset >> 32);
  out[4] = (int32_t)notice.sample;
  out[5] = (int32_t)(notice.sample >> 32);
  out[6] = (int32_t)notice.length;
  out[7] = notice.replayed;
  return 1;
}
