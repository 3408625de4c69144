// A host of the staged calls as fuzz targets drive it: the input handed over in chunks, each
// buffer an exact-size allocation freed after its hand-over, the unread tail carried into the
// next, guard bytes appended at the true end and that buffer marked the last, and every
// invariant of a decode checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aulo.h"

namespace aulo_fuzz {

[[noreturn]] inline void broken(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
inline void require(bool holds, const char *what) {
  if (!holds) broken(what);
}

// Chunk sizes from 1 to 8192 bytes, small ones most often, from a seed of the input.
struct chunker {
  uint32_t state;
  size_t next() {
    state = state * 1103515245u + 12345u;
    const unsigned scale = (state >> 16) % 14;
    return 1 + ((state >> 8) & ((1u << scale) - 1));
  }
};

struct outcome {
  uint64_t pcm_hash = 0xcbf29ce484222325ull;
  unsigned frames = 0;
  unsigned failures = 0;  // recoverable errors other than the end-of-stream one
};

struct host_options {
  int stream_options = 0;
  bool header_first = false;  // aulo_header_decode before every aulo_frame_decode
  bool whole = true;          // one buffer, or chunks
  uint32_t chunk_seed = 0;
  // After every skip_every-th decoded frame (0: never) the host skips bytes, as it does a tag
  // it found; the lengths come from their own seed, so chunked and whole runs skip alike.
  unsigned skip_every = 0;
  uint32_t skip_seed = 0;
  // With header_first, the host overwrites the layer of every third header it decoded apart
  // with this value (0: never), as a careless host may; the frame must then fail.
  int meddled_layer = 0;
};

inline unsigned slots_of(const aulo_header &header) {
  if (header.layer == AULO_LAYER_I) return 12;
  if (header.layer == AULO_LAYER_III && (header.flags & AULO_FLAG_LSF)) return 18;
  return 36;
}

inline void check_failure(int result, const aulo_stream &stream) {
  require(result == -1, "a failure returns -1");
  require(stream.error != AULO_ERROR_NONE, "a failure leaves a code");
  const char *message = aulo_stream_errorstr(&stream);
  require(message && *message, "every code has a message");
}

inline void check_pcm(const aulo_frame &frame, const aulo_pcm &pcm, int options) {
  const aulo_header &header = frame.header;
  require(header.layer >= AULO_LAYER_I && header.layer <= AULO_LAYER_III, "layer");
  const bool half = options & AULO_OPTION_HALFSAMPLERATE;
  require(pcm.channels == (header.mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2), "pcm channels");
  require(pcm.length == slots_of(header) * (half ? 16 : 32), "pcm length");
  require(pcm.samplerate == (half ? header.samplerate / 2 : header.samplerate), "pcm rate");
}

inline uint64_t hash(uint64_t h, const void *data, size_t length) {
  const auto *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Decodes `data` as a host would; aborts on any broken invariant.
inline outcome decode(const uint8_t *data, size_t size, const host_options &options) {
  static aulo_stream stream;
  static aulo_frame frame;
  static aulo_synth synth;
  aulo_stream_init(&stream);
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  stream.options = options.stream_options;

  // Before any buffer, a decode has nothing to read and says so.
  aulo_stream_buffer(&stream, nullptr, 0);
  require(aulo_frame_decode(&frame, &stream) == -1 && stream.error == AULO_ERROR_BUFFER_NULL,
          "a decode without a buffer reports it");

  outcome out;
  chunker chunks{options.chunk_seed}, skips{options.skip_seed};
  std::vector<uint8_t> tail;
  size_t pos = 0;
  for (bool last = false; !last;) {
    size_t take = options.whole ? size - pos : chunks.next();
    if (take > size - pos) take = size - pos;
    last = pos + take == size;
    const size_t length = tail.size() + take + (last ? AULO_BUFFER_GUARD : 0);
    auto *buffer = static_cast<unsigned char *>(std::malloc(length ? length : 1));
    if (!tail.empty()) std::memcpy(buffer, tail.data(), tail.size());
    if (take) std::memcpy(buffer + tail.size(), data + pos, take);
    if (last) std::memset(buffer + tail.size() + take, 0, AULO_BUFFER_GUARD);
    pos += take;
    aulo_stream_buffer(&stream, buffer, length);
    if (last) aulo_stream_end(&stream);

    // Every decode moves on, or asks for more: a buffer of n bytes allows few more than n calls.
    for (size_t calls = 0;; ++calls) {
      require(calls <= 2 * length + 16, "recoverable errors make progress");
      int result = 0;
      if (options.header_first) result = aulo_header_decode(&frame.header, &stream);
      const bool meddled = options.header_first && options.meddled_layer != 0 && result == 0 &&
                           calls % 3 == 2;
      if (meddled) std::memcpy(&frame.header.layer, &options.meddled_layer, sizeof(int));
      if (result == 0) result = aulo_frame_decode(&frame, &stream);
      if (meddled)
        require(result == -1 && stream.error == AULO_ERROR_RESERVED_LAYER,
                "a header whose layer the host changed fails as a reserved layer");
      require(stream.next_frame >= buffer && stream.next_frame <= buffer + length,
              "next_frame inside the buffer");
      if (result == 0) {
        require(stream.next_frame + AULO_BUFFER_GUARD <= buffer + length,
                "a decoded frame has the guard bytes after it");
        aulo_synth_frame(&synth, &frame);
        check_pcm(frame, synth.pcm, stream.options);
        out.pcm_hash = hash(out.pcm_hash, synth.pcm.samples[0], 4u * synth.pcm.length);
        if (synth.pcm.channels == 2)
          out.pcm_hash = hash(out.pcm_hash, synth.pcm.samples[1], 4u * synth.pcm.length);
        ++out.frames;
        if (options.skip_every && out.frames % options.skip_every == 0)
          aulo_stream_skip(&stream, skips.next());
        continue;
      }
      check_failure(result, stream);
      if (stream.error == AULO_ERROR_BUFFER_SHORT) break;
      require(stream.error != AULO_ERROR_BUFFER_NULL && stream.error != AULO_ERROR_NO_MEMORY,
              "only a short buffer stops a registered stream");
      // The guard bytes at the end read as lost sync once: that one is no damage.
      const bool at_end = last && stream.error == AULO_ERROR_LOST_SYNC &&
                          stream.this_frame + AULO_BUFFER_GUARD >= buffer + length;
      if (at_end) continue;
      // A host may also skip bytes after a failure, a tag it found there.
      if (options.skip_every && out.failures % options.skip_every == 0)
        aulo_stream_skip(&stream, skips.next());
      ++out.failures;
    }
    const unsigned char *end = buffer + length;
    tail.assign(stream.next_frame, end);
    std::free(buffer);
    if (last) tail.clear();
  }
  aulo_frame_finish(&frame);
  aulo_stream_finish(&stream);
  return out;
}

}  // namespace aulo_fuzz
