// Seeks of the reader against its linear read, in AULO_PCM_FIXED. The first byte holds the
// options (and whether a reader without seek seeks forward too), the next 32 eight seeks (a
// position, spread over the length and its ends, and a count to read after it); the rest is
// the input. Always: no crash, tell() is the position sought (the length when past the end), a
// read moves tell() by what it gives, and after seek(0) the reader gives exactly
// aulo_reader_length samples. Where the linear read met no damage, junk between frames or a
// truncated frame (its notices say), every read after a seek must give the linear read's
// samples, as many as it asks for but where the input ends or its format changes. A reader over
// aulo_io without seek seeks forward by decoding: there every read gives the linear samples,
// damaged or not, and a backward seek fails.
#include "reader_host.h"

using namespace aulo_fuzz;

namespace {

constexpr size_t seeks = 8, prefix = 1 + 4 * seeks;

struct linear {
  reading read;
  std::vector<size_t> start;  // of each sample in read.values, and the end
  bool clean = true;

  int64_t samples() const { return static_cast<int64_t>(read.channels.size()); }
};

// Takes the notices; any of damage, of junk between frames, of a cut frame, or a lost one,
// makes the reading unfit for comparisons.
bool notices_clean(aulo_reader *reader) {
  bool clean = true;
  aulo_reader_notice n;
  while (aulo_reader_notice_get(reader, &n) == 1) {
    require(n.kind >= AULO_NOTICE_JUNK && n.kind <= AULO_NOTICE_TRUNCATED, "a notice kind");
    const bool leading_junk = n.kind == AULO_NOTICE_JUNK && n.code == AULO_ERROR_NONE;
    if ((n.kind != AULO_NOTICE_TAG && !leading_junk) || n.dropped) clean = false;
  }
  return clean;
}

linear read_linear(aulo_reader *reader) {
  linear out;
  out.clean = notices_clean(reader);
  for (;;) {
    const long got = read_some(reader, 4096, AULO_PCM_FIXED, out.read);
    out.clean = notices_clean(reader) && out.clean;
    if (got <= 0) break;
  }
  if (out.read.error != AULO_ERROR_NONE) out.clean = false;
  size_t at = 0;
  for (const uint8_t c : out.read.channels) {
    out.start.push_back(at);
    at += c;
  }
  out.start.push_back(at);
  return out;
}

// Seek i of the input: a position over the length and a little past it, its ends often, and
// a count of samples to read there.
void seek_of(const uint8_t *p, int64_t length, int64_t &sample, unsigned long &count) {
  const unsigned where = p[0] | p[1] << 8;
  const int64_t span = length > 0 ? length : 0;
  if (where >= 0xffc0)  // within 32 samples of the end
    sample = span + static_cast<int64_t>(where & 63) - 32;
  else if (where < 0x40)
    sample = where;
  else
    sample = static_cast<int64_t>(where) * (span + span / 16 + 1) / 0x10000;
  if (sample < 0) sample = 0;
  count = 1 + ((p[2] | p[3] << 8) & 0x7ff);
}

// The format the reader stands at now is not the one it gave `before` (a read stops there).
bool format_changes(aulo_reader *reader, const struct aulo_reader_info &before) {
  struct aulo_reader_info now;
  require(aulo_reader_info(reader, &now) == 0, "info within the stream");
  return now.samplerate != before.samplerate || now.channels != before.channels;
}

// The samples a read gave, against the linear read's from `at`.
bool same_as_linear(const linear &l, int64_t at, const reading &part) {
  const auto first = static_cast<size_t>(at);
  const size_t n = part.channels.size();
  if (first + n > l.read.channels.size()) return false;
  return std::equal(part.channels.begin(), part.channels.end(), l.read.channels.begin() + at) &&
         std::equal(part.values.begin(), part.values.end(), l.read.values.begin() + l.start[first]);
}

void seek_memory(const uint8_t *ops, const uint8_t *data, size_t size, int options,
                 const linear &l) {
  aulo_reader *reader = aulo_reader_open_memory(data, size, options, nullptr);
  require(reader, "the input opens again");
  const int64_t length = aulo_reader_length(reader);
  require(length >= 0, "memory has a length");
  if (l.read.error == AULO_ERROR_NONE) require(length == l.samples(), "the length is the read");
  for (size_t i = 0; i < seeks; ++i) {
    int64_t sample;
    unsigned long count;
    seek_of(ops + 4 * i, length, sample, count);
    require(aulo_reader_seek(reader, sample) == 0, "memory seeks");
    const int64_t at = sample < length ? sample : length;
    require(aulo_reader_tell(reader) == at, "tell() is the sample sought");
    struct aulo_reader_info before;
    require(aulo_reader_info(reader, &before) == 0, "info after a seek");
    reading part;
    const long got = read_some(reader, count, AULO_PCM_FIXED, part);
    if (got < 0) break;
    require(aulo_reader_tell(reader) == at + got, "a read moves tell() by its samples");
    if (l.clean) {
      const int64_t left = length - at;
      const int64_t want = left < static_cast<int64_t>(count) ? left : static_cast<int64_t>(count);
      require(got == want || (got > 0 && got < want && format_changes(reader, before)),
              "a clean input reads on to its end (or to a change of format) after a seek");
      require(same_as_linear(l, at, part), "after a seek, the linear read's samples");
    }
  }
  require(aulo_reader_seek(reader, 0) == 0 && aulo_reader_tell(reader) == 0, "back to the start");
  reading all;
  while (read_some(reader, 8192, AULO_PCM_FIXED, all) > 0) {
  }
  require(static_cast<int64_t>(all.channels.size()) == length,
          "from the start, the length's samples");
  aulo_reader_close(reader);
}

void seek_forward(const uint8_t *ops, const uint8_t *data, size_t size, int options,
                  const linear &l) {
  chunked_input input{data, size, chunker{ops[0] | uint32_t{ops[1]} << 8}};
  const aulo_io io = io_of(false, true);
  aulo_reader *reader = aulo_reader_open_io(&io, &input, options, nullptr);
  require(reader, "the input opens through aulo_io");
  for (size_t i = 0; i < seeks; ++i) {
    int64_t sample;
    unsigned long count;
    seek_of(ops + 4 * i, l.samples(), sample, count);
    const int64_t before = aulo_reader_tell(reader);
    if (sample < before) {
      require(aulo_reader_seek(reader, sample) == -1 &&
                  aulo_reader_error(reader) == AULO_ERROR_SEEK_BACKWARD,
              "without seek, no way back");
      require(aulo_reader_tell(reader) == before, "a refused seek stays");
      continue;
    }
    if (aulo_reader_seek(reader, sample) != 0) break;  // a failure on the way
    const int64_t at = sample < l.samples() ? sample : l.samples();
    require(aulo_reader_tell(reader) == at, "tell() is the sample sought");
    reading part;
    const long got = read_some(reader, count, AULO_PCM_FIXED, part);
    if (got < 0) break;
    require(aulo_reader_tell(reader) == at + got, "a read moves tell() by its samples");
    require(same_as_linear(l, at, part), "forward, the linear read's samples");
  }
  aulo_reader_close(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < prefix) return 0;
  const int options = (data[0] & 3) | (data[0] & 4 ? AULO_OPTION_NO_GAPLESS : 0);
  const uint8_t *ops = data + 1;
  data += prefix;
  size -= prefix;

  aulo_reader *reader = aulo_reader_open_memory(data, size, options, nullptr);
  if (!reader) return 0;
  const linear l = read_linear(reader);
  aulo_reader_close(reader);
  seek_memory(ops, data, size, options, l);
  if (data[-static_cast<ptrdiff_t>(prefix)] & 8) seek_forward(ops, data, size, options, l);
  return 0;
}
