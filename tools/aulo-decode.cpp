// aulo-decode: decodes an MPEG audio stream to WAV or raw PCM, or summarises it.
//
// The input is read in fixed-size chunks and handed to the decoder object, so memory does not
// grow with the file; the output is written as the frames come.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aulo.h"

namespace {

const char program[] = "aulo-decode";

const char usage_text[] =
    "Usage: aulo-decode [options] INPUT [OUTPUT]\n"
    "Decodes an MPEG audio stream (MPEG-1, MPEG-2, MPEG 2.5) to WAV or raw PCM.\n"
    "\n"
    "INPUT or OUTPUT '-' means standard input or output. Without OUTPUT the output is INPUT's\n"
    "name with the extension .wav (standard output when INPUT is '-'). OUTPUT ending in .raw\n"
    "or .pcm is written without a header (little-endian, channels interleaved); anything\n"
    "else is a RIFF WAVE file.\n"
    "\n"
    "Options:\n"
    "  -f, --format FORMAT  sample format: s16 (default), s24, s32 (integers, rounded and\n"
    "                       clipped) or f32 (floating point, not clipped)\n"
    "      --raw            write headerless PCM whatever OUTPUT is called\n"
    "      --half-rate      decode at half the sample rate\n"
    "      --no-gapless     keep the encoder delay and padding a LAME tag marks (the\n"
    "                       information frame carrying the tag is still not played)\n"
    "      --ignore-crc     decode frames whose CRC check fails as they are\n"
    "  -i, --info           print a summary of the stream instead of decoding it\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -V, --version        print the library version\n"
    "  -h, --help           print this help\n"
    "\n"
    "The first Layer III frame of files from lame and other encoders carries a Xing, Info\n"
    "or VBRI tag instead of audio and is not played. Its LAME tag's encoder delay and\n"
    "padding are trimmed, with the decoder's delay, so that the output has the samples that\n"
    "were encoded (gapless, as mpg123 does).\n"
    "\n"
    "Damaged frames are concealed and counted. Exit status: 0 on success, 1 on an error\n"
    "(the output then ends at the last good frame; a sample rate change also ends it),\n"
    "2 on bad usage.\n";

// ---- Messages ---------------------------------------------------------------------------

bool quiet = false;
bool progress_shown = false;

void clear_progress() {
  if (progress_shown) std::fputs("\r\033[K", stderr);
  progress_shown = false;
}

// One line on stderr: the program's name, a label ("" or "warning: ") and the message.
void report(const char *label, const char *format, va_list args) {
  clear_progress();
  std::fprintf(stderr, "%s: %s", program, label);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

[[gnu::format(printf, 1, 2)]] void error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report("", format, args);
  va_end(args);
}

[[gnu::format(printf, 1, 2)]] void warning(const char *format, ...) {
  if (quiet) return;
  va_list args;
  va_start(args, format);
  report("warning: ", format, args);
  va_end(args);
}

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
void format_time(char *out, size_t size, uint64_t milliseconds) {
  const uint64_t seconds = milliseconds / 1000;
  const unsigned ms = static_cast<unsigned>(milliseconds % 1000);
  if (seconds >= 3600)
    std::snprintf(out, size, "%u:%02u:%02u.%03u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                  ms);
  else
    std::snprintf(out, size, "%u:%02u.%03u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60), ms);
}

// ---- Options ----------------------------------------------------------------------------

enum class SampleFormat { s16, s24, s32, f32 };

struct Options {
  const char *input = nullptr;
  const char *output = nullptr;
  SampleFormat format = SampleFormat::s16;
  bool raw = false;
  bool half_rate = false;
  bool gapless = true;
  bool ignore_crc = false;
  bool info = false;
};

bool parse_format(const char *name, SampleFormat &format) {
  static const struct {
    const char *name;
    SampleFormat format;
  } formats[] = {{"s16", SampleFormat::s16},
                 {"s24", SampleFormat::s24},
                 {"s32", SampleFormat::s32},
                 {"f32", SampleFormat::f32}};
  for (const auto &f : formats)
    if (std::strcmp(name, f.name) == 0) {
      format = f.format;
      return true;
    }
  return false;
}

enum class Parsed { run, done, usage_error };

Parsed parse_options(int argc, char **argv, Options &options) {
  bool only_names = false;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (only_names || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
      if (names == 0)
        options.input = arg;
      else if (names == 1)
        options.output = arg;
      else {
        error("too many arguments: '%s' (see --help)", arg);
        return Parsed::usage_error;
      }
      ++names;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      only_names = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(usage_text, stdout);
      return Parsed::done;
    } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      std::printf("%s\n", aulo_version);
      return Parsed::done;
    } else if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "--info") == 0) {
      options.info = true;
    } else if (std::strcmp(arg, "--raw") == 0) {
      options.raw = true;
    } else if (std::strcmp(arg, "--half-rate") == 0) {
      options.half_rate = true;
    } else if (std::strcmp(arg, "--no-gapless") == 0) {
      options.gapless = false;
    } else if (std::strcmp(arg, "--ignore-crc") == 0) {
      options.ignore_crc = true;
    } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "--format") == 0 ||
               std::strncmp(arg, "--format=", 9) == 0) {
      const char *name = arg[1] == '-' && arg[8] == '=' ? arg + 9 : nullptr;
      if (!name) {
        if (i + 1 == argc) {
          error("%s needs a format: s16, s24, s32 or f32", arg);
          return Parsed::usage_error;
        }
        name = argv[++i];
      }
      if (!parse_format(name, options.format)) {
        error("unknown sample format '%s' (s16, s24, s32 or f32)", name);
        return Parsed::usage_error;
      }
    } else {
      error("unknown option '%s' (see --help)", arg);
      return Parsed::usage_error;
    }
  }
  if (!options.input) {
    error("no input given (see --help)");
    return Parsed::usage_error;
  }
  if (options.info && options.output) {
    error("--info writes no output: drop '%s'", options.output);
    return Parsed::usage_error;
  }
  return Parsed::run;
}

bool has_extension(const char *name, const char *extension) {
  const char *slash = std::strrchr(name, '/');
  const char *dot = std::strrchr(slash ? slash + 1 : name, '.');
  return dot && strcasecmp(dot, extension) == 0;
}

// INPUT's name with its extension replaced by .wav (added when it has none).
char *default_output(const char *input) {
  const char *slash = std::strrchr(input, '/');
  const char *base = slash ? slash + 1 : input;
  const char *dot = std::strrchr(base, '.');
  const size_t stem = dot && dot != base ? static_cast<size_t>(dot - input) : std::strlen(input);
  char *name = static_cast<char *>(std::malloc(stem + 5));
  if (!name) return nullptr;
  std::memcpy(name, input, stem);
  std::memcpy(name + stem, ".wav", 5);
  return name;
}

// ---- Input ------------------------------------------------------------------------------

constexpr size_t input_chunk = 64 * 1024;

struct Input {
  const char *name;
  int fd;
  uint64_t size;          // bytes in the file, 0 when unknown (a pipe)
  uint64_t buffer_start;  // input offset of buffer[0]
  uint64_t read_total;    // bytes read so far
  bool at_end;            // the last bytes and the guard are registered
  bool failed;
  unsigned char buffer[input_chunk + AULO_BUFFER_GUARD];
};

// Length of an ID3v2 tag at the start of the data (header, body and footer), or 0.
unsigned long id3v2_length(const unsigned char *data, size_t length) {
  if (length < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xff || data[4] == 0xff)
    return 0;
  unsigned long size = 0;
  for (unsigned i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;  // sizes are 7 bits a byte
    size = size << 7 | data[i];
  }
  const bool footer = data[5] & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

// Reads until the buffer holds `length` bytes or the input ends; false on a read error.
bool fill(Input &in, size_t &length) {
  while (length < input_chunk) {
    const ssize_t n = read(in.fd, in.buffer + length, input_chunk - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      error("cannot read '%s': %s", in.name, std::strerror(errno));
      in.failed = true;
      return false;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
    in.read_total += static_cast<uint64_t>(n);
  }
  return true;
}

// Carries the bytes the decoder still needs to the front, reads behind them, and registers
// the whole; at the end of the input the guard bytes go behind the last frame.
aulo_flow refill(Input &in, aulo_stream *stream) {
  if (in.at_end) return AULO_FLOW_STOP;

  size_t keep = 0;
  const bool first = stream->buffer == nullptr;
  if (!first) {
    const unsigned char *from = stream->next_frame;
    keep = static_cast<size_t>(stream->buffer_end - from);
    // A full buffer with no progress holds the start of a frame longer than the buffer:
    // give up on that start so the search moves on.
    if (keep == input_chunk) {
      ++from;
      --keep;
    }
    in.buffer_start += static_cast<uint64_t>(from - in.buffer);
    std::memmove(in.buffer, from, keep);
  }

  size_t length = keep;
  if (!fill(in, length)) return AULO_FLOW_BREAK;
  if (length < input_chunk) {
    std::memset(in.buffer + length, 0, AULO_BUFFER_GUARD);
    length += AULO_BUFFER_GUARD;
    in.at_end = true;
  }
  aulo_stream_buffer(stream, in.buffer, length);
  if (first) aulo_stream_skip(stream, id3v2_length(in.buffer, length));
  return AULO_FLOW_CONTINUE;
}

// ---- Output -----------------------------------------------------------------------------

constexpr size_t output_chunk = 64 * 1024;

struct Output {
  const char *name;
  int fd = -1;
  bool wav = true;
  bool seekable = false;
  SampleFormat format = SampleFormat::s16;
  unsigned channels = 0;
  uint32_t samplerate = 0;
  uint64_t data_bytes = 0;
  bool failed = false;
  size_t used = 0;
  unsigned char buffer[output_chunk];
};

unsigned sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16: return 2;
    case SampleFormat::s24: return 3;
    default: return 4;
  }
}

bool write_all(Output &out, const unsigned char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(out.fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      error("cannot write '%s': %s", out.name, std::strerror(errno));
      out.failed = true;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool flush(Output &out) {
  const bool ok = write_all(out, out.buffer, out.used);
  out.used = 0;
  return ok;
}

void put_le(unsigned char *&p, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
}

void put_tag(unsigned char *&p, const char *tag) {
  std::memcpy(p, tag, 4);
  p += 4;
}

// The RIFF WAVE header for data_bytes of samples; sizes that are unknown (streaming) or do not
// fit in 32 bits are written as 0xFFFFFFFF, which readers take as "up to the end".
size_t wav_header(const Output &out, unsigned char *header, bool streaming) {
  const bool is_float = out.format == SampleFormat::f32;
  const unsigned bytes = sample_bytes(out.format);
  const uint64_t frames = out.data_bytes / (bytes * out.channels);
  const unsigned fmt_size = is_float ? 18 : 16;  // IEEE float carries cbSize and a fact chunk
  const unsigned fact_size = is_float ? 12 : 0;
  const uint64_t pad = out.data_bytes & 1;
  const uint64_t riff = 4 + 8 + fmt_size + fact_size + 8 + out.data_bytes + pad;
  auto size32 = [streaming](uint64_t value) -> uint64_t {
    return streaming || value > 0xffffffffu ? 0xffffffffu : value;
  };

  unsigned char *p = header;
  put_tag(p, "RIFF");
  put_le(p, size32(riff), 4);
  put_tag(p, "WAVE");
  put_tag(p, "fmt ");
  put_le(p, fmt_size, 4);
  put_le(p, is_float ? 3 : 1, 2);  // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
  put_le(p, out.channels, 2);
  put_le(p, out.samplerate, 4);
  put_le(p, uint64_t{out.samplerate} * bytes * out.channels, 4);
  put_le(p, bytes * out.channels, 2);
  put_le(p, 8 * bytes, 2);
  if (is_float) {
    put_le(p, 0, 2);
    put_tag(p, "fact");
    put_le(p, 4, 4);
    put_le(p, size32(frames), 4);
  }
  put_tag(p, "data");
  put_le(p, size32(out.data_bytes), 4);
  return static_cast<size_t>(p - header);
}

bool open_output(Output &out, unsigned channels, uint32_t samplerate) {
  out.channels = channels;
  out.samplerate = samplerate;
  if (std::strcmp(out.name, "-") == 0) {
    out.fd = STDOUT_FILENO;
    out.name = "standard output";
  } else {
    out.fd = open(out.name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out.fd < 0) {
      error("cannot create '%s': %s", out.name, std::strerror(errno));
      out.failed = true;
      return false;
    }
  }
  struct stat st;
  out.seekable = fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 lseek(out.fd, 0, SEEK_CUR) != static_cast<off_t>(-1);
  if (!out.wav) return true;
  unsigned char header[64];
  const size_t length = wav_header(out, header, !out.seekable);
  return write_all(out, header, length);
}

// Ends the data (with the pad byte RIFF wants after odd-sized data) and, in a file, writes the
// header again with the final sizes.
bool close_output(Output &out) {
  if (out.fd < 0) return true;
  bool ok = !out.failed && flush(out);
  if (ok && out.wav && (out.data_bytes & 1)) {
    const unsigned char zero = 0;
    ok = write_all(out, &zero, 1);
  }
  if (ok && out.wav && out.seekable) {
    unsigned char header[64];
    const size_t length = wav_header(out, header, false);
    if (lseek(out.fd, 0, SEEK_SET) != 0) {
      error("cannot write '%s': %s", out.name, std::strerror(errno));
      ok = false;
    } else {
      ok = write_all(out, header, length);
    }
  }
  if (out.fd != STDOUT_FILENO && close(out.fd) != 0 && ok) {
    error("cannot write '%s': %s", out.name, std::strerror(errno));
    ok = false;
  }
  out.fd = -1;
  return ok;
}

int64_t clip(int64_t value, int64_t low, int64_t high) {
  return value < low ? low : value > high ? high : value;
}

// One sample in the output format, little-endian. Full scale is 2^28: integers of n bits take
// the top n - 1 fraction bits, rounded to nearest and clipped; floats are the exact value / 2^28
// (rounded once, to float).
void put_sample(unsigned char *&p, aulo_fixed_t sample, SampleFormat format) {
  const int64_t s = sample;
  switch (format) {
    case SampleFormat::s16:
      put_le(p, static_cast<uint64_t>(clip((s + (1 << 12)) >> 13, -32768, 32767)), 2);
      break;
    case SampleFormat::s24:
      put_le(p, static_cast<uint64_t>(clip((s + (1 << 4)) >> 5, -8388608, 8388607)), 3);
      break;
    case SampleFormat::s32:
      put_le(p, static_cast<uint64_t>(clip(s * 8, INT32_MIN, INT32_MAX)), 4);
      break;
    case SampleFormat::f32: {
      const float value = static_cast<float>(sample) * (1.0f / 268435456.0f);
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      put_le(p, bits, 4);
      break;
    }
  }
}

// ---- Information frame ------------------------------------------------------------------

// Encoders write a tag in place of the audio of the first Layer III frame: "Xing" (VBR) or
// "Info" (CBR) straight after empty side information, or "VBRI" at a fixed place. A Xing tag
// may give the frame count of the stream and be followed by a LAME tag: the encoder's name
// and the samples it added before and after the input.
struct InfoFrame {
  char kind[5] = {};     // "Xing", "Info" or "VBRI"; empty when the first frame is audio
  uint32_t frames = 0;   // audio frames after this one; 0 when not given
  char encoder[10] = {};  // of the LAME tag; empty when there is none
  unsigned delay = 0;    // samples the encoder put before the input
  unsigned padding = 0;  // and after it, to fill the last frame
};

uint32_t be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool all_zero(const unsigned char *p, const unsigned char *end) {
  for (; p < end; ++p)
    if (*p) return false;
  return true;
}

unsigned side_info_length(const aulo_header &header) {
  const bool mono = header.mode == AULO_MODE_SINGLE_CHANNEL;
  if (header.flags & AULO_FLAG_LSF) return mono ? 9 : 17;
  return mono ? 17 : 32;
}

// Reads the fields a Xing tag's flags announce, in their order: frames (1), bytes (2), table
// of contents (4), quality (8); a LAME tag may follow. Fields the frame cuts short are absent.
void read_xing(const unsigned char *tag, size_t length, InfoFrame &info) {
  const uint32_t flags = be32(tag + 4);
  size_t at = 8;
  if (flags & 1) {
    if (length < at + 4) return;
    info.frames = be32(tag + at);
    at += 4;
  }
  if (flags & 2) at += 4;
  if (flags & 4) at += 100;
  if (flags & 8) at += 4;
  // The LAME tag: 9 bytes of encoder name (lame's, or another encoder's: mpg123 takes any
  // that does not start with a zero byte), then at 21 bytes in 12 bits of delay and 12 of
  // padding.
  if (length < at + 24 || tag[at] == 0) return;
  const unsigned char *lame = tag + at;
  for (unsigned i = 0; i < 9 && lame[i]; ++i)
    info.encoder[i] = lame[i] >= 0x20 && lame[i] < 0x7f ? static_cast<char>(lame[i]) : '?';
  for (size_t n = std::strlen(info.encoder); n > 0 && info.encoder[n - 1] == ' '; --n)
    info.encoder[n - 1] = 0;
  info.delay = unsigned{lame[21]} << 4 | lame[22] >> 4;
  info.padding = (unsigned{lame[22]} & 0xf) << 8 | lame[23];
}

// Lame puts the Xing tag where the side information ends as if there were no CRC word, also
// in protected frames (mpg123 and ffmpeg look only there); a tag after the CRC word is taken
// as well. Everything before the tag but the first two bytes (a CRC word, or the side
// information's start, which lame leaves there) must be zero, as mpg123 demands, so that
// audio that happens to hold the letters is not taken for a tag.
bool find_info_frame(const aulo_header &header, const unsigned char *frame,
                     const unsigned char *end, InfoFrame &info) {
  if (header.layer != AULO_LAYER_III) return false;
  const size_t length = static_cast<size_t>(end - frame);
  const size_t lame_place = 4 + side_info_length(header);
  const unsigned places = header.flags & AULO_FLAG_PROTECTION ? 2 : 1;
  for (unsigned i = 0; i < places; ++i) {
    const size_t at = lame_place + 2 * i;
    if (length < at + 8 || !all_zero(frame + 6, frame + at)) continue;
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0)
      continue;
    std::memcpy(info.kind, frame + at, 4);
    read_xing(frame + at, length - at, info);
    return true;
  }
  // Fraunhofer's tag sits 32 bytes after the header whatever the mode.
  if (length >= 36 + 4 && std::memcmp(frame + 36, "VBRI", 4) == 0) {
    std::memcpy(info.kind, "VBRI", 4);
    return true;
  }
  return false;
}

// ---- Gapless trimming -------------------------------------------------------------------

// The samples by which the decoded output lags the encoder's input, as lame, mpg123 and
// ffmpeg reckon it: the 528 of the filterbanks and one more.
constexpr unsigned decoder_delay = 529;

// The part of the decoded audio that is played, in samples counted from the first audio frame
// at the output rate: from `begin` up to `end` within the frames the tag counts. Frames beyond
// them (another stream appended) are played whole, as mpg123 does.
struct Trim {
  bool active = false;
  uint64_t frames = 0;
  uint64_t begin = 0, end = 0;
};

// Gapless playback needs the frame count; without a LAME tag delay and padding are 0.
Trim trim_of(const InfoFrame &info, unsigned samples_per_frame, bool half_rate) {
  Trim trim;
  if (info.frames == 0) return trim;
  trim.active = true;
  trim.frames = info.frames;
  const uint64_t begin = uint64_t{info.delay} + decoder_delay;
  const uint64_t stop = uint64_t{info.frames} * samples_per_frame + decoder_delay;
  const uint64_t end = stop > info.padding ? stop - info.padding : 0;
  // At half rate every sample index halves, as in mpg123.
  const unsigned shift = half_rate ? 1 : 0;
  trim.begin = begin >> shift;
  trim.end = end > begin ? end >> shift : trim.begin;
  return trim;
}

struct Span {
  unsigned first, last;  // samples first .. last - 1 of the frame are played
};

// The samples played of frame number `index` (from the first audio frame), which holds
// `length` samples from `position` on.
Span played_span(const Trim &trim, uint64_t index, uint64_t position, unsigned length) {
  if (!trim.active || index >= trim.frames) return {0, length};
  auto within = [&](uint64_t at) -> unsigned {
    return at <= position ? 0 : at - position >= length ? length
                                                        : static_cast<unsigned>(at - position);
  };
  const Span span{within(trim.begin), within(trim.end)};
  return span.last > span.first ? span : Span{0, 0};
}

// ---- Decoding ---------------------------------------------------------------------------

struct Stats {
  unsigned long frames = 0;
  aulo_header first{};
  bool layer_varies = false, mode_varies = false, rate_varies = false, bitrate_varies = false;
  double bitrate_sum = 0;
  aulo_timer_t duration{};
  uint64_t samples = 0;  // per channel, at the stream's rate
  unsigned long errors = 0;
  struct {
    aulo_error code;
    unsigned long count;
  } by_code[24]{};
  unsigned codes = 0;
  uint64_t id3v1_offset = UINT64_MAX;  // where an "ID3v1-like" lost sync was met
};

struct Session {
  Options options;
  Input *in;
  Output *out;
  Stats stats;
  aulo_stream *stream = nullptr;  // the run's, known from the first input call
  bool first_header_seen = false;
  InfoFrame info;
  Trim trim;
  uint64_t frames_decoded = 0;   // audio frames output (or counted, with --info)
  uint64_t samples_decoded = 0;  // their samples per channel, at the output rate
  uint64_t samples_played = 0;   // of these, the ones not trimmed
  bool frame_concealed = false;  // the frame in hand failed and is played anyway
  bool last_crc_failed = false;
  bool rate_changed = false;
  bool channels_warned = false;
  // progress
  bool progress = false;
  struct timespec last_progress{};
};

unsigned samples_per_frame(const aulo_header &header) {
  if (header.layer == AULO_LAYER_I) return 384;
  if (header.layer == AULO_LAYER_III && (header.flags & AULO_FLAG_LSF)) return 576;
  return 1152;
}

unsigned channel_count(aulo_mode mode) { return mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2; }

void count_error(Stats &stats, aulo_error code) {
  ++stats.errors;
  for (unsigned i = 0; i < stats.codes; ++i)
    if (stats.by_code[i].code == code) {
      ++stats.by_code[i].count;
      return;
    }
  if (stats.codes < sizeof stats.by_code / sizeof stats.by_code[0])
    stats.by_code[stats.codes++] = {code, 1};
}

// "CRC check failed: 2, lost synchronization: 1"
void describe_errors(const Stats &stats, char *out, size_t size) {
  out[0] = 0;
  size_t used = 0;
  for (unsigned i = 0; i < stats.codes && used < size; ++i) {
    aulo_stream probe;
    probe.error = stats.by_code[i].code;
    const char *message = aulo_stream_errorstr(&probe);
    used += static_cast<size_t>(std::snprintf(out + used, size - used, "%s%s: %lu",
                                              i ? ", " : "", message ? message : "unknown",
                                              stats.by_code[i].count));
  }
}

uint64_t elapsed_ms(const Stats &stats) {
  return static_cast<uint64_t>(aulo_timer_count(stats.duration, AULO_UNITS_MILLISECONDS));
}

void show_progress(Session &s) {
  if (!s.progress || elapsed_ms(s.stats) < 5000) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double since = static_cast<double>(now.tv_sec - s.last_progress.tv_sec) +
                       (now.tv_nsec - s.last_progress.tv_nsec) / 1e9;
  if (progress_shown && since < 0.2) return;
  s.last_progress = now;

  char time[32];
  format_time(time, sizeof time, elapsed_ms(s.stats));
  const Input &in = *s.in;
  if (in.size > 0) {
    const uint64_t done = in.read_total;
    std::fprintf(stderr, "\r%s: %s  %.1f / %.1f MiB  %3u%%", program, time, done / 1048576.0,
                 in.size / 1048576.0, static_cast<unsigned>(done * 100 / in.size));
  } else {
    std::fprintf(stderr, "\r%s: %s decoded", program, time);
  }
  progress_shown = true;
}

aulo_flow on_input(void *data, aulo_stream *stream) {
  Session &s = *static_cast<Session *>(data);
  s.stream = stream;
  return refill(*s.in, stream);
}

// The first frame may be an information frame: it is dropped before it is decoded, so its
// bytes do not enter the bit reservoir either.
aulo_flow on_header(void *data, const aulo_header *header) {
  Session &s = *static_cast<Session *>(data);
  if (s.first_header_seen) return AULO_FLOW_CONTINUE;
  s.first_header_seen = true;
  if (!find_info_frame(*header, s.stream->this_frame, s.stream->next_frame, s.info))
    return AULO_FLOW_CONTINUE;
  if (s.options.gapless)
    s.trim = trim_of(s.info, samples_per_frame(*header), s.options.half_rate && !s.options.info);
  return AULO_FLOW_IGNORE;
}

// Counts a frame of `length` samples and returns the part of it that is played.
Span take_frame(Session &s, unsigned length) {
  const Span span = played_span(s.trim, s.frames_decoded, s.samples_decoded, length);
  ++s.frames_decoded;
  s.samples_decoded += length;
  s.samples_played += span.last - span.first;
  return span;
}

// The library's own policy, kept here because this tool also counts the errors: a frame that
// fails its CRC plays the last good frame's subband samples once, a second failure in a row is
// muted, and every other error drops its frame.
aulo_flow on_error(void *data, aulo_stream *stream, aulo_frame *frame) {
  Session &s = *static_cast<Session *>(data);
  // The guard bytes behind the last frame are no frame, and no damage either.
  if (s.in->at_end && stream->this_frame >= stream->buffer_end - AULO_BUFFER_GUARD)
    return AULO_FLOW_CONTINUE;
  if (stream->error == AULO_ERROR_LOST_SYNC && stream->buffer_end - stream->this_frame >= 3 &&
      std::memcmp(stream->this_frame, "TAG", 3) == 0)
    s.stats.id3v1_offset = s.in->buffer_start + static_cast<uint64_t>(stream->this_frame - s.in->buffer);
  count_error(s.stats, stream->error);

  if (stream->error != AULO_ERROR_CRC) return AULO_FLOW_CONTINUE;
  if (s.last_crc_failed) aulo_frame_mute(frame);
  s.last_crc_failed = true;
  s.frame_concealed = true;
  return AULO_FLOW_IGNORE;
}

void record_frame(Stats &stats, const aulo_header &header) {
  if (stats.frames == 0) {
    stats.first = header;
  } else {
    stats.layer_varies |= header.layer != stats.first.layer;
    stats.mode_varies |= header.mode != stats.first.mode;
    stats.rate_varies |= header.samplerate != stats.first.samplerate;
    stats.bitrate_varies |= header.bitrate != stats.first.bitrate;
  }
  ++stats.frames;
  stats.bitrate_sum += static_cast<double>(header.bitrate);
  aulo_timer_add(&stats.duration, header.duration);
  stats.samples += samples_per_frame(header);
}

aulo_flow on_filter(void *data, const aulo_stream *, aulo_frame *frame) {
  Session &s = *static_cast<Session *>(data);
  if (!s.frame_concealed) s.last_crc_failed = false;
  s.frame_concealed = false;
  if (s.options.info) {
    record_frame(s.stats, frame->header);
    take_frame(s, samples_per_frame(frame->header));
    show_progress(s);
    return AULO_FLOW_IGNORE;  // no synthesis needed
  }
  return AULO_FLOW_CONTINUE;
}

aulo_flow on_output(void *data, const aulo_header *header, aulo_pcm *pcm) {
  Session &s = *static_cast<Session *>(data);
  Output &out = *s.out;

  if (out.fd < 0 && !open_output(out, pcm->channels, pcm->samplerate)) return AULO_FLOW_BREAK;
  if (pcm->samplerate != out.samplerate) {
    char time[32];
    format_time(time, sizeof time, s.samples_played * 1000 / out.samplerate);
    error("sample rate changes from %u Hz to %u Hz at %s; the output ends there",
          static_cast<unsigned>(out.samplerate), static_cast<unsigned>(pcm->samplerate), time);
    s.rate_changed = true;
    return AULO_FLOW_STOP;
  }
  if (pcm->channels != out.channels && !s.channels_warned) {
    char time[32];
    format_time(time, sizeof time, s.samples_played * 1000 / out.samplerate);
    warning("channel count changes from %u to %u at %s; mapped to %u", out.channels,
            static_cast<unsigned>(pcm->channels), time, out.channels);
    s.channels_warned = true;
  }
  record_frame(s.stats, *header);
  const Span span = take_frame(s, pcm->length);

  const unsigned frame_bytes = sample_bytes(out.format) * out.channels;
  for (unsigned i = span.first; i < span.last; ++i) {
    if (out.used + frame_bytes > sizeof out.buffer && !flush(out)) return AULO_FLOW_BREAK;
    unsigned char *p = out.buffer + out.used;
    for (unsigned ch = 0; ch < out.channels; ++ch) {
      aulo_fixed_t sample;
      if (pcm->channels == out.channels)
        sample = pcm->samples[ch][i];
      else if (pcm->channels == 1)
        sample = pcm->samples[0][i];  // mono spread to both channels
      else  // stereo mixed down: the mean, exact in 64 bits
        sample = static_cast<aulo_fixed_t>(
            (int64_t{pcm->samples[0][i]} + pcm->samples[1][i]) >> 1);
      put_sample(p, sample, out.format);
    }
    out.used += frame_bytes;
  }
  out.data_bytes += uint64_t{frame_bytes} * (span.last - span.first);
  show_progress(s);
  return AULO_FLOW_CONTINUE;
}

// ---- Reports ----------------------------------------------------------------------------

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

void print_info(const Session &s) {
  const Stats &st = s.stats;
  const aulo_header &h = st.first;
  const char *varies = " (varies)";
  char time[32], errors[512];
  format_time(time, sizeof time,
              s.trim.active ? s.samples_played * 1000 / h.samplerate : elapsed_ms(st));
  describe_errors(st, errors, sizeof errors);

  std::printf("input:       %s\n", s.in->name);
  std::printf("version:     %s\n", version_name(h));
  std::printf("layer:       %s%s\n", layer_name(h.layer), st.layer_varies ? varies : "");
  std::printf("mode:        %s%s\n", mode_name(h.mode), st.mode_varies ? varies : "");
  std::printf("sample rate: %u Hz%s\n", static_cast<unsigned>(h.samplerate),
              st.rate_varies ? varies : "");
  std::printf("channels:    %u%s\n", channel_count(h.mode), st.mode_varies ? varies : "");
  std::printf("crc:         %s\n", h.flags & AULO_FLAG_PROTECTION ? "yes" : "no");
  if (st.bitrate_varies)
    std::printf("bitrate:     %.1f kbit/s average\n", st.bitrate_sum / st.frames / 1000);
  else
    std::printf("bitrate:     %lu kbit/s%s\n", h.bitrate / 1000,
                h.flags & AULO_FLAG_FREE_FORMAT ? " (free format)" : "");
  std::printf("frames:      %lu\n", st.frames);
  if (s.info.kind[0]) {
    if (s.info.frames)
      std::printf("info frame:  %s, %lu frames\n", s.info.kind,
                  static_cast<unsigned long>(s.info.frames));
    else
      std::printf("info frame:  %s\n", s.info.kind);
  }
  if (s.info.encoder[0])
    std::printf("encoder:     %s, delay %u, padding %u\n", s.info.encoder, s.info.delay,
                s.info.padding);
  if (s.trim.active)
    std::printf("duration:    %s (%llu samples, gapless)\n", time,
                static_cast<unsigned long long>(s.samples_played));
  else
    std::printf("duration:    %s (%llu samples)\n", time,
                static_cast<unsigned long long>(st.samples));
  if (st.errors == 0)
    std::printf("errors:      0\n");
  else
    std::printf("errors:      %lu (%s)\n", st.errors, errors);
}

void print_summary(const Session &s) {
  if (quiet) return;
  clear_progress();
  const Stats &st = s.stats;
  const char *format_names[] = {"s16", "s24", "s32", "f32"};
  char time[32];
  format_time(time, sizeof time, s.samples_played * 1000 / s.out->samplerate);
  std::fprintf(stderr, "%s: %s -> %s: %s Layer %s, %u Hz, %u ch, %s, %s %s\n", program,
               s.in->name, s.out->name, version_name(st.first), layer_name(st.first.layer),
               static_cast<unsigned>(s.out->samplerate), s.out->channels, time,
               format_names[static_cast<int>(s.out->format)], s.out->wav ? "WAV" : "raw");
}

// Large buffers, so kept out of the stack.
Input input;
Output output;
Session session;

int run(const Options &options) {
  Session &s = session;
  Input *const in = &input;
  Output *const out = &output;
  s.options = options;
  s.in = in;
  s.out = out;

  // Input.
  const bool from_stdin = std::strcmp(options.input, "-") == 0;
  in->name = from_stdin ? "standard input" : options.input;
  in->fd = from_stdin ? STDIN_FILENO : open(options.input, O_RDONLY);
  if (in->fd < 0) {
    error("cannot open '%s': %s", options.input, std::strerror(errno));
    return 1;
  }
  struct stat in_stat;
  const bool in_stat_ok = fstat(in->fd, &in_stat) == 0;
  if (in_stat_ok && S_ISREG(in_stat.st_mode)) in->size = static_cast<uint64_t>(in_stat.st_size);

  // Output.
  char *derived = nullptr;
  out->fd = -1;
  out->format = options.format;
  if (!options.info) {
    out->name = options.output;
    if (!out->name) {
      if (from_stdin) {
        out->name = "-";
      } else {
        derived = default_output(options.input);
        if (!derived) {
          error("out of memory");
          return 1;
        }
        out->name = derived;
      }
    }
    const bool to_stdout = std::strcmp(out->name, "-") == 0;
    out->wav = !options.raw && (to_stdout || !(has_extension(out->name, ".raw") ||
                                               has_extension(out->name, ".pcm")));
    if (to_stdout && isatty(STDOUT_FILENO)) {
      error("refusing to write audio to a terminal: redirect standard output or name an OUTPUT");
      return 1;
    }
    struct stat out_stat;
    if (!to_stdout && in_stat_ok && stat(out->name, &out_stat) == 0 &&
        out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) {
      error("'%s' is the input; name another OUTPUT", out->name);
      return 1;
    }
  }

  s.progress = !quiet && isatty(STDERR_FILENO);
  clock_gettime(CLOCK_MONOTONIC, &s.last_progress);

  aulo_decoder decoder;
  aulo_decoder_init(&decoder, &s, on_input, on_header, on_filter,
                    options.info ? nullptr : on_output, on_error, nullptr);
  decoder.options = (options.half_rate ? AULO_OPTION_HALFSAMPLERATE : 0) |
                    (options.ignore_crc ? AULO_OPTION_IGNORECRC : 0);
  const int result = aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
  aulo_decoder_finish(&decoder);
  if (!from_stdin) close(in->fd);

  // An ID3v1 tag ends the file: the lost sync it causes is no damage.
  if (s.stats.id3v1_offset != UINT64_MAX && s.stats.id3v1_offset + 128 == in->read_total) {
    for (unsigned i = 0; i < s.stats.codes; ++i)
      if (s.stats.by_code[i].code == AULO_ERROR_LOST_SYNC) {
        --s.stats.errors;
        if (--s.stats.by_code[i].count == 0) s.stats.by_code[i] = s.stats.by_code[--s.stats.codes];
        break;
      }
  }

  bool ok = !in->failed && !out->failed && result == 0;
  if (result != 0 && !in->failed && !out->failed) error("decoding of '%s' failed", in->name);
  if (ok && s.stats.frames == 0) {
    error("no MPEG audio found in '%s'", in->name);
    ok = false;
  }
  if (!close_output(*out)) ok = false;
  clear_progress();

  if (s.stats.frames > 0) {
    if (options.info) {
      print_info(s);
    } else {
      if (s.stats.errors > 0) {
        char errors[512];
        describe_errors(s.stats, errors, sizeof errors);
        warning("%lu decoding errors, concealed or skipped (%s)", s.stats.errors, errors);
      }
      if (ok && !s.rate_changed) print_summary(s);
    }
  }
  if (s.rate_changed) ok = false;

  std::free(derived);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  switch (parse_options(argc, argv, options)) {
    case Parsed::done: return 0;
    case Parsed::usage_error: return 2;
    case Parsed::run: break;
  }
  return run(options);
}
