// The reader: frames from the input by the stream policy, decoded with the timeline kept across
// damage, trimmed gapless, converted, and found again by an index for exact seeks.
#include "reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "pcm.h"

using namespace aulo;

namespace {

// A pass through the input by the stream policy: the reader's own, or the length scan's.
struct Walk {
  Source *in = nullptr;
  Scanner scanner;
  bool any_frame = false, in_junk = false, at_end = false, truncated = false;
  uint64_t leading_junk = 0;
  int64_t lost_sync = 0;  // runs of junk between frames
  bool tells = true;      // gives notices
};

}  // namespace

struct aulo_reader {
  Source source;
  Walk walk;
  Tags tags;
  Tags end_values;  // the end tags' values, read before the first frame is: given after its tags
  Notices notices;
  Index index;
  int options = 0;
  int error = AULO_ERROR_NONE;  // the last failure
  bool broken = false;  // reading cannot go on (error says why); a refused seek is no such
  const unsigned char *memory = nullptr;  // of open_memory, for a second view to scan
  size_t memory_size = 0;

  uint64_t end_tags = 0;  // bytes of the tags that end the input, not yet told
  const char *end_tags_name = nullptr;

  // What is played.
  InfoFrame info{};
  Trim trim{};
  aulo_header first{};  // the first frame's header (the information frame's, if any)
  aulo_header current{};  // of the frame being played
  bool started = false;   // the first frame has been looked at
  int64_t frames = 0;     // audio frames decoded
  int64_t decoded = 0;    // their samples
  int64_t position = 0;   // samples given or dropped: what tell() says
  int64_t discard = 0;    // samples still to drop (a seek)
  int64_t preroll_end = 0;  // the first frame after a seek's pre-roll, whose failures are told
  bool last_crc_failed = false;
  unsigned pcm_first = 0, pcm_last = 0;  // the part of synth.pcm still to give

  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
};

namespace {

// ---- Notices ----------------------------------------------------------------------------------

void notice(aulo_reader &r, aulo_notice_kind kind, int code, uint64_t offset, uint64_t length,
            const char *name = nullptr, int replayed = 0) {
  if (!r.walk.tells) return;
  aulo_reader_notice n{};
  n.kind = kind;
  n.code = code;
  n.offset = static_cast<int64_t>(offset);
  // The samples played before what it concerns: after a seek too, while the frames before
  // the target are decoded again, so that a notice carries the same place whichever way the
  // reader came to it.
  n.sample = r.position;
  n.length = static_cast<int64_t>(length);
  n.name = name;
  n.replayed = replayed;
  r.notices.push(n);
}

// ---- The walk ---------------------------------------------------------------------------------

// A tag's text, read whole when the source can give it (at most 16 MiB), else what is at hand.
void read_tag(aulo_reader &r, Source &in, const Item &item) {
  if (std::strcmp(item.name, "ID3v2") == 0) {
    const size_t whole = item.length < (16u << 20) ? static_cast<size_t>(item.length) : 0;
    if (whole > in.available() && in.seekable()) {
      auto *room = static_cast<unsigned char *>(std::malloc(whole));
      const unsigned char *bytes = room ? in.bytes_at(in.offset(), whole, room) : nullptr;
      if (bytes) read_id3v2(bytes, whole, r.tags);
      std::free(room);
      if (bytes) return;
    }
    read_id3v2(in.data(), item.length < in.available() ? item.length : in.available(), r.tags);
  } else if (std::strcmp(item.name, "ID3v1") == 0 && in.available() >= 128) {
    read_id3v1(in.data(), r.tags);
  }
}

void skip_tag(aulo_reader &r, Walk &w, const Item &item) {
  if (w.tells) notice(r, AULO_NOTICE_TAG, AULO_ERROR_NONE, w.in->offset(), item.length, item.name);
  read_tag(r, *w.in, item);
  w.in->consume(item.length);
}

// Bytes before the first frame are told once, if a frame follows; between frames they are a
// lost synchronization (a run read in several windows counts once).
void skip_junk(aulo_reader &r, Walk &w, uint64_t length) {
  if (!w.any_frame) {
    w.leading_junk += length;
  } else if (!w.in_junk) {
    ++w.lost_sync;
    if (w.tells) notice(r, AULO_NOTICE_JUNK, AULO_ERROR_LOST_SYNC, w.in->offset(), length);
  }
  w.in->consume(length);
  w.in_junk = true;
}

void tell_end_tags(aulo_reader &r, Walk &w) {
  if (!r.end_tags || !w.tells) return;
  notice(r, AULO_NOTICE_TAG, AULO_ERROR_NONE, w.in->offset(), r.end_tags, r.end_tags_name);
  r.end_tags = 0;
}

uint64_t take_end_tags(aulo_reader &r, const unsigned char *tail, size_t n);

// An input of unknown size shows its end only when it comes: then the tags that end it are
// read and cut from the window, and from then on (seeks too) it ends before them, as an input
// of known size does from its open, so that both end their audio alike.
void cut_end_tags(aulo_reader &r, Source &in) {
  if (!in.at_end() || in.end() != UINT64_MAX) return;
  in.set_end(in.offset() + in.available());
  const uint64_t length = take_end_tags(r, in.data(), in.available());
  if (length == 0 || length >= in.available()) return;
  r.end_tags = length;
  in.set_end(in.end() - length);
  in.cut_end(static_cast<size_t>(length));
}

// The next frame; false at the end of the input or on a failure (r.error).
bool next_frame(aulo_reader &r, Walk &w, FrameAt &frame) {
  Source &in = *w.in;
  for (;;) {
    if (in.failed()) {
      r.error = AULO_ERROR_IO;
      r.broken = true;
      return false;
    }
    cut_end_tags(r, in);
    const Item item = w.scanner.next(in.data(), in.available(), in.at_end());
    if (item.kind != Found::junk && item.kind != Found::more) w.in_junk = false;
    switch (item.kind) {
      case Found::more:
        if (!in.full()) {
          in.refill();
          continue;
        }
        // A window full of undecided bytes is junk (its first byte at least).
        skip_junk(r, w, item.length ? item.length : 1);
        continue;
      case Found::end:
        tell_end_tags(r, w);
        w.at_end = true;
        return false;
      case Found::container:
        r.error = item.error;
        r.broken = true;
        return false;
      case Found::tag: skip_tag(r, w, item); continue;
      case Found::junk: skip_junk(r, w, item.length); continue;
      case Found::truncated:
        w.truncated = true;
        if (w.tells) notice(r, AULO_NOTICE_TRUNCATED, AULO_ERROR_NONE, in.offset(), item.length);
        in.consume(item.length);
        continue;
      case Found::frame:
        frame = {in.data(), static_cast<size_t>(item.length),
                 in.available() + (in.at_end() ? AULO_BUFFER_GUARD : 0), in.offset(), item.header,
                 in.at_end()};
        if (!w.any_frame && w.leading_junk > 0 && w.tells)
          notice(r, AULO_NOTICE_JUNK, AULO_ERROR_NONE, 0, w.leading_junk);
        w.any_frame = true;
        return true;
    }
  }
}

// ---- Decoding ---------------------------------------------------------------------------------

// A frame that fails still gives its samples, so that the timeline and the gapless end stay
// right: a failed CRC replays the last good frame's subband samples once (the frame record
// still holds them), a second failure in a row and every other error give silence.
void conceal(aulo_reader &r, const FrameAt &f) {
  const aulo_error code = r.stream.error;
  const bool replay = code == AULO_ERROR_CRC && !r.last_crc_failed;
  r.last_crc_failed = code == AULO_ERROR_CRC;
  if (!replay) aulo_frame_mute(&r.frame);
  r.frame.header = f.header;
  r.frame.header.flags &= ~AULO_FLAG_INCOMPLETE;
  // The pre-roll's first frames lack the reservoir they point into: that is no damage.
  if (r.frames >= r.preroll_end)
    notice(r, AULO_NOTICE_DAMAGE, code, f.offset, f.length, nullptr, replay);
}

enum class Decoded { ok, more, failed };

// Decodes the frame in hand into r.synth.pcm. `more`: the stage needs bytes beyond the window
// to decide on the frame (a free-format frame out of sync must chain), so the window grows and
// the frame is found again; `failed`: the library cannot go on (memory).
Decoded decode_frame(aulo_reader &r, const FrameAt &f) {
  // Layer III judges junk behind a frame by the bytes there, whichever way the window was cut.
  if (f.header.layer == AULO_LAYER_III && !f.last && f.at_hand < f.length + III_LOOKAHEAD &&
      !r.source.full())
    return Decoded::more;
  aulo_stream_buffer(&r.stream, f.data, f.at_hand);
  if (f.last) aulo_stream_end(&r.stream);
  if (aulo_header_decode(&r.frame.header, &r.stream) == -1 ||
      aulo_frame_decode(&r.frame, &r.stream) == -1) {
    const aulo_error code = r.stream.error;
    if (code == AULO_ERROR_BUFFER_SHORT && !f.last && !r.source.full()) return Decoded::more;
    // A frame the scanner took but the stage finds short (a free-format rate it could not
    // learn again at the end) is damage too, not the end of reading.
    if (!AULO_RECOVERABLE(code) && code != AULO_ERROR_BUFFER_SHORT) {
      r.error = code;
      r.broken = true;
      return Decoded::failed;
    }
    conceal(r, f);
  } else {
    r.last_crc_failed = false;
  }
  aulo_synth_frame(&r.synth, &r.frame);
  return Decoded::ok;
}

unsigned rate_shift(const aulo_reader &r) { return r.options & AULO_OPTION_HALFSAMPLERATE ? 1 : 0; }

// The first frame sets the gapless trim; true when it is an information frame, not played.
bool start_playback(aulo_reader &r, const FrameAt &f) {
  r.started = true;
  r.first = r.current = f.header;
  const bool is_info = find_info_frame(f.header, f.data, f.data + f.length, r.info);
  if (!(r.options & AULO_OPTION_NO_GAPLESS))
    r.trim = trim_of(r.info, frame_samples(f.header), rate_shift(r) != 0);
  return is_info;
}

// The next frame with samples to give, decoded, its part to give in pcm_first .. pcm_last.
bool play_next(aulo_reader &r) {
  FrameAt f;
  while (next_frame(r, r.walk, f)) {
    if (!r.started && start_playback(r, f)) {
      r.source.consume(f.length);  // not decoded: its bytes do not enter the reservoir
      continue;
    }
    const Decoded decoded = decode_frame(r, f);
    if (decoded == Decoded::failed) return false;
    if (decoded == Decoded::more) {
      r.source.refill();
      continue;
    }
    r.source.consume(f.length);
    r.current = f.header;
    const unsigned length = r.synth.pcm.length;
    Span span = played_span(r.trim, static_cast<uint64_t>(r.frames),
                            static_cast<uint64_t>(r.decoded), length);
    ++r.frames;
    r.decoded += length;
    const int64_t drop = r.discard < span.last - span.first ? r.discard : span.last - span.first;
    r.discard -= drop;
    r.position += drop;
    span.first += static_cast<unsigned>(drop);
    if (span.first == span.last) continue;
    r.pcm_first = span.first;
    r.pcm_last = span.last;
    return true;
  }
  return false;
}

// ---- Opening ----------------------------------------------------------------------------------

void reset_records(aulo_reader &r) {
  aulo_frame_finish(&r.frame);
  aulo_stream_finish(&r.stream);
  aulo_stream_init(&r.stream);
  aulo_frame_init(&r.frame);
  aulo_synth_init(&r.synth);
  r.stream.options = r.options & (AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
  r.last_crc_failed = false;
  r.pcm_first = r.pcm_last = 0;
}

// The tags that end an input's last `n` bytes at `tail`, read: their total length.
uint64_t take_end_tags(aulo_reader &r, const unsigned char *tail, size_t n) {
  Tags &values = r.started ? r.tags : r.end_values;
  const uint64_t length = trailing_tags(tail, n, &r.end_tags_name);
  for (uint64_t at = n; at > n - length;) {
    const char *name;
    const uint64_t one = trailing_tag(tail, static_cast<size_t>(at), &name);
    const unsigned char *start = tail + at - one;
    if (std::strcmp(name, "ID3v1") == 0) read_id3v1(start, values);
    if (std::strcmp(name, "APEv2") == 0) read_ape(start, static_cast<size_t>(one), values);
    at -= one;
  }
  return length;
}

// The tags that end a seekable input are read at once, and the window ends before them, where
// the guard bytes follow: no frame is judged by their bytes.
void read_end_tags(aulo_reader &r) {
  Source &in = r.source;
  if (!in.seekable() || in.size() <= 0) return;
  const uint64_t size = static_cast<uint64_t>(in.size());
  const size_t n = size < (256u << 10) ? static_cast<size_t>(size) : 256u << 10;
  auto *room = static_cast<unsigned char *>(std::malloc(n));
  const unsigned char *tail = room ? in.bytes_at(size - n, n, room) : nullptr;
  const uint64_t length = tail ? take_end_tags(r, tail, n) : 0;
  const uint64_t cut = length < size ? length : 0;
  in.set_end(size - cut);
  if (cut) {
    r.end_tags = cut;
    in.seek(in.offset());
  }
  std::free(room);
}

aulo_reader *fail_open(aulo_reader *r, int code, int *error) {
  if (error) *error = code;
  if (r) aulo_reader_close(r);
  return nullptr;
}

aulo_reader *new_reader(int options) {
  void *memory = std::malloc(sizeof(aulo_reader));
  if (!memory) return nullptr;
  auto *r = new (memory) aulo_reader;
  r->options = options;
  r->walk.in = &r->source;
  aulo_stream_init(&r->stream);
  aulo_frame_init(&r->frame);
  reset_records(*r);
  return r;
}

// In sync at the first frame, with the tags before it read; the information frame is passed.
aulo_reader *start(aulo_reader *r, int *error) {
  if (!r->source.ready()) return fail_open(r, AULO_ERROR_NO_MEMORY, error);
  read_end_tags(*r);
  FrameAt f;
  if (!next_frame(*r, r->walk, f))
    return fail_open(r, r->error ? r->error : AULO_ERROR_NOT_MPEG, error);
  if (start_playback(*r, f)) r->source.consume(f.length);
  r->tags.add_missing(r->end_values);  // the tags before the first frame give keys first
  r->end_values.clear();
  if (error) *error = AULO_ERROR_NONE;
  return r;
}

}  // namespace

// ---- Notices ----------------------------------------------------------------------------------

void Notices::push(const aulo_reader_notice &notice) {
  if (count == room) {
    ++dropped;
    return;
  }
  queue[(first + count++) % room] = notice;
  queue[(first + count - 1) % room].dropped = dropped;
  dropped = 0;
}

bool Notices::take(aulo_reader_notice &notice) {
  if (count == 0) return false;
  notice = queue[first];
  first = (first + 1) % room;
  --count;
  return true;
}

// ---- The public functions ---------------------------------------------------------------------

extern "C" aulo_reader *aulo_reader_open_memory(const void *data, size_t size, int options,
                                                int *error) {
  if (!data && size) return fail_open(nullptr, AULO_ERROR_ARGUMENT, error);
  aulo_reader *r = new_reader(options);
  if (!r) return fail_open(nullptr, AULO_ERROR_NO_MEMORY, error);
  r->memory = static_cast<const unsigned char *>(data);
  r->memory_size = size;
  r->source.open_memory(r->memory, size);
  return start(r, error);
}

extern "C" aulo_reader *aulo_reader_open_file(const char *path, int options, int *error) {
  if (!path) return fail_open(nullptr, AULO_ERROR_ARGUMENT, error);
  aulo_reader *r = new_reader(options);
  if (!r) return fail_open(nullptr, AULO_ERROR_NO_MEMORY, error);
  if (const int code = r->source.open_file(path)) return fail_open(r, code, error);
  return start(r, error);
}

extern "C" aulo_reader *aulo_reader_open_io(const aulo_io *io, void *handle, int options,
                                            int *error) {
  if (!io || !io->read) return fail_open(nullptr, AULO_ERROR_ARGUMENT, error);
  aulo_reader *r = new_reader(options);
  if (!r) return fail_open(nullptr, AULO_ERROR_NO_MEMORY, error);
  r->source.open_io(*io, handle);
  return start(r, error);
}

extern "C" void aulo_reader_close(aulo_reader *reader) {
  if (!reader) return;
  aulo_frame_finish(&reader->frame);
  aulo_stream_finish(&reader->stream);
  reader->index.clear();
  reader->~aulo_reader();
  std::free(reader);
}

extern "C" long aulo_reader_read(aulo_reader *r, void *pcm, unsigned long samples, int format) {
  if (!r || (!pcm && samples) || pcm_sample_bytes(format) == 0) {
    if (r) r->error = AULO_ERROR_ARGUMENT;
    return -1;
  }
  auto *out = static_cast<unsigned char *>(pcm);
  unsigned long written = 0;
  uint32_t rate = 0;
  uint16_t channels = 0;
  while (written < samples) {
    if (r->pcm_first == r->pcm_last && !play_next(*r)) break;
    const aulo_pcm &frame = r->synth.pcm;
    // A call never mixes two formats.
    if (written && (frame.samplerate != rate || frame.channels != channels)) break;
    rate = frame.samplerate;
    channels = frame.channels;
    const unsigned long left = samples - written;
    const unsigned n = r->pcm_last - r->pcm_first < left ? r->pcm_last - r->pcm_first
                                                         : static_cast<unsigned>(left);
    pcm_convert(kernels(), frame, r->pcm_first, n, format, out);
    out += pcm_sample_bytes(format) * frame.channels * n;
    r->pcm_first += n;
    r->position += n;
    written += n;
  }
  if (written == 0 && r->broken) return -1;
  return static_cast<long>(written);
}

extern "C" int64_t aulo_reader_tell(const aulo_reader *reader) {
  return reader ? reader->position + reader->discard : -1;
}

extern "C" int aulo_reader_error(const aulo_reader *reader) {
  return reader ? reader->error : AULO_ERROR_ARGUMENT;
}

extern "C" int aulo_reader_notice_get(aulo_reader *reader, aulo_reader_notice *notice) {
  return reader && notice && reader->notices.take(*notice) ? 1 : 0;
}

extern "C" const char *aulo_reader_tag(aulo_reader *reader, const char *key) {
  return reader && key ? reader->tags.get(key) : nullptr;
}

extern "C" int aulo_reader_picture(aulo_reader *reader, int *type, const char **mime,
                                   const unsigned char **data, size_t *size) {
  int t;
  const char *m;
  const unsigned char *d;
  size_t n;
  if (!reader || !reader->tags.picture(t, m, d, n)) return -1;
  if (type) *type = t;
  if (mime) *mime = m;
  if (data) *data = d;
  if (size) *size = n;
  return 0;
}

// ---- The index --------------------------------------------------------------------------------

void Index::clear() {
  std::free(entries);
  std::free(runs);
  entries = nullptr;
  runs = nullptr;
  count = room = run_count = run_room = 0;
  ok = false;
}

namespace {

template <typename T>
bool grow(T *&items, int64_t count, int64_t &room) {
  if (count < room) return true;
  const int64_t more = room ? 2 * room : 1024;
  if (static_cast<uint64_t>(more) > SIZE_MAX / sizeof(T)) return false;
  auto *grown = static_cast<T *>(std::realloc(items, static_cast<size_t>(more) * sizeof(T)));
  if (!grown) return false;
  items = grown;
  room = more;
  return true;
}

uint32_t be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The run that frame i belongs to.
const Index::Run &run_of(const Index &index, int64_t i) {
  int64_t low = 0, high = index.run_count - 1;
  while (low < high) {
    const int64_t mid = (low + high + 1) / 2;
    if (index.runs[mid].first <= i)
      low = mid;
    else
      high = mid - 1;
  }
  return index.runs[low];
}

}  // namespace

bool Index::add(const FrameAt &frame, unsigned samples) {
  if (!grow(entries, count, room)) return false;
  const bool same = run_count > 0 && runs[run_count - 1].samples == samples;
  if (!same) {
    const Run run{count, position(count), samples};
    if (!grow(runs, run_count, run_room)) return false;
    runs[run_count++] = run;
  }
  entries[count++] = {static_cast<int64_t>(frame.offset), be32(frame.data),
                      static_cast<uint32_t>(frame.length)};
  return true;
}

int64_t Index::position(int64_t frame) const {
  if (run_count == 0) return 0;
  const Run &run = run_of(*this, frame);
  return run.position + (frame - run.first) * run.samples;
}

namespace {

// What the scan learns of a frame besides its place.
void note_facts(Index &index, const aulo_header &h) {
  if (index.count == 0) {
    index.first = h;
    return;
  }
  const aulo_header &first = index.first;
  if (h.layer != first.layer) index.flags |= AULO_READER_VARIES_LAYER;
  if (h.mode != first.mode) index.flags |= AULO_READER_VARIES_MODE;
  if (h.samplerate != first.samplerate) index.flags |= AULO_READER_VARIES_RATE;
  if (h.bitrate != first.bitrate) index.flags |= AULO_READER_VBR;
}

// Walks the whole input as decoding does, counting the frames it would decode.
bool scan(aulo_reader &r, Source &in) {
  Index &index = r.index;
  Walk w;
  w.in = &in;
  w.tells = false;
  const bool tells = r.walk.tells, broken = r.broken;
  const int error = r.error;
  r.walk.tells = false;  // notices are the reader's walk's
  r.error = AULO_ERROR_NONE;
  if (!in.seek(0)) return false;
  bool started = false;
  FrameAt f;
  while (next_frame(r, w, f)) {
    InfoFrame info;
    const bool is_info = !started && find_info_frame(f.header, f.data, f.data + f.length, info);
    started = true;
    if (!is_info) {
      const unsigned samples = frame_samples(f.header);
      note_facts(index, f.header);
      if (!index.add(f, samples >> rate_shift(r))) {
        r.error = AULO_ERROR_NO_MEMORY;
        break;
      }
      index.bytes += f.length;
    }
    in.consume(f.length);
  }
  r.walk.tells = tells;
  r.broken = broken;  // the scan's failure fails the length and seeks, not the reading
  if (w.truncated) index.flags |= AULO_READER_TRUNCATED;
  index.lost_sync = w.lost_sync;
  if (!w.at_end || r.error != AULO_ERROR_NONE) return false;
  r.error = error;
  return true;
}

}  // namespace

namespace {

bool build_index(aulo_reader &r) {
  if (r.index.ok) return true;
  if (!r.source.seekable()) return false;
  r.index.clear();
  bool ok;
  if (r.memory) {
    // A second view of the memory leaves the reader's window as it is.
    Source view;
    view.open_memory(r.memory, r.memory_size);
    view.set_end(r.source.end());
    ok = view.ready() && scan(r, view);
  } else {
    const uint64_t back = r.source.offset();
    ok = scan(r, r.source);
    if (!r.source.seek(back)) {
      r.error = AULO_ERROR_IO;
      ok = false;
    }
  }
  r.index.ok = ok;
  if (!ok) r.index.clear();
  return ok;
}

// Samples played before audio frame i: the decoded ones within the gapless trim, and after its
// frames every one.
int64_t played_before(const aulo_reader &r, int64_t i) {
  const int64_t position = r.index.position(i);
  const Trim &trim = r.trim;
  if (!trim.active) return position;
  const auto begin = static_cast<int64_t>(trim.begin), end = static_cast<int64_t>(trim.end);
  const auto frames = static_cast<int64_t>(trim.frames);
  if (i <= frames) {
    const int64_t within = position < end ? position : end;
    return within > begin ? within - begin : 0;
  }
  return played_before(r, frames) + position - r.index.position(frames);
}

// The frame that holds played sample n: the first whose end lies beyond it.
int64_t frame_of_sample(const aulo_reader &r, int64_t n) {
  int64_t low = 0, high = r.index.count;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (played_before(r, mid + 1) > n)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// The header of an indexed frame, decoded from its four bytes: a copy of them at the frame's
// length behind it lets a free-format rate be learned again.
bool index_header(const Index::Entry &e, aulo_header &header) {
  const size_t size = size_t{e.length} + 4 + AULO_BUFFER_GUARD;
  auto *bytes = static_cast<unsigned char *>(std::calloc(size, 1));
  if (!bytes) return false;
  for (unsigned i = 0; i < 4; ++i)
    bytes[i] = bytes[e.length + i] = static_cast<unsigned char>(e.word >> (24 - 8 * i));
  aulo_stream stream;
  aulo_stream_init(&stream);
  aulo_stream_buffer(&stream, bytes, size);
  aulo_header_init(&header);
  const int result = aulo_header_decode(&header, &stream);
  aulo_stream_finish(&stream);
  std::free(bytes);
  header.flags &= ~AULO_FLAG_INCOMPLETE;
  return result == 0;
}

// Layer III: the byte where frame j's main data begins, counted back from its own main data, is
// main_data_begin; the earliest frame that holds it.
int64_t reservoir_start(aulo_reader &r, int64_t j, const aulo_header &h) {
  const Index::Entry &e = r.index.entries[j];
  const unsigned head = 4 + (h.flags & AULO_FLAG_PROTECTION ? 2 : 0);
  unsigned char room[2];
  const unsigned char *p = r.source.bytes_at(static_cast<uint64_t>(e.offset) + head, 2, room);
  if (!p) return 0;  // unreadable: from the first frame
  const bool lsf = h.flags & AULO_FLAG_LSF;
  int64_t need = lsf ? p[0] : (p[0] << 1 | p[1] >> 7);
  int64_t i = j;
  while (need > 0 && i > 0) {
    aulo_header before;
    if (!index_header(r.index.entries[--i], before) || before.layer != AULO_LAYER_III) break;
    const unsigned head_before = 4 + (before.flags & AULO_FLAG_PROTECTION ? 2 : 0);
    need -= r.index.entries[i].length - head_before - III_sideinfo_length(before);
  }
  return i;
}

// Where decoding restarts for frame k: the filterbank history takes 16 slots of the frames
// before it (Layer I two frames, Layer II one); Layer III also needs the exact spectrum of the
// frames whose overlap that history holds (one frame, two for the lower sampling frequencies,
// whose frames are one granule), and the frames their main data reaches into.
int64_t preroll_start(aulo_reader &r, int64_t k) {
  aulo_header h;
  if (!index_header(r.index.entries[k], h)) return 0;
  if (h.layer == AULO_LAYER_I) return k > 2 ? k - 2 : 0;
  if (h.layer == AULO_LAYER_II) return k > 1 ? k - 1 : 0;
  const int64_t exact = k - (h.flags & AULO_FLAG_LSF ? 2 : 1);
  int64_t start = k;
  for (int64_t j = exact > 0 ? exact : 0; j <= k; ++j) {
    aulo_header hj;
    if (!index_header(r.index.entries[j], hj) || hj.layer != AULO_LAYER_III) continue;
    const int64_t reach = reservoir_start(r, j, hj);
    if (reach < start) start = reach;
  }
  return start;
}

// The stream as a linear decode has it at frame p, but for the reservoir and the filterbank,
// which the pre-roll fills: in sync, past its first frame, with the free-format rate it learned
// (learned again from a frame in the middle, a false sync word in the body could mislead it).
void restart_at(aulo_reader &r, int64_t p) {
  reset_records(r);
  aulo_header h;
  index_header(r.index.entries[p], h);
  if (h.flags & AULO_FLAG_FREE_FORMAT) {
    r.stream.free_rate = h.bitrate;
    r.stream.free_layer = static_cast<int>(h.layer);
    r.stream.free_samplerate = h.samplerate;
  }
  r.stream.frame_seen = p > 0 ? 1 : 0;
  r.walk.scanner.resume_after(h);
  r.walk.in_junk = false;
  r.walk.any_frame = true;
  r.started = true;
  r.frames = p;
  r.decoded = r.index.position(p);
  r.position = played_before(r, p);
}

// Without an index: forward, by decoding and dropping.
int seek_forward(aulo_reader &r, int64_t sample) {
  const int64_t at = r.position + r.discard;
  if (sample < at) {
    r.error = AULO_ERROR_SEEK_BACKWARD;
    return -1;
  }
  const unsigned left = r.pcm_last - r.pcm_first;
  const int64_t now = sample - at < left ? sample - at : left;
  r.pcm_first += static_cast<unsigned>(now);
  r.position += now;
  r.discard = sample - at - now;
  while (r.discard > 0 && play_next(r)) {
  }
  if (r.discard > 0) {  // the end came first
    r.discard = 0;
    return r.broken ? -1 : 0;
  }
  return 0;
}

}  // namespace

extern "C" int aulo_reader_seek(aulo_reader *r, int64_t sample) {
  if (!r || sample < 0) {
    if (r) r->error = AULO_ERROR_ARGUMENT;
    return -1;
  }
  if (!r->source.seekable()) return seek_forward(*r, sample);
  if (!build_index(*r)) return -1;
  const int64_t count = r->index.count;
  const int64_t k = frame_of_sample(*r, sample);
  if (k >= count) {  // at or past the end
    if (count > 0) restart_at(*r, count - 1);
    r->source.seek(r->source.end() < static_cast<uint64_t>(r->source.size())
                       ? r->source.end()
                       : static_cast<uint64_t>(r->source.size()));
    r->position = count > 0 ? played_before(*r, count) : 0;
    r->discard = 0;
    return 0;
  }
  const int64_t p = preroll_start(*r, k);
  restart_at(*r, p);
  r->preroll_end = k;
  if (!r->source.seek(static_cast<uint64_t>(r->index.entries[p].offset))) {
    r->error = AULO_ERROR_IO;
    return -1;
  }
  r->discard = sample - r->position;
  return 0;
}

extern "C" int64_t aulo_reader_length(aulo_reader *r) {
  if (!r || !build_index(*r)) return -1;
  return played_before(*r, r->index.count);
}

extern "C" int aulo_reader_frame(aulo_reader *r, int64_t index, aulo_header *header,
                                 int64_t *offset) {
  if (!r || !header || !build_index(*r) || index < 0 || index >= r->index.count) return -1;
  if (!index_header(r->index.entries[index], *header)) return -1;
  if (offset) *offset = r->index.entries[index].offset;
  return 0;
}

extern "C" int aulo_reader_info(aulo_reader *r, struct aulo_reader_info *info) {
  if (!r || !info) return -1;
  // The format of the samples the next read gives: their frame is decoded ahead.
  if (r->pcm_first == r->pcm_last && !r->walk.at_end && !r->broken) play_next(*r);
  std::memset(info, 0, sizeof *info);
  const aulo_header &h = r->current;
  info->version = h.flags & AULO_FLAG_MPEG_2_5 ? 25 : h.flags & AULO_FLAG_LSF ? 2 : 1;
  info->layer = h.layer;
  info->mode = h.mode;
  const unsigned shift = rate_shift(*r);
  info->samplerate = h.samplerate >> shift;
  info->channels = channel_count(h);
  info->samples_per_frame = frame_samples(h) >> shift;
  info->bitrate = static_cast<uint32_t>(h.bitrate);
  info->header_flags = r->first.flags & ~AULO_FLAG_INCOMPLETE;
  std::memcpy(info->info_kind, r->info.kind, sizeof info->info_kind);
  info->info_frames = r->info.frames;
  info->info_bytes = r->info.bytes;
  std::memcpy(info->encoder, r->info.encoder, sizeof info->encoder);
  info->delay = r->info.delay;
  info->padding = r->info.padding;
  info->frames = info->lost_sync = -1;
  if (std::strcmp(r->info.kind, "Xing") == 0) info->flags |= AULO_READER_VBR;
  const Index &index = r->index;
  if (index.ok) {
    info->flags |= index.flags;
    info->frames = index.count;
    info->lost_sync = index.lost_sync;
    const int64_t samples = index.position(index.count) << shift;
    if (samples > 0)
      info->bitrate = static_cast<uint32_t>(
          index.bytes * 8 * (h.samplerate) / static_cast<uint64_t>(samples));
  }
  return 0;
}
