/*
 * Plays one input through the library's reader into an output, or prints a description of it.
 * decode_stream turns the options into a range of samples, opens the output if it is not open yet,
 * seeks to the start of the range and lets Playing move the samples, either block by block from
 * one reader or in parts that threads have decoded. The reader's notices must be taken while it is
 * open; Notices tells them and counts the errors for one closing warning. describe_stream walks
 * the frame headers instead and prints what they say on standard output.
 */
#include "decode.h"

#include <cstdio>
#include <cstring>

#include "parallel.h"

namespace tool {

namespace {

// A zero rate or a count that is not positive gives 0, so no caller has to guard the division. The
// result is rounded down: 66150 samples at 44100 Hz are 1500 ms.
uint64_t milliseconds(int64_t samples, uint32_t rate) {
  return rate && samples > 0 ? static_cast<uint64_t>(samples) * 1000 / rate : 0;
}

// ---- What the reader tells ----------------------------------------------------------------------

// The reader's notices, told as aulo-decode tells them, and its errors counted for one summary.
class Notices {
 public:
  // Empties the reader's queue of notices. `rate` must be the rate that the notices' sample
  // positions count in, as it turns them into times.
  void take(aulo_reader *r, uint32_t rate, Reporter &report) {
    aulo_reader_notice n;
    while (aulo_reader_notice_get(r, &n)) tell(n, rate, report);
  }
  void tell(const aulo_reader_notice &n, uint32_t rate, Reporter &report);
  // The lost synchronizations come last in the summary, as they are counted last.
  const ErrorTally &tally() {
    // Counting lost_sync_ down to zero moves the losses into the tally once, so a second call does
    // not add them again.
    for (; lost_sync_ > 0; --lost_sync_) tally_.add(AULO_ERROR_LOST_SYNC);
    return tally_;
  }

 private:
  ErrorTally tally_;
  uint64_t lost_sync_ = 0;
};

void Notices::tell(const aulo_reader_notice &n, uint32_t rate, Reporter &report) {
  const auto offset = static_cast<unsigned long long>(n.offset);
  const auto length = static_cast<unsigned long long>(n.length);
  char time[32];
  format_time(time, sizeof time, milliseconds(n.sample, rate));
  switch (n.kind) {
    case AULO_NOTICE_JUNK:
      // Junk without an error code lies before the first frame: it earns a warning but is not
      // counted as an error. Junk with a code is a loss of synchronization, counted here and added
      // to the tally later.
      if (n.code == AULO_ERROR_NONE) {
        report.warning("%llu bytes before the first frame are not MPEG audio; skipped", length);
        break;
      }
      ++lost_sync_;
      report.detail("at byte %llu: %llu bytes that are not MPEG audio skipped", offset, length);
      break;
    case AULO_NOTICE_TAG:
      report.detail("at byte %llu: %s tag of %llu bytes skipped", offset, n.name, length);
      break;
    case AULO_NOTICE_DAMAGE:
      tally_.add(static_cast<aulo_error>(n.code));
      report.detail("at byte %llu (%s): %s; %s", offset, time,
                    error_message(static_cast<aulo_error>(n.code)),
                    n.replayed ? "last frame replayed" : "silence");
      break;
    case AULO_NOTICE_TRUNCATED:
      report.warning("truncated: last frame incomplete (%llu bytes at byte %llu)", length, offset);
      break;
    default: break;
  }
}

void warn_errors(const ErrorTally &tally, Reporter &report) {
  if (tally.total() == 0) return;
  char errors[512];
  tally.describe(errors, sizeof errors);
  report.warning("%lu decoding error%s, concealed or skipped (%s)", tally.total(),
                 tally.total() == 1 ? "" : "s", errors);
}

// Half rate is left out for --info because print_info divides the length by the rate in the frame
// header, which is the full rate; a length counted in half-rate samples would give the wrong
// duration. Gapless playing is the reader's default, so only its absence needs an option.
int reader_options(const Options &options, bool info) {
  return (options.half_rate && !info ? AULO_OPTION_HALFSAMPLERATE : 0) |
         (options.ignore_crc ? AULO_OPTION_IGNORECRC : 0) |
         (options.gapless ? 0 : AULO_OPTION_NO_GAPLESS);
}

const char *version_name(int version) {
  return version == 25 ? "MPEG 2.5" : version == 2 ? "MPEG-2" : "MPEG-1";
}

// Maps the header's flags to the numbers 25, 2 and 1 that the other overload takes. The 2.5 flag
// is tested first, so a header with both flags set is named MPEG 2.5.
const char *version_name(const aulo_header &header) {
  const int flags = header.flags;
  return version_name(flags & AULO_FLAG_MPEG_2_5 ? 25 : flags & AULO_FLAG_LSF ? 2 : 1);
}

const char *layer_name(int layer) {
  switch (layer) {
    case AULO_LAYER_I: return "I";
    case AULO_LAYER_II: return "II";
    default: return "III";
  }
}

const char *mode_name(int mode) {
  switch (mode) {
    case AULO_MODE_SINGLE_CHANNEL: return "single channel";
    case AULO_MODE_DUAL_CHANNEL: return "dual channel";
    case AULO_MODE_JOINT_STEREO: return "joint stereo";
    default: return "stereo";
  }
}

// ---- Decoding -----------------------------------------------------------------------------------

// The part of the output that is played, in samples of the reader's output: the skips add up,
// the shorter limit holds.
struct Limits {
  // `end` is exclusive, so `end - begin` is the number of samples to play. INT64_MAX stands for no
  // limit, and as `begin` is not negative the subtraction cannot overflow.
  int64_t begin = 0, end = INT64_MAX;
};

// floor(time x rate) samples, for a rate of `twice` / 2 Hz: any rate, not only those the timer
// has a code for (half rates are 4000, 5512.5 and 6000 Hz too).
int64_t samples_in(aulo_timer_t time, uint64_t twice) {
  if (time.seconds < 0) return 0;
  // Counting in half samples keeps a rate such as 5512.5 Hz exact in integers.
  const uint64_t whole = static_cast<uint64_t>(time.seconds) * twice;  // half samples
  // An odd half sample left by the whole seconds is carried into the fraction's division rather
  // than dropped. For 1.5 s at `twice` = 11025, `whole` is 11025, which gives 5512 and a remainder
  // of 1; the fraction adds floor((1 + 5512.5) / 2) = 2756, together 8268, the floor of 8268.75.
  return static_cast<int64_t>(whole / 2 + ((whole % 2) * AULO_TIMER_RESOLUTION +
                                           uint64_t{time.fraction} * twice) /
                                              (2 * uint64_t{AULO_TIMER_RESOLUTION}));
}

// Twice the rate of the reader's output. Its samplerate is in whole hertz: at half rate, 11025
// Hz gives 5512, whose true rate is 5512.5 Hz (every other rate halves exactly).
uint64_t twice_rate(const struct aulo_reader_info &info, bool half_rate) {
  return half_rate && info.samplerate == 11025 / 2 ? 11025 : 2 * uint64_t{info.samplerate};
}

// Skipped frames and the start time add up to `begin`; the frame count and the duration each
// propose an end, and the nearer one is kept. At 44100 Hz with 1152 samples a frame, 10 skipped
// frames and a start of 1 s give 11520 + 44100 = 55620. A limit of 100 frames ends at 170820, a
// duration of 2 s at 11520 + 132300 = 143820, so 143820 holds.
Limits limits_of(const Options &options, const struct aulo_reader_info &info) {
  Limits limits;
  const uint64_t rate = twice_rate(info, options.half_rate);
  const auto frame = static_cast<int64_t>(info.samples_per_frame);
  const int64_t skipped = static_cast<int64_t>(options.skip_frames) * frame;
  limits.begin = skipped;
  if (options.start.given) limits.begin += samples_in(options.start.time, rate);
  if (options.frames != UINT64_MAX)
    limits.end = limits.begin + static_cast<int64_t>(options.frames) * frame;
  if (options.duration.given) {
    // Start and duration are added as times and rounded once. At 5512.5 Hz, 1 s and 1 s rounded
    // apart would make 5512 + 5512 = 11024 samples, while 2 s are 11025.
    aulo_timer_t stop = options.start.given ? options.start.time : aulo_timer_zero;
    aulo_timer_add(&stop, options.duration.time);
    const int64_t limit = skipped + samples_in(stop, rate);
    if (limit < limits.end) limits.end = limit;
  }
  return limits;
}

// One input's samples on their way to the output.
struct Playing {
  // decode_stream fills the members from here to channels_warned by position, so their order must
  // match its initializer.
  aulo_reader *r;
  Input &in;
  Output &out;
  Reporter &report;
  Notices notices;
  // Samples written from this input, counted from the start of the played range and not of the
  // file; the times in progress, messages and summary are derived from it.
  int64_t written = 0;
  bool channels_warned = false;

  bool play(int64_t samples);
  bool play_in_parts(const Limits &limits, const Options &options);
  bool takes(const struct aulo_reader_info &info);
  long read_into_output(long samples, unsigned channels);
  // Static because the plan carries it as a plain function, with the Playing object as its
  // context.
  static bool take_part(void *context, const Part &part);

  // This and `total` are set by play_in_parts before the threads start and read by take_part; play
  // does not use them.
  unsigned channels = 0;
  int64_t total = 0;  // samples the parts hold
};

// The output's format is that of the first frame; a new sample rate ends the output, a new
// channel count is mapped to the first.
bool Playing::takes(const struct aulo_reader_info &info) {
  // The comparison is with the output, not with this input's first frame. When several inputs
  // share one output, a later input with another sample rate is therefore refused before any of
  // its samples are written.
  char time[32];
  format_time(time, sizeof time, milliseconds(written, out.samplerate()));
  if (info.samplerate != out.samplerate()) {
    report.error("sample rate changes from %u Hz to %u Hz at %s; the output ends there",
                 static_cast<unsigned>(out.samplerate()), static_cast<unsigned>(info.samplerate),
                 time);
    return false;
  }
  if (info.channels != out.channels() && !channels_warned) {
    report.warning("channel count changes from %u to %u at %s; mapped to %u", out.channels(),
                   static_cast<unsigned>(info.channels), time, out.channels());
    channels_warned = true;
  }
  return true;
}

// Stereo into a mono output is mixed down before it is converted, so it is read unconverted.
long Playing::read_into_output(long samples, unsigned channels) {
  // There is one block for all calls, so two calls must not run at the same time. It has room for
  // 4608 samples of two channels, which is why larger requests are cut.
  static aulo_fixed_t block[2 * 4608];
  if (samples > 4608) samples = 4608;
  // Only an input with more channels than the output is mixed. In the opposite case out.write gets
  // the block's own channel count and does the mapping.
  const bool mixed = channels > out.channels();
  const long n = aulo_reader_read(r, block, static_cast<unsigned long>(samples),
                                  mixed ? AULO_PCM_FIXED : reader_format(out.format()));
  if (n <= 0) return n;
  const auto count = static_cast<size_t>(n);
  // -2 tells play that the output failed, apart from the 0 at the end of the input and the
  // reader's own negative result.
  return (mixed ? out.write_mixed(block, count) : out.write(block, channels, count)) ? n : -2;
}

// Plays up to `samples`; false when the output or the input fails.
bool Playing::play(int64_t samples) {
  // `samples` is a total for the input, not an amount to add. An interruption leaves the loop with
  // true as well; decode_stream asks interrupted() before it uses the result.
  while (written < samples && !interrupted()) {
    struct aulo_reader_info info;
    aulo_reader_info(r, &info);
    if (!takes(info)) return false;
    // A stream (a pipe, a socket) is played a frame at a time, as its bytes come.
    const int64_t block = in.seekable() ? 4608 : info.samples_per_frame;
    // The last block is cut to the limit: 10000 samples from a seekable input are asked for as
    // 4608, 4608 and 784 if each read is filled.
    const int64_t want = samples - written < block ? samples - written : block;
    const long n = read_into_output(static_cast<long>(want), info.channels);
    // Taken before the result is looked at, so that the notices of a last or failing read are told
    // too.
    notices.take(r, out.samplerate(), report);
    // The input may end before the limit; that is a normal end, not a failure.
    if (n == 0) break;
    if (n == -2) return false;
    if (n < 0) {
      // Only lack of memory is reported here, since a failed read has already been reported by
      // Input::read.
      if (aulo_reader_error(r) == AULO_ERROR_NO_MEMORY) report.error("out of memory");
      return false;
    }
    written += n;
    report.progress(milliseconds(written, out.samplerate()), in.bytes_read(), in.size());
  }
  return true;
}

// The threads take the input when it can seek and keeps one format (a change of rate ends the
// output and one of channels is mapped where it happens: both are left to one reader); the
// first part is this reader's, at the start.
bool Playing::play_in_parts(const Limits &limits, const Options &options) {
  const int64_t length = aulo_reader_length(r);
  struct aulo_reader_info info;
  aulo_reader_info(r, &info);
  const unsigned threads = thread_count(options.threads);
  // A thread option of 0 means one per core, so a single core can end up here too. Falling back to
  // play is always possible, because the reader already stands at the start of the range.
  if (threads < 2 || length < 0 || in.size() == 0 ||
      info.flags & (AULO_READER_VARIES_RATE | AULO_READER_VARIES_MODE))
    return play(limits.end - limits.begin);
  if (!takes(info)) return false;
  channels = info.channels;
  // Serves the progress line only. With a length of 1000000, a begin of 100000 and an end of
  // 400000 it is 300000; without a limit the end of the audio takes the place of `end`.
  total = (limits.end < length ? limits.end : length) - limits.begin;
  const ParallelPlan plan{in.fd(),      static_cast<int64_t>(in.size()),
                          reader_options(options, false),
                          reader_format(out.format()),
                          sample_bytes(out.format()),
                          channels,
                          limits.begin, limits.end,
                          length,       threads,
                          take_part,    this};
  int error = AULO_ERROR_NONE, read_errno = 0;
  // A failure from before this point has already been reported. Remembering it keeps
  // report_failure below from telling it a second time.
  const bool failed_before = in.failed();
  in.defer_errors(true);
  const ParallelEnd how = play_parallel(r, plan, &error, &read_errno);
  in.defer_errors(false);
  if (!failed_before) in.report_failure();
  // An error number handed back by play_parallel is told only when Input holds no failure of its
  // own, so that one failed input does not get two read messages.
  if (how == ParallelEnd::failed && read_errno && !in.failed())
    report.error("cannot read '%s': %s", in.name(), std::strerror(read_errno));
  if (how == ParallelEnd::no_memory ||
      (how == ParallelEnd::failed && error == AULO_ERROR_NO_MEMORY))
    report.error("out of memory");
  return how == ParallelEnd::done;
}

// A part in order: its samples written, then its notices told, as a read and its notices are.
bool Playing::take_part(void *context, const Part &part) {
  auto &p = *static_cast<Playing *>(context);
  const auto n = static_cast<size_t>(part.samples);
  const bool ok = p.out.write(part.pcm, p.channels, n);
  // The notices are told even when the write failed; only the count of written samples and the
  // progress are then left alone.
  for (size_t i = 0; i < part.notice_count; ++i)
    p.notices.tell(part.notices[i], p.out.samplerate(), p.report);
  if (!ok) return false;
  p.written += part.samples;
  // The place in the input, as far as the samples tell it.
  const uint64_t size = p.in.size();
  // An estimate by proportion: 250000 of 1000000 samples in a file of 4000000 bytes count as byte
  // 1000000. The product is formed in floating point because it could exceed 64 bits, and the
  // result is capped at the size below. An empty total counts as finished and avoids a division by
  // zero.
  const auto done = p.total > 0 ? static_cast<uint64_t>(
                                      static_cast<double>(size) * static_cast<double>(p.written) /
                                      static_cast<double>(p.total))
                                : size;
  p.report.progress(milliseconds(p.written, p.out.samplerate()), done < size ? done : size, size);
  return true;
}

void print_summary(const Input &in, const Output &out, const struct aulo_reader_info &info,
                   int64_t played, Reporter &report) {
  if (report.quiet()) return;
  report.clear_progress();
  // Indexed by the value of SampleFormat, so the names must keep the order of that enumeration.
  const char *format_names[] = {"s16", "s24", "s32", "f32"};
  char time[32];
  format_time(time, sizeof time, milliseconds(played, out.samplerate()));
  // Standard error is used because standard output may be carrying the audio. Version and layer
  // are those of the first frame, while rate and channels are the output's.
  std::fprintf(stderr, "aulo-decode: %s -> %s: %s Layer %s, %u Hz, %u ch, %s, %s %s\n", in.name(),
               out.name(), version_name(info.version), layer_name(info.layer),
               static_cast<unsigned>(out.samplerate()), out.channels(), time,
               format_names[static_cast<int>(out.format())], out.wav() ? "WAV" : "raw");
}

// Moves to the start the options ask for; false when it lies past the end.
bool seek_to_start(aulo_reader *r, const Limits &limits, uint32_t rate, Reporter &report) {
  // Playing from the very beginning asks for no seek, which matters for a pipe.
  if (limits.begin == 0) return true;
  if (aulo_reader_seek(r, limits.begin) != 0) {
    report.error("cannot seek: %s", error_message(static_cast<aulo_error>(aulo_reader_error(r))));
    return false;
  }
  // A seek can succeed and still stop short of the target, at the end of the audio. This is told
  // as a warning, yet the false result makes decode_stream count the input as failed.
  if (aulo_reader_tell(r) >= limits.begin) return true;
  char start[32], end[32];
  format_time(start, sizeof start, milliseconds(limits.begin, rate));
  format_time(end, sizeof end, milliseconds(aulo_reader_tell(r), rate));
  report.warning("the start (%s) lies past the end of the audio (%s)", start, end);
  return false;
}

}  // namespace

Outcome decode_stream(Input &in, Output &out, const Options &options, Reporter &report) {
  aulo_reader *r = in.reader(reader_options(options, false), report);
  // Input::reader stays silent on an interruption, so a null reader has to be told apart here.
  if (!r) return interrupted() ? Outcome::interrupted : Outcome::failed;
  struct aulo_reader_info info;
  aulo_reader_info(r, &info);
  Playing p{r, in, out, report, {}, 0, false};
  // The output may not be open yet, so the rate for these times comes from the reader.
  p.notices.take(r, info.samplerate, report);
  const Limits limits = limits_of(options, info);
  // An output left open by an earlier input keeps its format; only the first input decides it.
  bool ok = out.is_open() || out.open(info.channels, info.samplerate, report);
  if (ok) ok = seek_to_start(r, limits, info.samplerate, report);
  if (ok) ok = options.threads == 1 ? p.play(limits.end - limits.begin)
                                    : p.play_in_parts(limits, options);
  // Collects what a failed seek or the parallel run left in the queue; it has to happen before the
  // reader is closed.
  p.notices.take(r, out.samplerate(), report);
  // A read failure counts even when playing returned true.
  if (in.failed()) ok = false;
  aulo_reader_close(r);
  // An interrupted run ends without the error warning and the summary.
  if (interrupted()) return Outcome::interrupted;
  warn_errors(p.notices.tally(), report);
  if (ok) print_summary(in, out, info, p.written, report);
  return ok ? Outcome::ok : Outcome::failed;
}

// ---- Information --------------------------------------------------------------------------------

namespace {

void print_frame(const aulo_header &h, int64_t index, int64_t offset) {
  std::printf("frame %lld at byte %lld: %s Layer %s, %u Hz, %s, %lu kbit/s%s\n",
              static_cast<long long>(index), static_cast<long long>(offset), version_name(h),
              layer_name(h.layer), static_cast<unsigned>(h.samplerate), mode_name(h.mode),
              h.bitrate / 1000, h.flags & AULO_FLAG_PROTECTION ? ", crc" : "");
}

// The mean of the frames' bitrates, with each frame listed for -v.
double mean_bitrate(aulo_reader *r, int64_t frames, bool verbose) {
  // Each frame weighs the same: 128000, 128000 and 320000 bit/s give 192000. No frames give 0. The
  // listing for -v is printed in the same pass and so comes before the block from print_info.
  double sum = 0;
  aulo_header h;
  int64_t offset;
  for (int64_t i = 0; i < frames && aulo_reader_frame(r, i, &h, &offset) == 0; ++i) {
    if (verbose) print_frame(h, i, offset);
    sum += static_cast<double>(h.bitrate);
  }
  return frames ? sum / static_cast<double>(frames) : 0;
}

void print_tags(aulo_reader *r) {
  const struct {
    const char *label, *key;
  } fields[] = {{"title:       ", "title"}, {"artist:      ", "artist"},
                {"album:       ", "album"}, {"year:        ", "year"},
                {"track:       ", "track"}};
  // A tag the reader does not have comes back as null and its line is left out.
  for (const auto &field : fields)
    if (const char *value = aulo_reader_tag(r, field.key))
      std::printf("%s%s\n", field.label, value);
}

void print_info(aulo_reader *r, const char *name, const struct aulo_reader_info &info,
                const aulo_header &h, double bitrate, int64_t length, bool gapless) {
  const char *varies = " (varies)";
  std::printf("input:       %s\n", name);
  std::printf("version:     %s\n", version_name(h));
  std::printf("layer:       %s%s\n", layer_name(h.layer),
              info.flags & AULO_READER_VARIES_LAYER ? varies : "");
  // Used for two lines, because the channel count printed below is derived from the mode.
  const bool mode_varies = info.flags & AULO_READER_VARIES_MODE;
  std::printf("mode:        %s%s\n", mode_name(h.mode), mode_varies ? varies : "");
  std::printf("sample rate: %u Hz%s\n", static_cast<unsigned>(h.samplerate),
              info.flags & AULO_READER_VARIES_RATE ? varies : "");
  std::printf("channels:    %u%s\n", h.mode == AULO_MODE_SINGLE_CHANNEL ? 1u : 2u,
              mode_varies ? varies : "");
  std::printf("crc:         %s\n", h.flags & AULO_FLAG_PROTECTION ? "yes" : "no");
  bool bitrate_varies = false;
  aulo_header frame;
  // Frame 0 is `h` itself, so the search starts at 1 and stops at the first frame with another
  // bitrate. Only then is the average printed; otherwise the first frame's bitrate stands for all.
  for (int64_t i = 1; i < info.frames && !bitrate_varies; ++i)
    bitrate_varies = aulo_reader_frame(r, i, &frame, nullptr) == 0 && frame.bitrate != h.bitrate;
  if (bitrate_varies)
    std::printf("bitrate:     %.1f kbit/s average\n", bitrate / 1000);
  else
    std::printf("bitrate:     %lu kbit/s%s\n", h.bitrate / 1000,
                h.flags & AULO_FLAG_FREE_FORMAT ? " (free format)" : "");
  std::printf("frames:      %lld\n", static_cast<long long>(info.frames));
  if (info.info_kind[0]) {
    if (info.info_frames)
      std::printf("info frame:  %s, %lu frames\n", info.info_kind,
                  static_cast<unsigned long>(info.info_frames));
    else
      std::printf("info frame:  %s\n", info.info_kind);
  }
  if (info.encoder[0])
    std::printf("encoder:     %s, delay %u, padding %u\n", info.encoder,
                static_cast<unsigned>(info.delay), static_cast<unsigned>(info.padding));
  print_tags(r);
  char time[32];
  format_time(time, sizeof time, milliseconds(length, h.samplerate));
  std::printf("duration:    %s (%lld samples%s)\n", time, static_cast<long long>(length),
              gapless ? ", gapless" : "");
  if (info.flags & AULO_READER_TRUNCATED) std::printf("truncated:   last frame incomplete\n");
  if (info.lost_sync <= 0) {
    std::printf("errors:      0\n");
  } else {
    // Going through ErrorTally gives the losses the same wording as the warning after decoding.
    ErrorTally errors;
    for (int64_t i = 0; i < info.lost_sync; ++i) errors.add(AULO_ERROR_LOST_SYNC);
    char text[512];
    errors.describe(text, sizeof text);
    std::printf("errors:      %lu (%s)\n", errors.total(), text);
  }
}

}  // namespace

// Asks for the whole input, so that a pipe is held in memory and its frames can be looked up by
// index.
Outcome describe_stream(Input &in, const Options &options, Reporter &report) {
  aulo_reader *r = in.reader(reader_options(options, true), report, true);
  if (!r) return interrupted() ? Outcome::interrupted : Outcome::failed;
  const int64_t length = aulo_reader_length(r);
  struct aulo_reader_info info;
  aulo_reader_info(r, &info);
  aulo_header first;
  Outcome outcome = Outcome::ok;
  if (length < 0 || aulo_reader_frame(r, 0, &first, nullptr) != 0) {
    // An interruption needs no message and a failed read already has one, so neither is reported
    // as missing audio.
    if (!interrupted() && !in.failed())
      report.error("no MPEG audio found in '%s'", in.name());
    outcome = interrupted() ? Outcome::interrupted : Outcome::failed;
  } else {
    const double bitrate = mean_bitrate(r, info.frames, options.verbose);
    // strcmp is nonzero when the strings differ: the duration is marked gapless only if the option
    // is on and the info frame gives a frame count and is not of the VBRI kind.
    const bool gapless = options.gapless && info.info_frames && std::strcmp(info.info_kind, "VBRI");
    print_info(r, in.name(), info, first, bitrate, length, gapless);
  }
  // Closed here because the reader may still refer to the memory that Input::close frees.
  aulo_reader_close(r);
  return outcome;
}

}  // namespace tool
