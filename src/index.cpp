// The index: the frames of the input found by a scan, and over them the seek planning, the
// length, a frame's header and the info.
#include "index.h"

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "reader.h"

using namespace aulo;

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
  if (r.error == AULO_ERROR_NEED_INPUT) {  // the rest is dropped as the bytes come
    r.error = AULO_ERROR_NONE;
    return 0;
  }
  if (r.discard > 0) {  // the end came first
    r.discard = 0;
    if (r.broken) r.error = r.stop;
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
  r->error = AULO_ERROR_NONE;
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
