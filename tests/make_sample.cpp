// The project's synthesised music: 4.5 seconds of tones, a melody on the left and a bass line
// on the right, 44100 Hz stereo. OUTPUT ending in .wav gets it as 16-bit PCM, the input from
// which lame encodes the bundled examples/sample.mp3 (scripts/make-sample.sh); any other name
// gets MPEG-1 Layer I at 192 kbit/s with CRC, examples/sample.mp1, which no packaged encoder
// writes: the tones are split into subbands by the encoder's analysis filterbank and quantised
// by the tests' Layer I writer.
// Usage: make-sample OUTPUT
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "layer1_writer.h"

namespace {

using aulo_test::Layer1Format;
using aulo_test::Layer1Samples;

void fail(const char *what, const char *name) {
  std::fprintf(stderr, "make-sample: %s %s\n", what, name);
  std::exit(1);
}

// The analysis filterbank of the standard's encoder model, in double precision: each call
// takes the next 32 PCM samples of one channel and gives one slot of 32 subband samples. Its
// window is the synthesis window divided by 32.
class SubbandAnalysis {
 public:
  SubbandAnalysis() {
    const char *const path = AULO_TABLES_DIR "/synthesis-window.txt";
    std::FILE *file = std::fopen(path, "r");
    if (!file) fail("cannot open", path);
    char line[256];
    unsigned count = 0;
    while (std::fgets(line, sizeof line, file)) {
      unsigned n;
      long value;
      if (line[0] == '#' || std::sscanf(line, "%u %ld", &n, &value) != 2 || n >= 512) continue;
      window_[n] = value / 65536.0 / 32;
      ++count;
    }
    std::fclose(file);
    if (count != 512) fail("incomplete window table", path);
  }

  std::array<double, 32> slot(const double *pcm) {
    for (unsigned i = 511; i >= 32; --i) history_[i] = history_[i - 32];
    for (unsigned i = 0; i < 32; ++i) history_[31 - i] = pcm[i];

    std::array<double, 64> y{};
    for (unsigned i = 0; i < 64; ++i)
      for (unsigned j = 0; j < 8; ++j) y[i] += window_[i + 64 * j] * history_[i + 64 * j];

    std::array<double, 32> out{};
    for (unsigned sb = 0; sb < 32; ++sb)
      for (unsigned k = 0; k < 64; ++k)
        out[sb] += std::cos((2.0 * sb + 1) * (k - 16.0) * std::numbers::pi / 64) * y[k];
    return out;
  }

 private:
  std::array<double, 512> history_{};  // newest sample first
  std::array<double, 512> window_{};
};

constexpr double step_seconds = 0.5;
constexpr unsigned steps = 9;
// A minor: a melody on the left, a bass line on the right, one note each half second.
constexpr double melody[steps] = {440.0, 523.25, 659.26, 587.33, 523.25,
                                  659.26, 783.99, 880.0, 440.0};
constexpr double bass[steps] = {110.0, 110.0, 130.81, 130.81, 146.83,
                                146.83, 164.81, 164.81, 110.0};

// A struck note: a 10 ms attack, then an exponential decay; each note rings on under the next.
double note(double frequency, double t) {
  if (t < 0) return 0;
  const double envelope = t < 0.01 ? t / 0.01 : std::exp(-3.0 * (t - 0.01));
  return envelope * std::sin(2 * std::numbers::pi * frequency * t);
}

double channel_sample(const double (&notes)[steps], double t) {
  double sum = 0;
  for (unsigned n = 0; n < steps; ++n) sum += 0.3 * note(notes[n], t - n * step_seconds);
  return sum;
}

constexpr unsigned samplerate = 44100;
const double (*const notes[2])[steps] = {&melody, &bass};

double sample(unsigned ch, unsigned long n) {
  return channel_sample(*notes[ch], static_cast<double>(n) / samplerate);
}

void put(std::FILE *out, const void *data, size_t size, const char *name) {
  if (std::fwrite(data, 1, size, out) != size) fail("cannot write", name);
}

void put_le(std::FILE *out, unsigned long value, unsigned bytes, const char *name) {
  unsigned char data[4];
  for (unsigned i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(value >> (8 * i));
  put(out, data, bytes, name);
}

void write_layer1(std::FILE *out, const char *name) {
  Layer1Format format;
  format.mode = AULO_MODE_STEREO;
  format.bitrate_index = 6;  // 192 kbit/s
  format.samplerate_index = 0;
  format.protection = true;
  if (format.samplerate() != samplerate) fail("wrong sample rate for", name);
  const unsigned long slot_bytes = 12 * format.bitrate();  // a frame's slots, times samplerate

  SubbandAnalysis analysis[2];
  const auto frames = static_cast<unsigned>(std::ceil(steps * step_seconds * samplerate / 384));
  unsigned long padding_rest = 0;
  for (unsigned f = 0; f < frames; ++f) {
    // Pad as often as keeps the average at the nominal bitrate.
    padding_rest += slot_bytes % samplerate;
    format.padding = padding_rest >= samplerate;
    if (format.padding) padding_rest -= samplerate;

    Layer1Samples samples{};
    for (unsigned s = 0; s < 12; ++s) {
      for (unsigned ch = 0; ch < 2; ++ch) {
        double pcm[32];
        for (unsigned i = 0; i < 32; ++i) pcm[i] = sample(ch, 384ul * f + 32 * s + i);
        samples[ch][s] = analysis[ch].slot(pcm);
      }
    }

    const std::vector<uint8_t> frame =
        aulo_test::write_layer1_frame(format, aulo_test::quantise_layer1(format, samples));
    put(out, frame.data(), frame.size(), name);
  }
}

// A RIFF WAVE file of 16-bit samples, rounded to nearest.
void write_wav(std::FILE *out, const char *name) {
  const auto length = static_cast<unsigned long>(steps * step_seconds * samplerate);
  const unsigned long data_bytes = length * 2 * 2;
  put(out, "RIFF", 4, name);
  put_le(out, 36 + data_bytes, 4, name);
  put(out, "WAVEfmt ", 8, name);
  put_le(out, 16, 4, name);
  put_le(out, 1, 2, name);  // integer PCM
  put_le(out, 2, 2, name);
  put_le(out, samplerate, 4, name);
  put_le(out, samplerate * 4, 4, name);
  put_le(out, 4, 2, name);
  put_le(out, 16, 2, name);
  put(out, "data", 4, name);
  put_le(out, data_bytes, 4, name);
  for (unsigned long n = 0; n < length; ++n)
    for (unsigned ch = 0; ch < 2; ++ch)
      put_le(out, static_cast<unsigned long>(std::lround(sample(ch, n) * 32767.0)), 2, name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample OUTPUT\n");
    return 2;
  }
  const std::string name = argv[1];
  std::FILE *out = std::fopen(argv[1], "wb");
  if (!out) fail("cannot create", argv[1]);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0)
    write_wav(out, argv[1]);
  else
    write_layer1(out, argv[1]);
  if (std::fclose(out) != 0) fail("cannot write", argv[1]);
  return 0;
}
