// aulo-bench: decodes a file held in memory through the reader or the staged calls (stream,
// frame, synthesis) to interleaved s16, and reports the speed in CPU time.
//
// Usage: aulo-bench [--isa SET] [--reader|--feed] [--stages] [--blocks] [--hash] FILE [N]
//        aulo-bench --kernels [N]
//   (default)  N passes (20) of the whole road to s16; seconds of audio per second of CPU.
//   --reader   the passes (and --hash) go through the reader as a host's do:
//              aulo_reader_open_memory, then aulo_reader_read to s16 in blocks of 4608
//              samples, gapless trimming and all.
//   --feed     as --reader, through a fed reader given the file in pieces of 4096 bytes, each
//              read until it needs more; also prints the bytes fed before the first sample.
//   --stages   N rounds (5) of five passes, one of each kind below, interleaved; prints each
//              kind's CPU time and the stages as differences of the medians (and of the
//              minima, which noise from other processes disturbs less).
//   --blocks   Layer III block types: how many granules of each channel are short blocks.
//   --hash     prints an FNV-1a hash of the s16 output (one pass), to compare kernel sets.
//   --kernels  every entry of every kernel set the machine runs, timed on the same input,
//              N calls a run (2000), best of 7 runs (bench/kernel_times.cpp).
//   --isa SET  caps the kernels at SET (as AULO_KERNELS does): portable (vector paths
//              disabled), sse2, sse41, avx2, avx512, neon, simd128.
//
// The stages are timed by passes that stop at successive points of the road, each over the
// whole file, and by subtracting: a pass has no timer calls inside it, so nothing is timed
// that the decoder does not do. The kinds of pass:
//   headers   frame headers only (aulo_header_decode);
//   spectrum  headers, then Layer III side information, scalefactors, Huffman decoding and
//             requantisation through the library's own stage functions, reading the main data
//             from the frame bodies laid end to end (the reservoir without its bound);
//   frame     aulo_frame_decode: the spectrum, then stereo, alias, IMDCT, overlap (Layer III),
//             or allocation, scalefactors and samples (Layers I, II);
//   synth     frame, then aulo_synth_frame;
//   s16       synth, then the conversion to s16 that aulo-decode does.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aulo.h"
#include "internal.h"
#include "kernel_times.h"
#include "pcm.h"

namespace {

double cpu_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keeps the compiler from dropping work whose result nothing reads.
void keep(const void *p) { __asm__ volatile("" : : "r"(p) : "memory"); }

struct Input {
  unsigned char *data = nullptr;
  size_t length = 0;  // including the guard bytes
};

// Reads the whole file and appends the guard bytes the last frame needs.
bool load(const char *name, Input &input) {
  std::FILE *file = std::fopen(name, "rb");
  if (!file) return false;
  size_t capacity = 1 << 20, length = 0;
  auto *data = static_cast<unsigned char *>(std::malloc(capacity));
  while (data) {
    length += std::fread(data + length, 1, capacity - length - AULO_BUFFER_GUARD, file);
    if (length < capacity - AULO_BUFFER_GUARD) break;
    capacity *= 2;
    auto *grown = static_cast<unsigned char *>(std::realloc(data, capacity));
    if (!grown) std::free(data);
    data = grown;
  }
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (!data || failed) {
    std::free(data);
    return false;
  }
  std::memset(data + length, 0, AULO_BUFFER_GUARD);
  input.data = data;
  input.length = length + AULO_BUFFER_GUARD;
  return true;
}

// FNV-1a over bytes.
struct Hash {
  uint64_t value = 0xcbf29ce484222325u;
  void add(const void *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      value ^= static_cast<const unsigned char *>(bytes)[i];
      value *= 0x100000001b3u;
    }
  }
};

// What a pass does after the header: the kinds of pass, each going one step further.
enum class Pass { headers, spectrum, frame, synth, s16 };
constexpr const char *pass_names[] = {"headers", "spectrum", "frame", "synth", "s16"};
constexpr unsigned pass_count = 5;

struct Totals {
  unsigned long frames = 0;
  double audio = 0;  // seconds
  const char *layer = "?";
  uint32_t samplerate = 0;
  unsigned channels = 0;
};

// The decoder's records and buffers, allocated once: the frame and synthesis records are large.
struct Decoder {
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
  int16_t s16[2 * 1152];
  aulo_fixed_t xr[2][576];
  unsigned char *main_data;  // frame bodies end to end, for the spectrum pass
  size_t main_data_length;
  Hash *hash;  // null unless the output is hashed
};

// The channels interleaved, as a file has them, by aulo-decode's own conversion.
void to_s16(Decoder &d) {
  const aulo_pcm &pcm = d.synth.pcm;
  aulo::kernels().to_s16(pcm.samples[0], pcm.channels == 2 ? pcm.samples[1] : nullptr,
                         pcm.length, d.s16);
  keep(d.s16);
  if (d.hash) d.hash->add(d.s16, sizeof d.s16[0] * pcm.channels * pcm.length);
}

// Layer III, after the header: side information, then the library's own granule step for the
// scalefactors, Huffman decoding and requantisation of both channels.
void spectrum(Decoder &d, const aulo_header &header) {
  const unsigned nch = aulo::channel_count(header);
  const bool lsf = (header.flags & AULO_FLAG_LSF) != 0;
  aulo::layer3_sideinfo si{};
  unsigned data_bits, private_bit_count;
  if (aulo::III_sideinfo(&d.stream.bits, nch, lsf, &si, &data_bits, &private_bit_count)) return;

  const unsigned char *body = aulo_bit_nextbyte(&d.stream.bits);
  if (d.stream.next_frame < body) return;
  const auto body_bytes = static_cast<size_t>(d.stream.next_frame - body);
  const size_t held = d.main_data_length;
  std::memcpy(d.main_data + held, body, body_bytes);
  d.main_data_length += body_bytes;
  if (si.main_data_begin > held) return;
  aulo_bitptr ptr;
  aulo_bit_init(&ptr, d.main_data + held - si.main_data_begin);

  for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr) {
    const uint8_t *sfbwidth[2];
    if (aulo::III_spectra(&ptr, header, &si, gr, d.xr, sfbwidth)) return;
    keep(d.xr);
  }
}

// One pass of the given kind over the whole input.
void decode(Decoder &d, const Input &input, Pass pass, Totals &totals) {
  aulo_stream_init(&d.stream);
  aulo_frame_init(&d.frame);
  aulo_synth_init(&d.synth);
  aulo_stream_buffer(&d.stream, input.data, input.length);
  d.main_data_length = 0;
  aulo_timer_t played = aulo_timer_zero;
  totals.frames = 0;
  aulo_header &header = d.frame.header;

  for (;;) {
    const int result = pass < Pass::frame ? aulo_header_decode(&header, &d.stream)
                                          : aulo_frame_decode(&d.frame, &d.stream);
    if (result == -1) {
      if (AULO_RECOVERABLE(d.stream.error)) continue;
      break;  // the end of the buffer
    }
    if (pass == Pass::spectrum && header.layer == AULO_LAYER_III) spectrum(d, header);
    if (pass >= Pass::synth) aulo_synth_frame(&d.synth, &d.frame);
    if (pass >= Pass::s16) to_s16(d);
    keep(&d.frame);
    aulo_timer_add(&played, header.duration);
    ++totals.frames;
  }
  aulo_frame_finish(&d.frame);
  aulo_stream_finish(&d.stream);

  static const char *const layers[] = {"?", "I", "II", "III"};
  totals.layer = layers[header.layer <= 3 ? header.layer : 0];
  totals.samplerate = header.samplerate;
  totals.channels = aulo::channel_count(header);
  totals.audio = static_cast<double>(aulo_timer_count(played, AULO_UNITS_MILLISECONDS)) / 1000;
}

double timed(Decoder &d, const Input &input, Pass pass, Totals &totals) {
  const double start = cpu_seconds();
  decode(d, input, pass, totals);
  return cpu_seconds() - start;
}

double median(double *values, long n) {
  std::sort(values, values + n);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A stage's time: the difference of two kinds of pass, by their medians and by their minima.
struct Stage {
  double median, minimum;
};

void print_stage(const char *name, Stage stage, double total, double samples) {
  std::printf("  %-44s %7.1f ms %7.1f ms %5.1f%% %6.1f ns\n", name, 1000 * stage.median,
              1000 * stage.minimum, 100 * stage.median / total, 1e9 * stage.median / samples);
}

// Median CPU time of each kind of pass over interleaved rounds, and the stages between them.
void stages(Decoder &d, const Input &input, long rounds, Totals &totals) {
  auto *times = static_cast<double *>(std::calloc(pass_count * static_cast<size_t>(rounds),
                                                  sizeof(double)));
  if (!times) return;
  for (long r = 0; r < rounds; ++r)
    for (unsigned p = 0; p < pass_count; ++p)
      times[p * rounds + r] = timed(d, input, static_cast<Pass>(p), totals);

  Stage pass[pass_count];
  std::printf("passes: CPU time over %ld interleaved rounds, median (min .. max)\n", rounds);
  for (unsigned p = 0; p < pass_count; ++p) {
    double *t = times + p * rounds;
    pass[p] = {median(t, rounds), t[0]};
    std::printf("  %-10s %8.1f ms  (%.1f .. %.1f)\n", pass_names[p], 1000 * pass[p].median,
                1000 * t[0], 1000 * t[rounds - 1]);
  }
  std::free(times);

  const auto between = [&](Pass from, Pass to) {
    const Stage &a = pass[static_cast<unsigned>(from)], &b = pass[static_cast<unsigned>(to)];
    return Stage{b.median - a.median, b.minimum - a.minimum};
  };
  const double total = pass[4].median;
  const double samples = totals.audio * totals.samplerate * totals.channels;
  // ns per output sample, counting each channel's samples.
  std::printf("stages: differences of the passes' CPU times\n  %-44s %10s %10s %6s %9s\n", "",
              "median", "minimum", "share", "/sample");
  print_stage("headers", pass[0], total, samples);
  if (std::strcmp(totals.layer, "III") == 0) {
    print_stage("side info, scalefactors, Huffman, requantise",
                between(Pass::headers, Pass::spectrum), total, samples);
    print_stage("stereo, alias, IMDCT, overlap, reservoir", between(Pass::spectrum, Pass::frame),
                total, samples);
  } else {
    print_stage("allocation, scalefactors, samples", between(Pass::headers, Pass::frame), total,
                samples);
  }
  print_stage("synthesis", between(Pass::frame, Pass::synth), total, samples);
  print_stage("s16 conversion", between(Pass::synth, Pass::s16), total, samples);
  print_stage("total to s16", pass[4], total, samples);
}

// Reads what the reader gives now into the pass's samples.
void read_now(aulo_reader *r, Hash *hash, int64_t &samples, struct aulo_reader_info &info) {
  static int16_t block[2 * 4608];
  if (aulo_reader_info(r, &info) != 0) return;
  for (long n; (n = aulo_reader_read(r, block, 4608, AULO_PCM_S16)) > 0;) {
    keep(block);
    if (hash) hash->add(block, sizeof block[0] * info.channels * static_cast<size_t>(n));
    samples += n;
  }
}

// The bytes a fed reader takes, one at a time, before it gives its first sample (the latency
// of a live stream); the size when it gives none before the end.
size_t bytes_before_first_sample(const Input &input) {
  const size_t size = input.length - AULO_BUFFER_GUARD;
  aulo_reader *r = aulo_reader_open_feed(0, nullptr);
  int16_t pcm[2];
  size_t at = 0;
  while (at < size) {
    aulo_reader_feed(r, input.data + at++, 1);
    if (aulo_reader_read(r, pcm, 1, AULO_PCM_S16) > 0) break;
  }
  aulo_reader_close(r);
  return at;
}

// One pass through the reader, from memory or fed in pieces: the samples per channel read, 0
// when it finds no MPEG audio.
int64_t read_all(const Input &input, bool fed, Hash *hash, Totals &totals) {
  constexpr size_t piece = 4096;
  const size_t size = input.length - AULO_BUFFER_GUARD;
  int error;
  aulo_reader *r = fed ? aulo_reader_open_feed(0, &error)
                       : aulo_reader_open_memory(input.data, size, 0, &error);
  if (!r) return 0;
  struct aulo_reader_info info{};
  int64_t samples = 0;
  if (fed) {
    for (size_t at = 0; at < size; at += piece) {
      aulo_reader_feed(r, input.data + at, std::min(piece, size - at));
      read_now(r, hash, samples, info);
    }
    aulo_reader_feed_end(r);
  }
  read_now(r, hash, samples, info);
  static const char *const layers[] = {"?", "I", "II", "III"};
  totals.layer = layers[info.layer <= 3 ? info.layer : 0];
  totals.samplerate = info.samplerate;
  totals.channels = info.channels;
  totals.audio = info.samplerate ? static_cast<double>(samples) / info.samplerate : 0;
  aulo_reader_close(r);
  return samples;
}

// Counts the Layer III granules of each channel by block type.
void blocks(const Input &input) {
  aulo_stream stream;
  aulo_header header;
  aulo_stream_init(&stream);
  aulo_header_init(&header);
  aulo_stream_buffer(&stream, input.data, input.length);
  unsigned long count[2][4] = {}, mixed = 0;
  for (;;) {
    if (aulo_header_decode(&header, &stream) == -1) {
      if (AULO_RECOVERABLE(stream.error)) continue;
      break;  // the end of the buffer
    }
    if (header.layer != AULO_LAYER_III) continue;
    const unsigned nch = aulo::channel_count(header);
    const bool lsf = (header.flags & AULO_FLAG_LSF) != 0;
    aulo::layer3_sideinfo si{};
    unsigned data_bits, private_bit_count;
    if (aulo::III_sideinfo(&stream.bits, nch, lsf, &si, &data_bits, &private_bit_count)) continue;
    for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr) {
      for (unsigned ch = 0; ch < nch; ++ch) {
        const aulo::layer3_channel &channel = si.granules[gr].channels[ch];
        ++count[ch][channel.block_type & 3];
        if (channel.flags & aulo::III_MIXED_BLOCK_FLAG) ++mixed;
      }
    }
  }
  aulo_stream_finish(&stream);
  for (unsigned ch = 0; ch < 2; ++ch) {
    const unsigned long all = count[ch][0] + count[ch][1] + count[ch][2] + count[ch][3];
    if (all == 0) continue;
    std::printf("channel %u: %lu granules: %lu normal, %lu start, %lu short (%.1f%%), %lu stop\n",
                ch, all, count[ch][0], count[ch][1], count[ch][2],
                100.0 * static_cast<double>(count[ch][2]) / static_cast<double>(all),
                count[ch][3]);
  }
  std::printf("mixed blocks: %lu\n", mixed);
}

bool parse_isa(const char *name, aulo::isa &set) {
  for (unsigned s = 0; s < aulo::isa_count; ++s)
    if (std::strcmp(name, aulo::isa_name(static_cast<aulo::isa>(s))) == 0) {
      set = static_cast<aulo::isa>(s);
      return true;
    }
  return false;
}

using aulo::isa_name;

int usage() {
  std::fprintf(stderr,
               "usage: aulo-bench [--isa portable|sse2|sse41|avx2|avx512|...] [--reader|--feed] "
               "[--stages|--blocks|--hash] FILE [N]\n"
               "       aulo-bench --kernels [N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  enum class Mode { speed, stages, blocks, hash, kernels } mode = Mode::speed;
  bool reader = false, fed = false;
  const char *name = nullptr;
  long passes = 0;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--isa") == 0) {
      aulo::isa set;
      if (++i == argc || !parse_isa(argv[i], set)) return usage();
      aulo::cap_kernel_isa(set);
    } else if (std::strcmp(arg, "--reader") == 0) {
      reader = true;
    } else if (std::strcmp(arg, "--feed") == 0) {
      reader = fed = true;
    } else if (std::strcmp(arg, "--stages") == 0) {
      mode = Mode::stages;
    } else if (std::strcmp(arg, "--blocks") == 0) {
      mode = Mode::blocks;
    } else if (std::strcmp(arg, "--hash") == 0) {
      mode = Mode::hash;
    } else if (std::strcmp(arg, "--kernels") == 0) {
      mode = Mode::kernels;
    } else if (arg[0] == '-' && arg[1] != 0) {
      return usage();
    } else if (!name && mode != Mode::kernels) {
      name = arg;
    } else if (passes == 0) {
      passes = std::strtol(arg, nullptr, 10);
      if (passes < 1) return usage();
    } else {
      return usage();
    }
  }
  if (mode == Mode::kernels) return time_kernels(passes ? passes : 2000);
  if (!name) return usage();
  if (passes == 0) passes = mode == Mode::stages ? 5 : 20;

  Input input;
  if (!load(name, input)) {
    std::fprintf(stderr, "aulo-bench: cannot read '%s': %s\n", name, std::strerror(errno));
    return 1;
  }
  if (reader && (mode == Mode::hash || mode == Mode::speed)) {
    Hash hash;
    Totals totals;
    const double start = cpu_seconds();
    int64_t samples = 0;
    for (long i = 0; i < (mode == Mode::hash ? 1 : passes); ++i)
      samples = read_all(input, fed, mode == Mode::hash ? &hash : nullptr, totals);
    const double cpu = cpu_seconds() - start;
    const size_t latency = fed && mode == Mode::speed ? bytes_before_first_sample(input) : 0;
    std::free(input.data);
    if (samples == 0) {
      std::fprintf(stderr, "aulo-bench: no MPEG audio found in '%s'\n", name);
      return 1;
    }
    if (mode == Mode::hash) {
      std::printf("%016llx\n", static_cast<unsigned long long>(hash.value));
      return 0;
    }
    std::printf("%s: layer %s, %lld samples, %.3f s of audio, %ld passes through the %sreader "
                "to s16; kernels %s\n%.3f s CPU, %.1f seconds of audio per second of CPU\n",
                name, totals.layer, static_cast<long long>(samples), totals.audio, passes,
                fed ? "fed " : "", isa_name(aulo::kernel_isa()), cpu,
                totals.audio * static_cast<double>(passes) / cpu);
    if (fed) std::printf("first sample after %zu bytes fed\n", latency);
    return 0;
  }
  if (mode == Mode::blocks) {
    blocks(input);
    std::free(input.data);
    return 0;
  }

  auto *d = static_cast<Decoder *>(std::malloc(sizeof(Decoder)));
  unsigned char *main_data = static_cast<unsigned char *>(std::calloc(input.length, 1));
  if (!d || !main_data) return 1;
  d->main_data = main_data;
  Hash hash;
  d->hash = mode == Mode::hash ? &hash : nullptr;

  Totals totals;
  int status = 0;
  if (mode == Mode::stages) {
    decode(*d, input, Pass::headers, totals);
    if (totals.frames)
      std::printf("%s: layer %s, %u Hz, %u channels, %lu frames, %.3f s of audio; kernels %s\n",
                  name, totals.layer, totals.samplerate, totals.channels, totals.frames,
                  totals.audio, isa_name(aulo::kernel_isa()));
    if (totals.frames) stages(*d, input, passes, totals);
  } else if (mode == Mode::hash) {
    decode(*d, input, Pass::s16, totals);
    if (totals.frames) std::printf("%016llx\n", static_cast<unsigned long long>(hash.value));
  } else {
    const double cpu = [&] {
      double sum = 0;
      for (long i = 0; i < passes; ++i) sum += timed(*d, input, Pass::s16, totals);
      return sum;
    }();
    if (totals.frames) {
      std::printf("%s: %lu frames, %.3f s of audio, %ld passes to s16; kernels %s\n", name,
                  totals.frames, totals.audio, passes, isa_name(aulo::kernel_isa()));
      std::printf("%.3f s CPU, %.1f seconds of audio per second of CPU\n", cpu,
                  totals.audio * static_cast<double>(passes) / cpu);
    }
  }
  if (totals.frames == 0) {
    std::fprintf(stderr, "aulo-bench: no MPEG audio found in '%s'\n", name);
    status = 1;
  }
  std::free(main_data);
  std::free(d);
  std::free(input.data);
  return status;
}
