// A host of the reader as its fuzz targets drive it: an input in memory handed over through
// aulo_io in short reads, and a whole read of a reader into the values it gave.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "host.h"

namespace aulo_fuzz {

// An input in memory behind aulo_io; every read places a short count of its own choosing.
struct chunked_input {
  const uint8_t *data;
  size_t size;
  chunker chunks;
  uint64_t at = 0;

  static long read(void *handle, void *buffer, unsigned long size) {
    auto &in = *static_cast<chunked_input *>(handle);
    require(buffer && size > 0, "a read asks for bytes");
    if (in.at >= in.size) return 0;
    size_t n = in.chunks.next();
    if (n > size) n = size;
    if (n > in.size - in.at) n = static_cast<size_t>(in.size - in.at);
    std::memcpy(buffer, in.data + in.at, n);
    in.at += n;
    return static_cast<long>(n);
  }
  static int seek(void *handle, int64_t offset) {
    auto &in = *static_cast<chunked_input *>(handle);
    if (offset < 0) return -1;
    in.at = static_cast<uint64_t>(offset);  // past the end, as a file: reads give 0
    return 0;
  }
  static int64_t size_of(void *handle) {
    return static_cast<int64_t>(static_cast<chunked_input *>(handle)->size);
  }
};

// An input whose reads and seeks fail at calls a seed of the input chooses (one in `odds`, never
// more than three in a row), as a host's do when a network drops: a failed read places nothing
// and a failed seek leaves the position anywhere, and the next call may succeed. The seek of an
// open, which tells whether the input seeks at all, does not fail.
struct failing_input {
  chunked_input in;
  uint32_t state;
  unsigned odds;
  unsigned in_a_row = 0;
  unsigned failures = 0;
  bool opening = true;

  void reopen() {
    in.at = 0;
    opening = true;
  }

  bool fails() {
    state = state * 1103515245u + 12345u;
    const bool fail = in_a_row < 3 && (state >> 16) % odds == 0;
    in_a_row = fail ? in_a_row + 1 : 0;
    failures += fail;
    return fail;
  }
  static long read(void *handle, void *buffer, unsigned long size) {
    auto &f = *static_cast<failing_input *>(handle);
    return f.fails() ? -1 : chunked_input::read(&f.in, buffer, size);
  }
  static int seek(void *handle, int64_t offset) {
    auto &f = *static_cast<failing_input *>(handle);
    const bool opening = f.opening;
    f.opening = false;
    if (opening || !f.fails()) return chunked_input::seek(&f.in, offset);
    f.in.at = f.in.size / 2;  // wherever
    return -1;
  }
  static int64_t size_of(void *handle) {
    return chunked_input::size_of(&static_cast<failing_input *>(handle)->in);
  }
};

inline aulo_io io_of(bool seek, bool size) {
  return {chunked_input::read, seek ? chunked_input::seek : nullptr,
          size ? chunked_input::size_of : nullptr};
}

// What reading a reader to its end gave: the values in order (interleaved; a change of channel
// count shows in `channels`), the samples per channel, and the failure that stopped it.
struct reading {
  std::vector<int32_t> values;
  std::vector<uint8_t> channels;  // per sample
  int error = AULO_ERROR_NONE;
};

inline size_t sample_bytes(int format) {
  return format == AULO_PCM_S16 ? 2 : format == AULO_PCM_S24 ? 3 : 4;
}

// Up to `samples` samples in `format` appended to `out`; the count read, or -1.
inline long read_some(aulo_reader *reader, unsigned long samples, int format, reading &out) {
  struct aulo_reader_info info;
  require(aulo_reader_info(reader, &info) == 0, "info of an open reader");
  require(info.channels == 1 || info.channels == 2, "one or two channels");
  std::vector<unsigned char> pcm(samples * 2 * sample_bytes(format) + 1);
  const long got = aulo_reader_read(reader, pcm.data(), samples, format);
  require(got >= -1 && got <= static_cast<long>(samples), "a read gives at most what it asks");
  if (got < 0) {
    out.error = aulo_reader_error(reader);
    require(out.error != AULO_ERROR_NONE, "a failed read leaves a code");
    return got;
  }
  const size_t n = static_cast<size_t>(got) * info.channels;
  for (size_t i = 0; i < n; ++i) {
    int32_t v = 0;
    if (format == AULO_PCM_S16) {
      int16_t s;
      std::memcpy(&s, &pcm[2 * i], 2);
      v = s;
    } else if (format == AULO_PCM_S24) {
      const unsigned char *p = &pcm[3 * i];
      v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
    } else {
      std::memcpy(&v, &pcm[4 * i], 4);
    }
    out.values.push_back(v);
  }
  out.channels.insert(out.channels.end(), static_cast<size_t>(got),
                      static_cast<uint8_t>(info.channels));
  return got;
}

// A value of AULO_PCM_FIXED as `format` gives it, by the header's definitions.
inline int32_t converted(int32_t v, int format) {
  switch (format) {
    case AULO_PCM_S16: {
      const int64_t s = (int64_t{v} + 4096) >> 13;
      return static_cast<int32_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
    case AULO_PCM_S24: {
      const int64_t s = (int64_t{v} + 16) >> 5;
      return static_cast<int32_t>(s < -8388608 ? -8388608 : s > 8388607 ? 8388607 : s);
    }
    case AULO_PCM_S32: {
      const int64_t s = int64_t{v} * 8;
      return static_cast<int32_t>(s < INT32_MIN ? INT32_MIN : s > INT32_MAX ? INT32_MAX : s);
    }
    case AULO_PCM_F32: {
      const float f = std::ldexp(static_cast<float>(v), -28);
      int32_t bits;
      std::memcpy(&bits, &f, 4);
      return bits;
    }
    default: return v;
  }
}

}  // namespace aulo_fuzz
