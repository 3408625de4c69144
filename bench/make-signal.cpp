// make-signal: writes a reproducible music-like test signal as a 16-bit stereo WAV file, the
// input that bench/compare encodes. Everything comes from one seeded generator, so the same
// program writes the same bytes.
//
// Usage: make-signal OUTPUT.wav [SECONDS]
//
// What it holds, so that an encoder meets what music makes it do:
// - chords of four voices with a few harmonics and vibrato, the root moving every two seconds,
//   and a bass line an octave below the root: tonal, long blocks;
// - a low drum hit on every beat, a falling sine with a sharp attack and a quick decay;
// - noise bursts with sharp onsets (on the off-beats, and at random sixteenths): transients
//   that make an encoder switch to short blocks;
// - a noise floor about 60 dB down.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr unsigned rate = 44100;
constexpr double beat = 0.5;  // seconds: 120 beats a minute

// xorshift64*: small, fast and the same on every machine.
struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }  // [0, 1)
  double noise() { return 2 * uniform() - 1; }
};

double note_hz(double semitones_from_a4) { return 440 * std::pow(2.0, semitones_from_a4 / 12); }

// A voice: a tone with three harmonics, its pitch wobbling by vibrato.
struct Voice {
  double phase = 0;
  double vibrato_phase = 0;
  double vibrato_rate = 5.5;  // Hz
  double sample(double hz) {
    vibrato_phase += 2 * pi * vibrato_rate / rate;
    phase += 2 * pi * hz * (1 + 0.004 * std::sin(vibrato_phase)) / rate;
    if (phase > 2 * pi) phase -= 2 * pi;
    return std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase) +
           0.12 * std::sin(5 * phase);
  }
};

// Chord shapes in semitones above the root: major, minor, seventh, suspended.
constexpr int shapes[4][4] = {{0, 4, 7, 12}, {0, 3, 7, 12}, {0, 4, 7, 10}, {0, 5, 7, 12}};

struct Song {
  Random random{0x5eed5eed5eed5eedu};
  Voice voices[4], bass;
  int root = -9;  // C4, as semitones from A4
  int shape = 0;
  double drum_phase = 0, drum_age = 1e9;  // seconds since the last hit
  double burst_age = 1e9, burst_level = 0, burst_decay = 1, burst_pan = 0.5;
  double burst_low = 0;                   // one-pole low-pass state, colours the bursts
  unsigned long n = 0;

  void next_chord() {
    static constexpr int steps[] = {-5, -3, 2, 5, 7, 4, -2, 3};
    root += steps[random.next() % 8];
    while (root < -14) root += 12;
    while (root > 0) root -= 12;
    shape = static_cast<int>(random.next() % 4);
    for (auto &voice : voices) voice.vibrato_rate = 4.5 + 2 * random.uniform();
  }

  void burst(double level, double decay_seconds) {
    burst_age = 0;
    burst_level = level;
    burst_decay = decay_seconds;
    burst_pan = random.uniform();
  }

  // At the start of every sixteenth note: chord changes, drum hits, bursts.
  void sixteenth(unsigned long index) {
    if (index % 16 == 0) next_chord();
    if (index % 4 == 0) {
      drum_age = 0;
      drum_phase = 0;
    }
    if (index % 4 == 2)
      burst(0.5, 0.06);  // off-beat
    else if (random.uniform() < 0.7)
      burst(0.35, 0.02);  // random sharp ticks
  }

  void sample(double &left, double &right) {
    const double t = static_cast<double>(n) / rate;
    const auto sixteenth_samples = static_cast<unsigned long>(beat / 4 * rate);
    if (n % sixteenth_samples == 0) sixteenth(n / sixteenth_samples);
    ++n;

    // Chord: voices spread across the stereo field, swelling slowly.
    const double swell = 0.75 + 0.25 * std::sin(2 * pi * t / 7.3);
    double l = 0, r = 0;
    for (int v = 0; v < 4; ++v) {
      const double s = 0.06 * swell * voices[v].sample(note_hz(root + shapes[shape][v]));
      const double pan = 0.2 + 0.2 * v;
      l += (1 - pan) * s;
      r += pan * s;
    }
    const double b = 0.12 * bass.sample(note_hz(root - 12));
    l += b;
    r += b;

    // Low drum: 110 Hz falling to 45 Hz, attack in two milliseconds.
    if (drum_age < 0.6) {
      const double hz = 45 + 65 * std::exp(-drum_age / 0.04);
      drum_phase += 2 * pi * hz / rate;
      const double envelope = std::min(1.0, drum_age / 0.002) * std::exp(-drum_age / 0.12);
      const double d = 0.45 * envelope * std::sin(drum_phase);
      l += d;
      r += d;
      drum_age += 1.0 / rate;
    }

    // Noise bursts: full level at once, then decaying; brightened by removing the low part.
    if (burst_age < 8 * burst_decay) {
      const double white = random.noise();
      burst_low += 0.2 * (white - burst_low);
      const double s = burst_level * std::exp(-burst_age / burst_decay) * (white - burst_low);
      l += (1 - burst_pan) * s;
      r += burst_pan * s;
      burst_age += 1.0 / rate;
    }

    // Noise floor, about -60 dB, independent in each channel.
    l += 0.001 * random.noise();
    r += 0.001 * random.noise();
    left = l;
    right = r;
  }
};

int16_t to_pcm(double x) {
  const double soft = std::tanh(x);  // never clips
  return static_cast<int16_t>(std::lround(soft * 32000));
}

void put_le(unsigned char *&p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
}

void put_tag(unsigned char *&p, const char *tag) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(tag[i]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-signal OUTPUT.wav [SECONDS]\n");
    return 2;
  }
  const long seconds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 300;
  if (seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "make-signal: SECONDS must be 1 to 3600\n");
    return 2;
  }
  std::FILE *out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const auto frames = static_cast<uint32_t>(seconds) * rate;
  const uint32_t data_bytes = frames * 4;
  unsigned char header[44], *p = header;
  put_tag(p, "RIFF");
  put_le(p, 36 + data_bytes, 4);
  put_tag(p, "WAVE");
  put_tag(p, "fmt ");
  put_le(p, 16, 4);
  put_le(p, 1, 2);  // PCM
  put_le(p, 2, 2);
  put_le(p, rate, 4);
  put_le(p, rate * 4, 4);
  put_le(p, 4, 2);
  put_le(p, 16, 2);
  put_tag(p, "data");
  put_le(p, data_bytes, 4);
  std::fwrite(header, 1, sizeof header, out);

  static Song song;
  unsigned char block[4096 * 4];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = frames - done < 4096 ? frames - done : 4096;
    unsigned char *q = block;
    for (uint32_t i = 0; i < count; ++i) {
      double left, right;
      song.sample(left, right);
      put_le(q, static_cast<uint16_t>(to_pcm(left)), 2);
      put_le(q, static_cast<uint16_t>(to_pcm(right)), 2);
    }
    std::fwrite(block, 1, static_cast<size_t>(q - block), out);
    done += count;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
