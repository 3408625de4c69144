// The reader: frames from the input by the stream policy, decoded with the timeline kept across
// damage, trimmed gapless and converted (src/index.cpp finds frames again for exact seeks).
#include "reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "pcm.h"

using namespace aulo;

namespace {

// ---- Notices ----------------------------------------------------------------------------------

void notice(aulo_reader &r, aulo_notice_kind kind, int code, uint64_t offset, uint64_t length,
            const char *name = nullptr, int replayed = 0) {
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

// Reading cannot go on: every later read fails with `code`.
bool halt(aulo_reader &r, int code) {
  r.error = r.stop = code;
  r.broken = true;
  return false;
}

// A fed reader has decided all that the bytes so far decide.
bool need_input(aulo_reader &r) {
  r.error = AULO_ERROR_NEED_INPUT;
  return false;
}

// ---- The walk ---------------------------------------------------------------------------------

// The bytes of a tag whose text is read whole when the source can give them (an ID3v2 tag of
// at most 16 MiB), or 0.
size_t whole_text(const Item &item) {
  const bool id3v2 = std::strcmp(item.name, "ID3v2") == 0;
  return id3v2 && item.length < (16u << 20) ? static_cast<size_t>(item.length) : 0;
}

// A tag's text, read whole when the source can give it, else what is at hand.
void read_tag(aulo_reader &r, Source &in, const Item &item) {
  if (std::strcmp(item.name, "ID3v2") == 0) {
    const size_t whole = whole_text(item);
    if (whole > in.at_hand() && in.seekable()) {
      auto *room = static_cast<unsigned char *>(std::malloc(whole));
      const unsigned char *bytes = room ? in.bytes_at(in.offset(), whole, room) : nullptr;
      if (bytes) read_id3v2(bytes, whole, r.tags);
      std::free(room);
      if (bytes) return;
    }
    if (!in.seekable()) in.gather(whole);
    const size_t hand = in.at_hand();
    read_id3v2(in.data(), item.length < hand ? static_cast<size_t>(item.length) : hand, r.tags);
  } else if (std::strcmp(item.name, "ID3v1") == 0 && in.available() >= 128) {
    read_id3v1(in.data(), r.tags);
  }
}

void skip_tag(aulo_reader &r, Walk &w, const Item &item) {
  notice(r, AULO_NOTICE_TAG, AULO_ERROR_NONE, w.in->offset(), item.length, item.name);
  // Only the tags before the first frame and those that end the input enter the store: what a
  // host reads of them does not hang on how far the input was read or where it was seeked.
  if (!w.any_frame) read_tag(r, *w.in, item);
  w.in->consume(item.length);
}

// Bytes before the first frame are told once, if a frame follows; between frames they are a
// lost synchronization (a run read in several windows counts once).
void skip_junk(aulo_reader &r, Walk &w, uint64_t length) {
  if (!w.any_frame) {
    w.leading_junk += length;
  } else if (!w.in_junk) {
    ++w.lost_sync;
    notice(r, AULO_NOTICE_JUNK, AULO_ERROR_LOST_SYNC, w.in->offset(), length);
  }
  w.in->consume(length);
  w.in_junk = true;
}

void tell_end_tags(aulo_reader &r, Walk &w) {
  if (!r.end_tags) return;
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

// The next frame; false at the end of the input, on a failure (r.error), or when a fed input
// must give more to decide (AULO_ERROR_NEED_INPUT).
bool next_frame(aulo_reader &r, Walk &w, FrameAt &frame) {
  Source &in = *w.in;
  for (;;) {
    if (in.failed()) {  // reported once; the next call reads again from where this one was
      in.clear_failure();
      r.error = AULO_ERROR_IO;
      return false;
    }
    cut_end_tags(r, in);
    const size_t judged = in.judged();
    const Item item = w.scanner.next(in.data(), judged, in.at_end());
    if (item.kind != Found::junk && item.kind != Found::more) w.in_junk = false;
    switch (item.kind) {
      case Found::more:
        if (!in.full()) {
          if (in.starved()) return need_input(r);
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
      case Found::container: return halt(r, item.error);
      case Found::tag:
        if (in.awaits(whole_text(item))) return need_input(r);
        // A tag may end the input: it is judged once a byte after it, or the end, is known.
        if (!in.at_end() && in.at_hand() <= item.length && !in.full()) {
          if (in.starved()) return need_input(r);
          in.refill();
          continue;
        }
        skip_tag(r, w, item);
        continue;
      case Found::junk: skip_junk(r, w, item.length); continue;
      case Found::truncated:
        w.truncated = true;
        notice(r, AULO_NOTICE_TRUNCATED, AULO_ERROR_NONE, in.offset(), item.length);
        in.consume(item.length);
        continue;
      case Found::frame:
        frame = {in.data(), static_cast<size_t>(item.length),
                 judged + (in.at_end() ? AULO_BUFFER_GUARD : 0), in.offset(), item.header,
                 in.at_end()};
        if (!w.any_frame && w.leading_junk > 0)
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
  if (!f.last && waits_behind(f.data, f.length, f.at_hand, f.header) && !r.source.full())
    return Decoded::more;
  aulo_stream_buffer(&r.stream, f.data, f.at_hand);
  if (f.last) aulo_stream_end(&r.stream);
  // The free-format rate the walk took the frame with: learned again by the stage, it would
  // hang on how many bytes after the frame are at hand, which differ by input kind and cut.
  if (f.header.flags & AULO_FLAG_FREE_FORMAT) {
    r.stream.free_rate = f.header.bitrate;
    r.stream.free_layer = static_cast<int>(f.header.layer);
    r.stream.free_samplerate = f.header.samplerate;
  }
  if (aulo_header_decode(&r.frame.header, &r.stream) == -1 ||
      aulo_frame_decode(&r.frame, &r.stream) == -1) {
    const aulo_error code = r.stream.error;
    if (code == AULO_ERROR_BUFFER_SHORT && !f.last && !r.source.full()) return Decoded::more;
    // A frame the scanner took but the stage finds short (a free-format rate it could not
    // learn again at the end) is damage too, not the end of reading.
    if (!AULO_RECOVERABLE(code) && code != AULO_ERROR_BUFFER_SHORT) {
      halt(r, code);
      return Decoded::failed;
    }
    conceal(r, f);
  } else {
    r.last_crc_failed = false;
  }
  aulo_synth_frame(&r.synth, &r.frame);
  return Decoded::ok;
}

}  // namespace

unsigned aulo::rate_shift(const aulo_reader &r) {
  return r.options & AULO_OPTION_HALFSAMPLERATE ? 1 : 0;
}

namespace {

// The first frame sets the gapless trim; true when it is an information frame, not played.
bool start_playback(aulo_reader &r, const FrameAt &f) {
  r.started = true;
  r.first = r.current = f.header;
  const bool is_info = find_info_frame(f.header, f.data, f.data + f.length, r.info);
  if (!(r.options & AULO_OPTION_NO_GAPLESS))
    r.trim = trim_of(r.info, frame_samples(f.header), rate_shift(r) != 0);
  r.tags.add_missing(r.end_values);  // the tags before the first frame give keys first
  r.end_values.clear();
  return is_info;
}

}  // namespace

// The next frame with samples to give, decoded, its part to give in pcm_first .. pcm_last.
bool aulo::play_next(aulo_reader &r) {
  if (r.broken && !r.started) return false;  // another kind of file, or no MPEG audio in it
  FrameAt f;
  while (next_frame(r, r.walk, f)) {
    if (!r.started && start_playback(r, f)) {
      r.source.consume(f.length);  // not decoded: its bytes do not enter the reservoir
      continue;
    }
    if (starts_afresh(r.current, f.header)) start_stages(r, true);
    const Decoded decoded = decode_frame(r, f);
    if (decoded == Decoded::failed) return false;
    if (decoded == Decoded::more) {
      if (r.source.starved()) return need_input(r);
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
  if (r.walk.at_end) {
    r.discard = 0;  // a seek forward past the end ends there
    // A fed input that ends before any frame (the others fail at open).
    if (!r.started) halt(r, AULO_ERROR_NOT_MPEG);
  }
  return false;
}

// ---- Opening ----------------------------------------------------------------------------------

namespace {

// The stage records as a new stream finds them. The buffers they own are kept, zeroed as they
// were allocated, so that a seek or a change of format allocates nothing.
void reset_records(aulo_reader &r) {
  unsigned char *reservoir = r.stream.main_data;
  aulo_fixed_t(*overlap)[2][32][18] = r.frame.overlap;
  aulo_stream_init(&r.stream);
  aulo_frame_init(&r.frame);
  if (reservoir) std::memset(reservoir, 0, AULO_BUFFER_MDLEN);
  r.stream.main_data = reservoir;
  r.frame.overlap = overlap;
  aulo_frame_mute(&r.frame);
  aulo_synth_init(&r.synth);
  r.stream.options = r.options & (AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
  r.last_crc_failed = false;
  r.pcm_first = r.pcm_last = 0;
}

}  // namespace

void aulo::start_stages(aulo_reader &r, bool after_frames) {
  reset_records(r);
  r.stream.frame_seen = after_frames ? 1 : 0;
}

namespace {

// The tags that end an input's last `n` bytes at `tail`, read: their total length.
uint64_t take_end_tags(aulo_reader &r, const unsigned char *tail, size_t n) {
  Tags &values = r.started ? r.tags : r.end_values;
  auto read = [](const EndTag &tag, void *into) {
    aulo::read_tag(tag.name, tag.data, tag.length, *static_cast<Tags *>(into));
  };
  return trailing_tags(tail, n, &r.end_tags_name, read, &values);
}

// The tags that end a seekable input are read at open for their values (the walk cuts them from
// the audio when it meets the end, as for every input). False when the host's read failed.
bool read_end_tags(aulo_reader &r) {
  Source &in = r.source;
  if (!in.seekable() || in.size() <= 0) return true;
  const uint64_t size = static_cast<uint64_t>(in.size());
  const size_t n = size < (256u << 10) ? static_cast<size_t>(size) : 256u << 10;
  auto *room = static_cast<unsigned char *>(std::malloc(n));
  bool failed = false;
  const unsigned char *tail = room ? in.bytes_at(size - n, n, room, &failed) : nullptr;
  if (failed) {
    std::free(room);
    return false;
  }
  if (tail) take_end_tags(r, tail, n);
  std::free(room);
  return true;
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
  if (!read_end_tags(*r)) return fail_open(r, AULO_ERROR_IO, error);
  FrameAt f;
  if (!next_frame(*r, r->walk, f))
    return fail_open(r, r->error ? r->error : AULO_ERROR_NOT_MPEG, error);
  if (start_playback(*r, f)) r->source.consume(f.length);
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

extern "C" aulo_reader *aulo_reader_open_feed(int options, int *error) {
  aulo_reader *r = new_reader(options);
  if (!r) return fail_open(nullptr, AULO_ERROR_NO_MEMORY, error);
  r->source.open_feed();
  if (!r->source.ready()) return fail_open(r, AULO_ERROR_NO_MEMORY, error);
  if (error) *error = AULO_ERROR_NONE;
  return r;
}

extern "C" int aulo_reader_feed(aulo_reader *r, const void *data, size_t size) {
  if (!r) return -1;
  Source &in = r->source;
  if (!in.fed() || in.feed_ended() || (!data && size)) {
    r->error = AULO_ERROR_ARGUMENT;
    return -1;
  }
  if (!in.feed(static_cast<const unsigned char *>(data), size)) {
    r->error = AULO_ERROR_NO_MEMORY;
    return -1;
  }
  r->error = AULO_ERROR_NONE;
  return 0;
}

extern "C" int aulo_reader_feed_end(aulo_reader *r) {
  if (!r) return -1;
  if (!r->source.fed()) {
    r->error = AULO_ERROR_ARGUMENT;
    return -1;
  }
  r->source.end_feed();
  r->error = AULO_ERROR_NONE;
  return 0;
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
  r->error = AULO_ERROR_NONE;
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
  if (written == 0 && r->broken) r->error = r->stop;
  if (written == 0 && r->error != AULO_ERROR_NONE) return -1;
  r->error = AULO_ERROR_NONE;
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
