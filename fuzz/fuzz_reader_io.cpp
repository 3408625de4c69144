// The reader over one input opened from memory and through aulo_io, whose reads place short
// counts from a seed of the input, with or without the seek and size callbacks (the first byte
// says, with the options): both must fail at open alike, or read the very same samples and stop
// with the same error. Memory reads in AULO_PCM_FIXED; aulo_io in that format too, or one time
// in two in random block sizes and formats, whose values must be memory's converted. The
// length, asked at a point of the read that the input picks, must be the samples read where the
// input can seek, and unknown where it cannot. A fed reader, given the input in pieces from the
// seed and read in random blocks until it needs more after each, must read memory's samples too
// and stop as memory does (at its open, with the open's code). Over an input whose reads and
// seeks fail at calls the seed chooses, every failed call must give -1 with AULO_ERROR_IO (never
// an end or a length) and leave the reader where it was, every other call AULO_ERROR_NONE, so
// that a host retrying each failed call reads memory's samples and length.
#include "reader_host.h"

using namespace aulo_fuzz;

namespace {

struct settings {
  int options;
  unsigned length_after;  // blocks read before the length is asked; ~0u: never
  uint32_t seed;
};

struct result {
  int open_error = AULO_ERROR_NONE;
  reading read;
  std::vector<uint8_t> formats;  // of each sample
  int64_t length = -2;  // -2: not asked
};

// Reads to the end in blocks of `block` samples (0: sizes from `blocks`), in AULO_PCM_FIXED
// unless `formats` picks them.
void read_to_end(aulo_reader *reader, const settings &s, unsigned block, chunker *formats,
                 result &out) {
  chunker blocks{s.seed ^ 0xb10c};
  for (unsigned i = 0;; ++i) {
    if (i == s.length_after) out.length = aulo_reader_length(reader);
    const unsigned long n = block ? block : blocks.next();
    const int format = formats ? 1 + static_cast<int>(formats->next() % 5) : AULO_PCM_FIXED;
    reading part;
    const long got = read_some(reader, n, format, part);
    if (got <= 0) {
      out.read.error = got < 0 ? part.error : aulo_reader_error(reader);
      require(got < 0 || out.read.error == AULO_ERROR_NONE, "the end is no failure");
      break;
    }
    out.read.values.insert(out.read.values.end(), part.values.begin(), part.values.end());
    out.read.channels.insert(out.read.channels.end(), part.channels.begin(), part.channels.end());
    out.formats.insert(out.formats.end(), static_cast<size_t>(got), static_cast<uint8_t>(format));
  }
  if (s.length_after != ~0u && out.length == -2) out.length = aulo_reader_length(reader);
}

result from_memory(const uint8_t *data, size_t size, const settings &s, unsigned block,
                   chunker *formats) {
  result out;
  aulo_reader *reader = aulo_reader_open_memory(data, size, s.options, &out.open_error);
  require((reader != nullptr) == (out.open_error == AULO_ERROR_NONE), "open: a reader or a code");
  if (reader) read_to_end(reader, s, block, formats, out);
  aulo_reader_close(reader);
  return out;
}

result from_io(const uint8_t *data, size_t size, const settings &s, bool seek, bool length,
               chunker *formats) {
  result out;
  chunked_input input{data, size, chunker{s.seed}};
  const aulo_io io = io_of(seek, length);
  aulo_reader *reader = aulo_reader_open_io(&io, &input, s.options, &out.open_error);
  require((reader != nullptr) == (out.open_error == AULO_ERROR_NONE), "open: a reader or a code");
  if (reader) read_to_end(reader, s, formats ? 0 : 4096, formats, out);
  aulo_reader_close(reader);
  return out;
}

// A host that retries every call that fails with AULO_ERROR_IO, over an input that fails.
result from_failing(const uint8_t *data, size_t size, const settings &s, bool seek, bool length,
                    int64_t memory_length) {
  result out;
  failing_input input{{data, size, chunker{s.seed}}, s.seed ^ 0xfa11, 2 + s.seed % 13};
  const aulo_io io{failing_input::read, seek ? failing_input::seek : nullptr,
                   length ? failing_input::size_of : nullptr};
  aulo_reader *reader = nullptr;
  for (unsigned attempt = 0; !reader; ++attempt) {
    input.reopen();  // the host opens its input again
    reader = aulo_reader_open_io(&io, &input, s.options, &out.open_error);
    require((reader != nullptr) == (out.open_error == AULO_ERROR_NONE), "open: a reader or a code");
    if (out.open_error != AULO_ERROR_IO || attempt == 1000) break;
  }
  if (!reader) return out;
  chunker blocks{s.seed ^ 0xb10c};
  unsigned retries = 0;
  for (unsigned i = 0; retries < 100000; ++i) {
    if (i == s.length_after) {
      int64_t n;
      while ((n = aulo_reader_length(reader)) == -1 && seek) {
        require(aulo_reader_error(reader) == AULO_ERROR_IO, "no length: a failed read or seek");
        if (++retries == 100000) break;
      }
      require(aulo_reader_error(reader) == AULO_ERROR_NONE || n == -1, "a length clears the error");
      out.length = n;
      require(n == (seek ? memory_length : -1) || n == -1, "the length is memory's, or none");
    }
    const int64_t at = aulo_reader_tell(reader);
    struct aulo_reader_info info;
    if (aulo_reader_info(reader, &info) != 0) {
      require(aulo_reader_error(reader) == AULO_ERROR_IO, "info fails only on a failed read");
      ++retries;
      continue;
    }
    const unsigned long n = blocks.next();
    std::vector<int32_t> pcm(n * 2);
    const long got = aulo_reader_read(reader, pcm.data(), n, AULO_PCM_FIXED);
    require(aulo_reader_tell(reader) == at + (got > 0 ? got : 0), "tell moves by what is read");
    if (got < 0) {
      out.read.error = aulo_reader_error(reader);
      require(out.read.error != AULO_ERROR_NONE, "a failed read leaves a code");
      if (out.read.error != AULO_ERROR_IO) break;
      ++retries;
      continue;
    }
    require(aulo_reader_error(reader) == AULO_ERROR_NONE, "a read that succeeds clears the error");
    out.read.error = AULO_ERROR_NONE;
    if (got == 0) break;
    out.read.values.insert(out.read.values.end(), pcm.begin(),
                           pcm.begin() + got * static_cast<long>(info.channels));
    out.read.channels.insert(out.read.channels.end(), static_cast<size_t>(got),
                             static_cast<uint8_t>(info.channels));
  }
  aulo_reader_close(reader);
  return out;
}

// Reads what a fed reader gives now; false once it stops (the end, or a failure in out.error).
bool read_fed(aulo_reader *reader, chunker &blocks, bool ended, result &out) {
  for (;;) {
    struct aulo_reader_info info;
    if (aulo_reader_info(reader, &info) != 0) {
      const int code = aulo_reader_error(reader);
      require(code != AULO_ERROR_NONE, "a failed info leaves a code");
      int32_t pcm[2];
      require(aulo_reader_read(reader, pcm, 1, AULO_PCM_FIXED) == -1 &&
                  aulo_reader_error(reader) == code,
              "no samples before the first frame, and the reason of the info");
      require(!(ended && code == AULO_ERROR_NEED_INPUT), "no more input is needed after the end");
      if (code == AULO_ERROR_NEED_INPUT) return true;
      out.read.error = code;
      return false;
    }
    reading part;
    const long got = read_some(reader, blocks.next(), AULO_PCM_FIXED, part);
    if (got < 0 && part.error == AULO_ERROR_NEED_INPUT) {
      require(!ended, "no more input is needed after the end");
      return true;
    }
    if (got <= 0) {
      out.read.error = got < 0 ? part.error : aulo_reader_error(reader);
      require(got < 0 || out.read.error == AULO_ERROR_NONE, "the end is no failure");
      return false;
    }
    out.read.values.insert(out.read.values.end(), part.values.begin(), part.values.end());
    out.read.channels.insert(out.read.channels.end(), part.channels.begin(), part.channels.end());
  }
}

result from_feed(const uint8_t *data, size_t size, const settings &s) {
  result out;
  aulo_reader *reader = aulo_reader_open_feed(s.options, &out.open_error);
  require(reader && out.open_error == AULO_ERROR_NONE, "a fed reader opens at once");
  chunker pieces{s.seed ^ 0xfeed}, blocks{s.seed ^ 0xb10c};
  bool going = true;
  for (size_t at = 0; at < size && going;) {
    const size_t n = std::min(pieces.next(), size - at);
    require(aulo_reader_feed(reader, data + at, n) == 0, "a fed piece is taken");
    require(aulo_reader_error(reader) == AULO_ERROR_NONE, "feeding clears the error");
    at += n;
    going = read_fed(reader, blocks, false, out);
  }
  require(aulo_reader_feed_end(reader) == 0, "the end is told");
  if (going) require(!read_fed(reader, blocks, true, out), "a fed reader stops at the end");
  require(aulo_reader_length(reader) == -1, "a fed reader knows no length");
  aulo_reader_close(reader);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  settings s;
  s.options = (data[0] & 3) | (data[0] & 4 ? AULO_OPTION_NO_GAPLESS : 0);
  const unsigned when = data[0] >> 3 & 3;
  s.length_after = when == 0 ? 0 : when == 1 ? 1 + (data[1] & 7) : ~0u;
  s.seed = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16;
  data += 4;
  size -= 4;

  settings whole = s;
  whole.length_after = ~0u;
  result memory = from_memory(data, size, whole, 4096, nullptr);
  if (memory.open_error == AULO_ERROR_NONE) {
    // Asked once the read is over, the length is what was read.
    aulo_reader *reader = aulo_reader_open_memory(data, size, s.options, nullptr);
    memory.length = aulo_reader_length(reader);
    aulo_reader_close(reader);
    if (memory.read.error == AULO_ERROR_NONE)
      require(memory.length == static_cast<int64_t>(memory.read.channels.size()),
              "the length is the samples read");
  }
  const bool seek = data[-4] & 0x20, length = data[-4] & 0x40, mixed = data[-4] & 0x80;
  chunker formats{s.seed ^ 0xf0f0};
  const result io = from_io(data, size, s, seek, length, mixed ? &formats : nullptr);
  require(io.open_error == memory.open_error, "the same open error");
  require(io.read.error == memory.read.error, "the same read error");
  require(io.read.channels == memory.read.channels, "as many samples of as many channels");
  for (size_t i = 0, v = 0; i < io.read.channels.size(); ++i)
    for (unsigned c = 0; c < io.read.channels[i]; ++c, ++v)
      require(io.read.values[v] == converted(memory.read.values[v], io.formats[i]),
              "the very same samples, in each format converted");
  if (io.length != -2)
    require(io.length == (seek ? memory.length : -1), "the length where the input can seek");

  const result failing = from_failing(data, size, s, seek, length, memory.length);
  if (failing.open_error != AULO_ERROR_IO) {
    require(failing.open_error == memory.open_error, "failing: the same open error");
    require(failing.read.error == memory.read.error, "failing: the same read error");
    require(failing.read.channels == memory.read.channels, "failing: as many samples");
    require(failing.read.values == memory.read.values, "failing: the very same samples");
  }

  const result fed = from_feed(data, size, s);
  if (memory.open_error != AULO_ERROR_NONE) {
    require(fed.read.channels.empty() && fed.read.error == memory.open_error,
            "a fed reader stops where memory fails to open, with its code");
    return 0;
  }
  require(fed.read.error == memory.read.error, "fed: the same read error");
  require(fed.read.channels == memory.read.channels, "fed: as many samples of as many channels");
  require(fed.read.values == memory.read.values, "fed: the very same samples");
  return 0;
}
