// The index: the frames of the input found by a scan, and over them the seek planning, the
// length, a frame's header and the info.
#include "index.h"

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "reader.h"
#include "scan.h"

using namespace aulo;

// ---- A frame's facts --------------------------------------------------------------------------

bool aulo::starts_afresh(const aulo_header &before, const aulo_header &next) {
  constexpr int version = AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5;
  return before.layer != next.layer || (before.flags & version) != (next.flags & version) ||
         before.samplerate != next.samplerate || channel_count(before) != channel_count(next);
}

IndexedFrame aulo::indexed_frame(const unsigned char *data, const aulo_header &header,
                                 uint32_t length, uint64_t offset, unsigned shift, bool fresh) {
  IndexedFrame f{};
  f.offset = static_cast<int64_t>(offset);
  f.length = length;
  f.word = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  f.samples = static_cast<uint16_t>(frame_samples(header) >> shift);
  f.layer = static_cast<uint8_t>(header.layer);
  f.version = header.flags & AULO_FLAG_MPEG_2_5 ? 2 : header.flags & AULO_FLAG_LSF ? 1 : 0;
  f.protection = header.flags & AULO_FLAG_PROTECTION ? 1 : 0;
  f.fresh = fresh ? 1 : 0;
  if (header.layer == AULO_LAYER_III) {
    f.side_info = static_cast<uint8_t>(III_sideinfo_length(header));
    const unsigned at = 4 + 2 * f.protection;
    if (length >= at + 2) {
      const unsigned char *p = data + at;
      f.main_data_begin = static_cast<uint16_t>(f.version ? p[0] : (p[0] << 1 | p[1] >> 7));
    }
  }
  return f;
}

// ---- The table --------------------------------------------------------------------------------

void Index::clear() {
  std::free(frames);
  std::free(runs);
  frames = nullptr;
  runs = nullptr;
  count = room = run_count = run_room = 0;
  flags = 0;
  lost_sync = 0;
  bytes = end = end_tags = 0;
  end_met = audio_end = UINT64_MAX;
  end_tags_name = nullptr;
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

// What the scan learns of the whole input from a frame's header.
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

}  // namespace

bool Index::add(const IndexedFrame &frame, const aulo_header &header) {
  if (!grow(frames, count, room)) return false;
  if (run_count == 0 || runs[run_count - 1].samples != frame.samples) {
    const Run run{count, position(count), frame.samples};
    if (!grow(runs, run_count, run_room)) return false;
    runs[run_count++] = run;
  }
  note_facts(*this, header);
  bytes += frame.length;
  frames[count++] = frame;
  return true;
}

int64_t Index::position(int64_t frame) const {
  if (run_count == 0) return 0;
  const Run &run = run_of(*this, frame);
  return run.position + (frame - run.first) * run.samples;
}

// ---- The scan ---------------------------------------------------------------------------------

int aulo::scan(Source &in, unsigned shift, Index &index) {
  if (!in.seek(0)) return AULO_ERROR_IO;
  Scanner scanner;
  bool any_frame = false, in_junk = false, end_cut = false;
  aulo_header before{};
  for (;;) {
    if (in.failed()) return AULO_ERROR_IO;
    // An input of unknown size ends before the tags that end it, as the reader's walk has it.
    if (in.at_end() && in.end() == UINT64_MAX && !end_cut) {
      end_cut = true;
      const char *name;
      const uint64_t tags = trailing_tags(in.data(), in.available(), &name);
      if (tags < in.available()) {
        in.set_end(in.offset() + in.available() - tags);
        in.cut_end(static_cast<size_t>(tags));
      }
      index.end_met = in.offset();
      index.audio_end = in.offset() + in.available();
      if (tags && tags < in.available()) {
        index.end_tags = tags;
        index.end_tags_name = name;
      }
    }
    const size_t judged = in.judged();
    const Item item = scanner.next(in.data(), judged, in.at_end());
    if (item.kind != Found::junk && item.kind != Found::more) in_junk = false;
    switch (item.kind) {
      case Found::more:
        if (!in.full()) {
          in.refill();
          continue;
        }
        [[fallthrough]];
      case Found::junk:
        if (any_frame && !in_junk) ++index.lost_sync;
        in_junk = true;
        in.consume(item.length ? item.length : 1);
        continue;
      case Found::end:
        index.end = in.offset();
        return AULO_ERROR_NONE;
      case Found::container: return item.error;
      case Found::tag: in.consume(item.length); continue;
      case Found::truncated:
        index.flags |= AULO_READER_TRUNCATED;
        in.consume(item.length);
        continue;
      case Found::frame:
        if (!in.at_end() && waits_behind(in.data(), item.length, judged, item.header) &&
            !in.full()) {
          in.refill();
          continue;
        }
        break;
    }
    const auto length = static_cast<uint32_t>(item.length);
    InfoFrame info;
    const bool is_info = !any_frame && find_info_frame(item.header, in.data(),
                                                       in.data() + length, info);
    const bool fresh = !any_frame || starts_afresh(before, item.header);
    any_frame = true;
    before = item.header;
    if (!is_info &&
        !index.add(indexed_frame(in.data(), item.header, length, in.offset(), shift, fresh),
                   item.header))
      return AULO_ERROR_NO_MEMORY;
    in.consume(length);
  }
}

// ---- Positions and the pre-roll ---------------------------------------------------------------

int64_t aulo::played_before(const Index &index, const Trim &trim, int64_t i) {
  const int64_t position = index.position(i);
  if (!trim.active) return position;
  const auto begin = static_cast<int64_t>(trim.begin), end = static_cast<int64_t>(trim.end);
  const auto frames = static_cast<int64_t>(trim.frames);
  if (i <= frames) {
    const int64_t within = position < end ? position : end;
    return within > begin ? within - begin : 0;
  }
  return played_before(index, trim, frames) + position - index.position(frames);
}

// The first frame whose end lies beyond played sample n.
int64_t aulo::frame_of_sample(const Index &index, const Trim &trim, int64_t n) {
  int64_t low = 0, high = index.count;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (played_before(index, trim, mid + 1) > n)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

namespace {

// Bytes of a Layer III frame's body that main data may take.
int64_t main_data_bytes(const IndexedFrame &f) {
  const int64_t head = 4 + 2 * f.protection + f.side_info;
  return f.length > head ? f.length - head : 0;
}

// Layer III: the earliest frame that holds frame j's main data, which begins main_data_begin
// bytes back from its own, through the main data of the frames before it; never before the
// start of its stream.
int64_t reservoir_start(const IndexedFrame *frames, int64_t j) {
  int64_t need = frames[j].main_data_begin, i = j;
  while (need > 0 && i > 0 && !frames[i].fresh) need -= main_data_bytes(frames[--i]);
  return i;
}

}  // namespace

// The synthesis history takes 16 slots of the frames before k (Layer I two frames, Layer II
// one); Layer III also needs the exact spectrum of the frames whose overlap that history holds
// (one frame, two for the lower sampling frequencies, whose frames are one granule), and the
// frames their main data reaches into. Frames of one stream share their layer and version.
int64_t aulo::preroll_start(const IndexedFrame *frames, int64_t k) {
  const IndexedFrame &f = frames[k];
  const int64_t back = f.layer == 1 ? 2 : f.layer == 2 || f.version == 0 ? 1 : 2;
  int64_t start = k;
  for (int64_t i = 0; i < back && start > 0 && !frames[start].fresh; ++i) --start;
  if (f.layer != 3) return start;
  int64_t reach = start;
  for (int64_t j = start; j <= k; ++j) {
    const int64_t r = reservoir_start(frames, j);
    if (r < reach) reach = r;
  }
  return reach;
}

// ---- Seeks, the length, a frame's header and the info -----------------------------------------

namespace {

// The index is built once, by a scan of its own: a second view of memory, or the reader's
// source, which is then put back where the reader's walk left it.
bool build_index(aulo_reader &r) {
  if (r.index.ok) return true;
  if (!r.source.seekable()) return false;
  r.index.clear();
  int error;
  if (r.memory) {
    Source view;
    view.open_memory(r.memory, r.memory_size);
    error = view.ready() ? scan(view, rate_shift(r), r.index) : AULO_ERROR_NO_MEMORY;
  } else {
    // The end the scan finds is its own: the walk reads the end tags when it gets there.
    const uint64_t back = r.source.offset(), end = r.source.end();
    r.source.set_end(UINT64_MAX);
    error = scan(r.source, rate_shift(r), r.index);
    r.source.set_end(end);
    if (!r.source.seek(back)) error = AULO_ERROR_IO;
  }
  r.index.ok = error == AULO_ERROR_NONE;
  if (!r.index.ok) {
    r.error = error;
    r.index.clear();
  }
  return r.index.ok;
}

aulo_header header_at(const aulo_reader &r, int64_t i) {
  const IndexedFrame &f = r.index.frames[i];
  aulo_header h;
  header_of_frame(f.word, f.length, h);  // the scan took these bytes as a header
  return h;
}

// The reader as a linear decode has it at frame p, but for the reservoir, the overlap and the
// synthesis history, which the pre-roll fills.
void restart_at(aulo_reader &r, int64_t p) {
  const aulo_header h = header_at(r, p);
  start_stages(r, p > 0);
  r.walk.scanner.resume_after(h);
  r.walk.in_junk = false;
  r.walk.any_frame = true;
  r.walk.at_end = false;
  r.started = true;
  r.current = h;
  r.frames = p;
  r.decoded = r.index.position(p);
  r.position = played_before(r.index, r.trim, p);
}

// Past where the first pass met the end of the input, the walk knows it from the start, as
// that pass did: the window holds the rest, the end tags cut and still to be told. False when
// a host's read fails.
bool meet_end(aulo_reader &r) {
  Source &in = r.source;
  in.set_end(r.index.audio_end);
  if (!in.seek(in.offset())) return false;  // the window, placed again, ends there
  while (!in.at_end() && !in.failed() && !in.full()) in.refill();
  if (in.failed()) {
    in.clear_failure();
    return false;
  }
  r.end_tags = r.index.end_tags;
  r.end_tags_name = r.index.end_tags_name;
  return true;
}

// Without an index: forward, by decoding and dropping. What the bytes so far (a fed input) or a
// failed read leave to drop is dropped by the next reads: tell() gives the target at once.
int seek_forward(aulo_reader &r, int64_t sample) {
  const int64_t at = r.position + r.discard;
  if (sample < at) {
    r.error = AULO_ERROR_SEEK_BACKWARD;
    return -1;
  }
  r.discard += sample - at;
  const unsigned left = r.pcm_last - r.pcm_first;
  const int64_t now = r.discard < left ? r.discard : left;
  r.pcm_first += static_cast<unsigned>(now);
  r.position += now;
  r.discard -= now;
  while (r.discard > 0 && play_next(r)) {
  }
  if (r.error == AULO_ERROR_NEED_INPUT) {
    r.error = AULO_ERROR_NONE;
    return 0;
  }
  if (r.broken) r.error = r.stop;
  return r.error == AULO_ERROR_NONE ? 0 : -1;  // at the end, play_next dropped the rest
}

}  // namespace

extern "C" int aulo_reader_seek(aulo_reader *r, int64_t sample) {
  if (!r || sample < 0) {
    if (r) r->error = AULO_ERROR_ARGUMENT;
    return -1;
  }
  r->error = AULO_ERROR_NONE;
  if (!r->source.seekable()) return seek_forward(*r, sample);
  if (!build_index(*r)) return -1;
  const Index &index = r->index;
  const int64_t k = frame_of_sample(index, r->trim, sample);
  // At or past the end the reader is left where the scan met the end; else at the pre-roll.
  const int64_t p = k < index.count ? preroll_start(index.frames, k) : index.count - 1;
  const uint64_t at = k < index.count ? static_cast<uint64_t>(index.frames[p].offset) : index.end;
  // A failed host seek leaves the reader where it was: its window goes back (read again). The
  // walk meets the end again as the first pass did, at the decision that needs it.
  const uint64_t back = r->source.offset(), end = r->source.end();
  r->source.set_end(UINT64_MAX);
  if (!r->source.seek(at) || (at >= index.end_met && !meet_end(*r))) {
    r->source.set_end(end);
    r->source.seek(back);
    r->error = AULO_ERROR_IO;
    return -1;
  }
  if (p >= 0) restart_at(*r, p);
  r->preroll_end = k;
  if (k < index.count) {
    r->discard = sample - r->position;
  } else {
    r->position = played_before(index, r->trim, index.count);
    r->discard = 0;
  }
  return 0;
}

extern "C" int64_t aulo_reader_length(aulo_reader *r) {
  if (!r) return -1;
  if (!r->source.seekable()) {  // unknown, which is no failure
    r->error = AULO_ERROR_NONE;
    return -1;
  }
  if (!build_index(*r)) return -1;
  r->error = AULO_ERROR_NONE;
  return played_before(r->index, r->trim, r->index.count);
}

extern "C" int aulo_reader_frame(aulo_reader *r, int64_t index, aulo_header *header,
                                 int64_t *offset) {
  if (!r) return -1;
  r->error = AULO_ERROR_NONE;
  if (!header || index < 0) r->error = AULO_ERROR_ARGUMENT;
  if (!header || index < 0 || !build_index(*r) || index >= r->index.count) return -1;
  *header = header_at(*r, index);
  if (offset) *offset = r->index.frames[index].offset;
  return 0;
}

extern "C" int aulo_reader_info(aulo_reader *r, struct aulo_reader_info *info) {
  if (!r || !info) return -1;
  // The format of the samples the next read gives: their frame is decoded ahead.
  if (r->pcm_first == r->pcm_last && !r->walk.at_end && !r->broken && !play_next(*r) &&
      r->error == AULO_ERROR_IO)
    return -1;  // the format of the next samples is not known
  if (!r->started) {  // a fed reader before its first frame: NEED_INPUT, or what stopped it
    if (r->broken) r->error = r->stop;
    return -1;
  }
  r->error = AULO_ERROR_NONE;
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
