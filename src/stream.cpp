// The input stream: the caller's buffer, the sync-word search and the error messages.
#include <cstdlib>

#include "internal.h"

// Sets each field to a state with no input. main_data becomes null without being freed, so a
// stream that has been in use goes through aulo_stream_finish before it is initialised again.
extern "C" void aulo_stream_init(aulo_stream *stream) {
  stream->buffer = nullptr;
  stream->buffer_end = nullptr;
  stream->skip_length = 0;
  stream->synced = 0;
  stream->free_rate = 0;
  stream->this_frame = nullptr;
  stream->next_frame = nullptr;
  aulo_bit_init(&stream->bits, nullptr);
  aulo_bit_init(&stream->anc_bits, nullptr);
  stream->anc_bit_length = 0;
  stream->main_data = nullptr;
  stream->main_data_length = 0;
  stream->options = 0;
  stream->error = AULO_ERROR_NONE;
  stream->free_layer = 0;
  stream->free_samplerate = 0;
  stream->frame_seen = 0;
  stream->last_buffer = 0;
}

// main_data is the one thing freed; the buffer stays the caller's. The null pointer makes a second
// call do nothing.
extern "C" void aulo_stream_finish(aulo_stream *stream) {
  if (stream->main_data) {
    std::free(stream->main_data);
    stream->main_data = nullptr;
  }
}

// Borrows the caller's bytes without copying them: the buffer and frame pointers and the bit
// reader all point into them, so they must stay in place while the stream uses them. skip_length,
// the free-rate fields, main_data and the options are left alone and carry over from one buffer to
// the next.
extern "C" void aulo_stream_buffer(aulo_stream *stream, const unsigned char *data,
                                   unsigned long length) {
  stream->buffer = data;
  stream->buffer_end = data ? data + length : nullptr;  // a null buffer stays null
  stream->this_frame = data;
  stream->next_frame = data;
  stream->synced = 1;
  stream->last_buffer = 0;
  aulo_bit_init(&stream->bits, data);
}

// Has to follow the aulo_stream_buffer call that hands over the last bytes, since that call sets
// last_buffer back to 0.
extern "C" void aulo_stream_end(aulo_stream *stream) { stream->last_buffer = 1; }

// Adds to what is already pending: skips of 100 and 50 leave 150. Neither the bit reader nor the
// frame pointers move here, and the sum outlives the buffer.
extern "C" void aulo_stream_skip(aulo_stream *stream, unsigned long length) {
  stream->skip_length += length;
}

// Searches from the bit reader's next whole byte, one byte at a time, testing for a sync word
// while at least two bytes remain. A match moves the bit reader to it and gives 0; this_frame and
// next_frame are not touched.
extern "C" int aulo_stream_sync(aulo_stream *stream) {
  const unsigned char *p = aulo_bit_nextbyte(&stream->bits);
  const unsigned char *const end = stream->buffer_end;

  while (end - p > 1 && !aulo::is_sync_word(p)) ++p;
  // A sync word also counts as not found when fewer than AULO_BUFFER_GUARD bytes run from it to
  // the end. The bit reader has not moved by then, so another call starts from the same place.
  if (end - p < AULO_BUFFER_GUARD) return -1;

  aulo_bit_init(&stream->bits, p);
  return 0;
}

// Every code's message: the stream's (a frame, the buffer) and the reader's (the input as a
// whole).
extern "C" const char *aulo_errorstr(int code) {
  // The strings are literals, so the caller does not free them. A code without a case gives null,
  // not a text, so a new error code needs its line here.
  switch (code) {
    case AULO_ERROR_NONE: return "no error";
    case AULO_ERROR_BUFFER_SHORT: return "input buffer too small (or EOF)";
    case AULO_ERROR_BUFFER_NULL: return "invalid (null) buffer pointer";
    case AULO_ERROR_NO_MEMORY: return "not enough memory";
    case AULO_ERROR_LOST_SYNC: return "lost synchronization";
    case AULO_ERROR_RESERVED_LAYER: return "reserved header layer value";
    case AULO_ERROR_FORBIDDEN_BITRATE: return "forbidden bitrate value";
    case AULO_ERROR_RESERVED_SAMPLERATE: return "reserved sample frequency value";
    case AULO_ERROR_RESERVED_EMPHASIS: return "reserved emphasis value";
    case AULO_ERROR_CRC: return "CRC check failed";
    case AULO_ERROR_BIT_ALLOCATION: return "forbidden bit allocation value";
    case AULO_ERROR_SCALEFACTOR_INDEX: return "bad scalefactor index";
    case AULO_ERROR_BITRATE_MODE: return "bad bitrate/mode combination";
    case AULO_ERROR_FRAME_LENGTH: return "bad frame length";
    case AULO_ERROR_BIG_VALUES: return "bad big_values count";
    case AULO_ERROR_BLOCK_TYPE: return "reserved block_type";
    case AULO_ERROR_SCFSI: return "bad scalefactor selection info";
    case AULO_ERROR_MAIN_DATA_BEGIN: return "bad main_data_begin pointer";
    case AULO_ERROR_PART2_3_LENGTH: return "bad audio data length";
    case AULO_ERROR_HUFFMAN_TABLE: return "bad Huffman table select";
    case AULO_ERROR_HUFFMAN_OVERRUN: return "Huffman data overrun";
    case AULO_ERROR_JS_BLOCK_TYPE: return "incompatible block_type for JS";
    case AULO_ERROR_NOT_MPEG: return "no MPEG audio found";
    case AULO_ERROR_OPEN: return "cannot open the file";
    case AULO_ERROR_IO: return "cannot read the input";
    case AULO_ERROR_SEEK_BACKWARD: return "the input cannot seek back";
    case AULO_ERROR_ARGUMENT: return "bad argument";
    case AULO_ERROR_NEED_INPUT: return "more input is needed";
    case AULO_ERROR_FORMAT_RIFF_WAVE: return "a RIFF/WAVE file, not MPEG audio";
    case AULO_ERROR_FORMAT_RIFF_AVI: return "a RIFF/AVI file, not MPEG audio";
    case AULO_ERROR_FORMAT_RIFF: return "a RIFF file, not MPEG audio";
    case AULO_ERROR_FORMAT_RF64: return "an RF64/WAVE file, not MPEG audio";
    case AULO_ERROR_FORMAT_AIFF: return "an AIFF file, not MPEG audio";
    case AULO_ERROR_FORMAT_OGG: return "an Ogg file, not MPEG audio";
    case AULO_ERROR_FORMAT_FLAC: return "a FLAC file, not MPEG audio";
    case AULO_ERROR_FORMAT_MP4: return "an MP4 file, not MPEG audio";
    case AULO_ERROR_FORMAT_ASF: return "an ASF (WMA) file, not MPEG audio";
    case AULO_ERROR_FORMAT_MATROSKA: return "a Matroska/WebM file, not MPEG audio";
    case AULO_ERROR_FORMAT_AMR: return "an AMR file, not MPEG audio";
    case AULO_ERROR_FORMAT_MIDI: return "a MIDI file, not MPEG audio";
    case AULO_ERROR_FORMAT_SUN_AU: return "a Sun/NeXT audio file, not MPEG audio";
    case AULO_ERROR_FORMAT_WAVPACK: return "a WavPack file, not MPEG audio";
    case AULO_ERROR_FORMAT_MONKEYS_AUDIO: return "a Monkey's Audio file, not MPEG audio";
    case AULO_ERROR_FORMAT_AAC_ADTS: return "an AAC (ADTS) file, not MPEG audio";
    default: return nullptr;
  }
}

// An error value that has no case in aulo_errorstr gives null here too.
extern "C" const char *aulo_stream_errorstr(const aulo_stream *stream) {
  return aulo_errorstr(aulo::int_value(stream->error));
}
