#include "decode.h"

#include <cstdio>
#include <cstring>

#include "infoframe.h"
#include "internal.h"
#include "tags.h"

namespace tool {

namespace {

// ---- Frames from the input ------------------------------------------------------------------

struct FrameAt {
  const unsigned char *data;  // the header's first byte
  size_t length;              // of the frame
  size_t at_hand;             // bytes registered with the library from data on
  uint64_t offset;            // of data in the input
  aulo_header header;
};

// The frames of an input, with the tags, junk and a cut last frame between them taken care of.
class Walk {
 public:
  Walk(Reader &in, Reporter &report, Tags *tags) : in_(in), report_(report), tags_(tags) {}

  // The next frame; false at the end of the input or on a failure (failed()).
  bool next(FrameAt &frame);
  void done(const FrameAt &frame) { in_.consume(frame.length); }

  bool failed() const { return failed_; }
  uint64_t lost_sync() const { return lost_sync_; }
  bool truncated() const { return truncated_; }

 private:
  void skip_junk(const Item &item);
  void skip_tag(const Item &item);

  Reader &in_;
  Reporter &report_;
  Tags *tags_;
  bool failed_ = false, truncated_ = false, any_frame_ = false;
  bool in_junk_ = false;       // the last item was junk
  uint64_t lost_sync_ = 0;     // runs of junk between frames
  uint64_t leading_junk_ = 0;  // bytes before the first frame, told when one is found
  Scanner scanner_;
};

bool Walk::next(FrameAt &frame) {
  for (;;) {
    if (interrupted() || in_.failed()) {
      failed_ = in_.failed();
      return false;
    }
    const Item item = scanner_.next(in_.data(), in_.available(), in_.at_end());
    if (item.kind != Found::junk && item.kind != Found::more) in_junk_ = false;
    switch (item.kind) {
      case Found::more:
        if (!in_.full()) {
          in_.refill();
          continue;
        }
        // A window full of undecided bytes is junk (its first byte at least), so the search
        // moves on.
        skip_junk({Found::junk, item.length ? item.length : 1, {}, nullptr});
        continue;
      case Found::end: return false;
      case Found::container:
        report_.error("'%s' is a %s file, not MPEG audio", in_.name(), item.name);
        failed_ = true;
        return false;
      case Found::tag: skip_tag(item); continue;
      case Found::junk: skip_junk(item); continue;
      case Found::truncated:
        truncated_ = true;
        report_.warning("truncated: last frame incomplete (%zu bytes at byte %llu)", item.length,
                        static_cast<unsigned long long>(in_.offset()));
        in_.consume(item.length);
        continue;
      case Found::frame:
        frame = {in_.data(), item.length, in_.available() + (in_.at_end() ? AULO_BUFFER_GUARD : 0),
                 in_.offset(), item.header};
        if (!any_frame_ && leading_junk_ > 0)
          report_.warning("%llu bytes before the first frame are not MPEG audio; skipped",
                          static_cast<unsigned long long>(leading_junk_));
        any_frame_ = true;
        return true;
    }
  }
}

void Walk::skip_tag(const Item &item) {
  report_.detail("at byte %llu: %s tag of %zu bytes skipped",
                 static_cast<unsigned long long>(in_.offset()), item.name, item.length);
  if (tags_ && std::strcmp(item.name, "ID3v2") == 0)
    read_id3v2(in_.data(), item.length < in_.available() ? item.length : in_.available(), *tags_);
  else if (tags_ && std::strcmp(item.name, "ID3v1") == 0 && in_.available() >= 128)
    read_id3v1(in_.data(), *tags_);
  else if (tags_ && item.length >= 128 && in_.at_end() && item.length == in_.available()) {
    // Tags at the end: an ID3v1 tag is their last 128 bytes.
    const unsigned char *last = in_.data() + item.length - 128;
    if (std::memcmp(last, "TAG", 3) == 0) read_id3v1(last, *tags_);
  }
  in_.consume(item.length);
}

// Bytes before the first frame are told once, if a frame follows; between frames they are
// lost synchronization.
void Walk::skip_junk(const Item &item) {
  const auto offset = static_cast<unsigned long long>(in_.offset());
  if (any_frame_) {
    if (!in_junk_) ++lost_sync_;  // a run read in several windows counts once
    report_.detail("at byte %llu: %zu bytes that are not MPEG audio skipped", offset, item.length);
  } else {
    leading_junk_ += item.length;
  }
  in_.consume(item.length);
  in_junk_ = true;
}

// ---- What is played ---------------------------------------------------------------------------

// The played part of each frame: the gapless trim, then the chosen start and length, counted
// in the trimmed output.
class Playback {
 public:
  Playback(const Options &options, bool info) : options_(options), info_(info) {}

  // At the first audio frame: its information frame (if any) and its format set the limits.
  void start(const InfoFrame &info, const aulo_header &header);
  // Counts a frame of `length` samples and returns the part of it that is played.
  Span take(unsigned length);
  bool finished() const { return played_ >= end_; }
  uint64_t played() const { return played_; }
  bool gapless() const { return trim_.active; }

 private:
  const Options &options_;
  bool info_;
  Trim trim_;
  uint64_t frames_ = 0, decoded_ = 0, played_ = 0;
  uint64_t begin_ = 0, end_ = UINT64_MAX;
};

void Playback::start(const InfoFrame &info, const aulo_header &header) {
  const bool half = options_.half_rate && !info_;
  const unsigned shift = half ? 1 : 0;
  const unsigned samples = frame_samples(header);
  if (options_.gapless) trim_ = trim_of(info, samples, half);
  if (info_) return;

  const auto rate = static_cast<aulo_units>(header.samplerate >> shift);
  const uint64_t frame = samples >> shift;
  begin_ = options_.skip_frames * frame;
  if (options_.start.given)
    begin_ += static_cast<uint64_t>(aulo_timer_count(options_.start.time, rate));
  if (options_.frames != UINT64_MAX) end_ = begin_ + options_.frames * frame;
  if (options_.duration.given) {
    aulo_timer_t stop = options_.start.given ? options_.start.time : aulo_timer_zero;
    aulo_timer_add(&stop, options_.duration.time);
    const uint64_t limit =
        options_.skip_frames * frame + static_cast<uint64_t>(aulo_timer_count(stop, rate));
    if (limit < end_) end_ = limit;
  }
}

Span Playback::take(unsigned length) {
  Span span = played_span(trim_, frames_, decoded_, length);
  ++frames_;
  decoded_ += length;
  // Played samples played_ .. played_ + n - 1, cut to begin_ .. end_ - 1.
  const uint64_t n = span.last - span.first;
  const uint64_t from = played_ < begin_ ? begin_ - played_ : 0;
  const uint64_t to = played_ + n > end_ ? (end_ > played_ ? end_ - played_ : 0) : n;
  played_ += n;
  if (from >= to) return {0, 0};
  return {span.first + static_cast<unsigned>(from), span.first + static_cast<unsigned>(to)};
}

// ---- Stream facts -------------------------------------------------------------------------------

struct Facts {
  unsigned long frames = 0;
  aulo_header first{};
  bool layer_varies = false, mode_varies = false, rate_varies = false, bitrate_varies = false;
  double bitrate_sum = 0;
  void add(const aulo_header &header);
};

void Facts::add(const aulo_header &header) {
  if (frames == 0) {
    first = header;
  } else {
    layer_varies |= header.layer != first.layer;
    mode_varies |= header.mode != first.mode;
    rate_varies |= header.samplerate != first.samplerate;
    bitrate_varies |= header.bitrate != first.bitrate;
  }
  ++frames;
  bitrate_sum += static_cast<double>(header.bitrate);
}

const char *version_name(const aulo_header &header) {
  if (header.flags & AULO_FLAG_MPEG_2_5) return "MPEG 2.5";
  return header.flags & AULO_FLAG_LSF ? "MPEG-2" : "MPEG-1";
}

const char *layer_name(aulo_layer layer) {
  switch (layer) {
    case AULO_LAYER_I: return "I";
    case AULO_LAYER_II: return "II";
    default: return "III";
  }
}

const char *mode_name(aulo_mode mode) {
  switch (mode) {
    case AULO_MODE_SINGLE_CHANNEL: return "single channel";
    case AULO_MODE_DUAL_CHANNEL: return "dual channel";
    case AULO_MODE_JOINT_STEREO: return "joint stereo";
    default: return "stereo";
  }
}

uint64_t milliseconds(uint64_t samples, uint32_t rate) { return rate ? samples * 1000 / rate : 0; }

// ---- Decoding -----------------------------------------------------------------------------------

// A frame that fails still gives its samples, so that the timeline and the gapless end stay
// right: a failed CRC replays the last good frame's subband samples once (the frame record
// still holds them), a second failure in a row and every other error give silence.
class Concealment {
 public:
  Concealment(Reporter &report) : report_(report) {}
  void conceal(Records &r, const FrameAt &f, uint64_t played_ms);
  void passed() { last_crc_failed_ = false; }
  const ErrorTally &tally() const { return tally_; }
  void lost_sync(uint64_t runs) {
    for (uint64_t i = 0; i < runs; ++i) tally_.add(AULO_ERROR_LOST_SYNC);
  }

 private:
  Reporter &report_;
  ErrorTally tally_;
  bool last_crc_failed_ = false;
};

void Concealment::conceal(Records &r, const FrameAt &f, uint64_t played_ms) {
  const aulo_error code = r.stream.error;
  tally_.add(code);
  const bool replay = code == AULO_ERROR_CRC && !last_crc_failed_;
  last_crc_failed_ = code == AULO_ERROR_CRC;
  if (!replay) aulo_frame_mute(&r.frame);
  r.frame.header = f.header;
  r.frame.header.flags &= ~AULO_FLAG_INCOMPLETE;
  char time[32];
  format_time(time, sizeof time, played_ms);
  report_.detail("at byte %llu (%s): %s; %s", static_cast<unsigned long long>(f.offset), time,
                 error_message(code), replay ? "last frame replayed" : "silence");
}

// Decodes the frame in hand into r.synth.pcm; false when the library cannot go on (memory).
bool decode_frame(Records &r, const FrameAt &f, Concealment &concealment, uint64_t played_ms) {
  aulo_stream_buffer(&r.stream, f.data, f.at_hand);
  if (aulo_header_decode(&r.frame.header, &r.stream) == -1 ||
      aulo_frame_decode(&r.frame, &r.stream) == -1) {
    if (!AULO_RECOVERABLE(r.stream.error)) return false;
    concealment.conceal(r, f, played_ms);
  } else {
    concealment.passed();
  }
  aulo_synth_frame(&r.synth, &r.frame);
  return true;
}

// The output's format is that of the first frame; a new sample rate ends the output, a new
// channel count is mapped to the first.
bool output_takes(Output &out, const aulo_pcm &pcm, uint64_t played_ms, bool &warned,
                  Reporter &report) {
  char time[32];
  format_time(time, sizeof time, played_ms);
  if (pcm.samplerate != out.samplerate()) {
    report.error("sample rate changes from %u Hz to %u Hz at %s; the output ends there",
                 static_cast<unsigned>(out.samplerate()), static_cast<unsigned>(pcm.samplerate),
                 time);
    return false;
  }
  if (pcm.channels != out.channels() && !warned) {
    report.warning("channel count changes from %u to %u at %s; mapped to %u", out.channels(),
                   static_cast<unsigned>(pcm.channels), time, out.channels());
    warned = true;
  }
  return true;
}

void print_summary(const Reader &in, const Output &out, const aulo_header &first, uint64_t played,
                   Reporter &report) {
  if (report.quiet()) return;
  report.clear_progress();
  const char *format_names[] = {"s16", "s24", "s32", "f32"};
  char time[32];
  format_time(time, sizeof time, milliseconds(played, out.samplerate()));
  std::fprintf(stderr, "aulo-decode: %s -> %s: %s Layer %s, %u Hz, %u ch, %s, %s %s\n", in.name(),
               out.name(), version_name(first), layer_name(first.layer),
               static_cast<unsigned>(out.samplerate()), out.channels(), time,
               format_names[static_cast<int>(out.format())], out.wav() ? "WAV" : "raw");
}

void warn_errors(const ErrorTally &tally, Reporter &report) {
  if (tally.total() == 0) return;
  char errors[512];
  tally.describe(errors, sizeof errors);
  report.warning("%lu decoding error%s, concealed or skipped (%s)", tally.total(),
                 tally.total() == 1 ? "" : "s", errors);
}

// The first frame of an input sets the limits of playback; true when it is an information
// frame, which is not played.
bool starts_playback(const FrameAt &f, Playback &play, InfoFrame &info) {
  const bool is_info = find_info_frame(f.header, f.data, f.data + f.length, info);
  play.start(info, f.header);
  return is_info;
}

// One input's frames on their way to the output.
struct Playing {
  Records &r;
  Output &out;
  Reporter &report;
  Playback play;
  Concealment concealment;
  bool channels_warned = false;

  // Decodes a frame and writes the part of it that is played; false when the output ends.
  bool play_frame(const FrameAt &f);
};

bool Playing::play_frame(const FrameAt &f) {
  const uint64_t played_ms =
      milliseconds(play.played(), out.is_open() ? out.samplerate() : f.header.samplerate);
  if (!decode_frame(r, f, concealment, played_ms)) {
    report.error("out of memory");
    return false;
  }
  const aulo_pcm &pcm = r.synth.pcm;
  if (!out.is_open() && !out.open(pcm.channels, pcm.samplerate, report)) return false;
  if (!output_takes(out, pcm, played_ms, channels_warned, report)) return false;
  const Span span = play.take(pcm.length);
  return span.last == span.first || out.write(pcm, span.first, span.last);
}

}  // namespace

Outcome decode_stream(Reader &in, Output &out, const Options &options, Reporter &report,
                      Records &r) {
  aulo_stream_init(&r.stream);
  aulo_frame_init(&r.frame);
  aulo_synth_init(&r.synth);
  r.stream.options = (options.half_rate ? AULO_OPTION_HALFSAMPLERATE : 0) |
                     (options.ignore_crc ? AULO_OPTION_IGNORECRC : 0);

  Walk walk(in, report, nullptr);
  Playing p{r, out, report, Playback(options, false), Concealment(report)};
  bool ok = true, first = true;
  aulo_header format{};
  FrameAt f;
  while (ok && !p.play.finished() && walk.next(f)) {
    if (first) {
      first = false;
      format = f.header;
      InfoFrame info;
      if (starts_playback(f, p.play, info)) {
        walk.done(f);  // not decoded, so its bytes do not enter the bit reservoir either
        continue;
      }
    }
    ok = p.play_frame(f);
    walk.done(f);
    report.progress(milliseconds(p.play.played(), out.samplerate()), in.bytes_read(), in.size());
  }
  aulo_frame_finish(&r.frame);
  aulo_stream_finish(&r.stream);

  if (interrupted()) return Outcome::interrupted;
  if (walk.failed()) ok = false;
  if (ok && first) {
    report.error("no MPEG audio found in '%s'", in.name());
    return Outcome::failed;
  }
  // Nothing to play (a start beyond the end, no frames asked for): an empty output.
  if (ok && !out.is_open())
    ok = out.open(aulo::channel_count(format), format.samplerate >> (options.half_rate ? 1 : 0),
                  report);
  p.concealment.lost_sync(walk.lost_sync());
  warn_errors(p.concealment.tally(), report);
  if (ok) print_summary(in, out, format, p.play.played(), report);
  return ok ? Outcome::ok : Outcome::failed;
}

// ---- Information --------------------------------------------------------------------------------

namespace {

void print_frame(const FrameAt &f, uint64_t index) {
  const aulo_header &h = f.header;
  std::printf("frame %llu at byte %llu: %s Layer %s, %u Hz, %s, %lu kbit/s%s\n",
              static_cast<unsigned long long>(index), static_cast<unsigned long long>(f.offset),
              version_name(h), layer_name(h.layer), static_cast<unsigned>(h.samplerate),
              mode_name(h.mode), h.bitrate / 1000, h.flags & AULO_FLAG_PROTECTION ? ", crc" : "");
}

void print_info(const char *name, const Facts &st, const InfoFrame &info, const Tags &tags,
                const Playback &play, uint64_t samples, const ErrorTally &errors, bool truncated) {
  const aulo_header &h = st.first;
  const char *varies = " (varies)";
  std::printf("input:       %s\n", name);
  std::printf("version:     %s\n", version_name(h));
  std::printf("layer:       %s%s\n", layer_name(h.layer), st.layer_varies ? varies : "");
  std::printf("mode:        %s%s\n", mode_name(h.mode), st.mode_varies ? varies : "");
  std::printf("sample rate: %u Hz%s\n", static_cast<unsigned>(h.samplerate),
              st.rate_varies ? varies : "");
  std::printf("channels:    %u%s\n", aulo::channel_count(h), st.mode_varies ? varies : "");
  std::printf("crc:         %s\n", h.flags & AULO_FLAG_PROTECTION ? "yes" : "no");
  if (st.bitrate_varies)
    std::printf("bitrate:     %.1f kbit/s average\n", st.bitrate_sum / st.frames / 1000);
  else
    std::printf("bitrate:     %lu kbit/s%s\n", h.bitrate / 1000,
                h.flags & AULO_FLAG_FREE_FORMAT ? " (free format)" : "");
  std::printf("frames:      %lu\n", st.frames);
  if (info.kind[0]) {
    if (info.frames)
      std::printf("info frame:  %s, %lu frames\n", info.kind,
                  static_cast<unsigned long>(info.frames));
    else
      std::printf("info frame:  %s\n", info.kind);
  }
  if (info.encoder[0])
    std::printf("encoder:     %s, delay %u, padding %u\n", info.encoder, info.delay, info.padding);
  const struct {
    const char *label;
    const TagText &value;
  } fields[] = {{"title:       ", tags.title},
                {"artist:      ", tags.artist},
                {"album:       ", tags.album},
                {"year:        ", tags.year},
                {"track:       ", tags.track}};
  for (const auto &field : fields)
    if (!field.value.empty()) std::printf("%s%s\n", field.label, field.value.text);
  char time[32];
  const uint64_t length = play.gapless() ? play.played() : samples;
  format_time(time, sizeof time, milliseconds(length, h.samplerate));
  std::printf("duration:    %s (%llu samples%s)\n", time, static_cast<unsigned long long>(length),
              play.gapless() ? ", gapless" : "");
  if (truncated) std::printf("truncated:   last frame incomplete\n");
  if (errors.total() == 0) {
    std::printf("errors:      0\n");
  } else {
    char text[512];
    errors.describe(text, sizeof text);
    std::printf("errors:      %lu (%s)\n", errors.total(), text);
  }
}

}  // namespace

Outcome describe_stream(Reader &in, const Options &options, Reporter &report) {
  Tags tags;
  Walk walk(in, report, &tags);
  Playback play(options, true);
  InfoFrame info;
  Facts facts;
  uint64_t samples = 0;
  bool first = true;
  FrameAt f;
  while (walk.next(f)) {
    if (first) {
      first = false;
      if (starts_playback(f, play, info)) {
        walk.done(f);
        continue;
      }
    }
    if (options.verbose) print_frame(f, facts.frames);
    facts.add(f.header);
    const unsigned length = frame_samples(f.header);
    samples += length;
    play.take(length);
    walk.done(f);
    report.progress(milliseconds(samples, facts.first.samplerate), in.bytes_read(), in.size());
  }
  report.clear_progress();
  if (interrupted()) return Outcome::interrupted;
  if (walk.failed()) return Outcome::failed;
  if (facts.frames == 0) {
    report.error("no MPEG audio found in '%s'", in.name());
    return Outcome::failed;
  }
  ErrorTally errors;
  for (uint64_t i = 0; i < walk.lost_sync(); ++i) errors.add(AULO_ERROR_LOST_SYNC);
  print_info(in.name(), facts, info, tags, play, samples, errors, walk.truncated());
  return Outcome::ok;
}

}  // namespace tool
