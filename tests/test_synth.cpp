// Synthesis: the window table against the standard's window and the transform constants against
// their rule, the exact outputs of an impulse through the transform and both windowings, the PCM
// bookkeeping, and a comparison with the standard's synthesis computed from its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

#include "internal.h"

namespace {

constexpr long double pi = std::numbers::pi_v<long double>;

// D(n) x 65536, n = 0..511, from the shared copy of the standard's window; empty when absent.
std::vector<int32_t> read_window() {
  std::ifstream file(AULO_TABLES_DIR "/synthesis-window.txt");
  std::vector<int32_t> window(512);
  std::vector<bool> seen(512);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned n;
    int32_t value;
    if (!(fields >> n >> value) || n >= 512 || seen[n]) return {};
    window[n] = value;
    seen[n] = true;
  }
  for (bool s : seen)
    if (!s) return {};
  return window;
}

#define REQUIRE_WINDOW(window)                                                             \
  const std::vector<int32_t> window = read_window();                                       \
  if (window.empty()) GTEST_SKIP() << "no readable synthesis-window.txt in " AULO_TABLES_DIR

// ---- Tables ------------------------------------------------------------------------------------

TEST(SynthWindow, EveryEntryIsTheStandardsCoefficientAtRowPlus32TimesColumn) {
  REQUIRE_WINDOW(window);
  for (unsigned i = 0; i < 17; ++i)
    for (unsigned j = 0; j < 32; ++j)
      EXPECT_EQ(aulo::D[i][j], window[32 * (j % 16) + i]) << "D[" << i << "][" << j << "]";
}

TEST(SynthWindow, WindowIsAntisymmetricWhereTheMirroredOutputsRelyOnIt) {
  REQUIRE_WINDOW(window);
  for (unsigned n = 1; n < 512; ++n)
    if (n % 64 != 0) {
      EXPECT_EQ(window[512 - n], -window[n]) << "D(" << n << ")";
    }
}

TEST(SynthCos64, EveryConstantIsTheRoundedCosine) {
  for (unsigned k = 0; k < 32; ++k) {
    const long double exact = std::cos(k * pi / 64) * 268435456.0L;
    EXPECT_EQ(aulo::cos64[k], std::llround(exact)) << "cos64(" << k << ")";
  }
}

// ---- Transform ---------------------------------------------------------------------------------

// X[i] of in[0] = 1.0 is cos(i pi / 64) less what the recursion's truncations lose; these exact
// values pin each product's rounding, which the comparison with the exact transform below cannot.
TEST(SynthDct32, UnitImpulseGivesTheCosinesLessTheRecursionsTruncations) {
  aulo_fixed_t in[32] = {0x10000000};
  aulo_fixed_t X[32];
  aulo::dct32(in, X);

  struct Case {
    unsigned i;
    aulo_fixed_t X;
  };
  const Case cases[] = {
      {0, 268435456},  {1, 268112114},  {2, 267142866},
      {3, 265530046},  // two units below cos64(3): the recursion's truncations
      {16, 189812531}, {31, 13171500},
  };
  for (const Case &c : cases) EXPECT_EQ(X[c.i], c.X) << "X[" << c.i << "]";
}

TEST(SynthDct32, MatchesTheExactTransform) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<aulo_fixed_t> sample(-(1 << 26), 1 << 26);
  aulo_fixed_t in[32];
  for (aulo_fixed_t &x : in) x = sample(rng);

  aulo_fixed_t X[32];
  aulo::dct32(in, X);

  for (unsigned i = 0; i < 32; ++i) {
    long double exact = 0;
    for (unsigned k = 0; k < 32; ++k) exact += in[k] * std::cos((2 * k + 1) * i * pi / 64);
    // 80 truncated products through five levels: measured under 60 units over 20,000 random
    // transforms (one unit lost in every product could add up to 194 at X[31]); a wrong term
    // costs millions.
    EXPECT_NEAR(X[i], exact, 96) << "X[" << i << "]";
  }
}

// ---- Windowing --------------------------------------------------------------------------------

// The windowing as its definition reads: each output the wrapping sum of its truncated window
// products over the transforms of the last sixteen slots, kept here plainly by age (0 the
// newest): out[r] adds X[16 + r] at the even ages and subtracts X[16 - r] at the odd ones,
// weighed by D[r][age]; out[32 - r] adds both, weighed by D[r][15 - age].
class DirectWindowing {
 public:
  void slot(const aulo_fixed_t in[32], aulo_fixed_t out[32]) {
    newest = (newest + 15) % 16;
    aulo::dct32(in, X[newest]);
    for (unsigned r = 0; r <= 16; ++r) {
      uint32_t a = 0, b = 0;
      for (unsigned age = 0; age < 16; ++age) {
        const aulo_fixed_t *x = X[(newest + age) % 16];
        if (age % 2 == 0 && r < 16) {
          a += w(x[16 + r], aulo::D[r][age]);
          b += w(x[16 + r], aulo::D[r][15 - age]);
        } else if (age % 2 == 1) {
          a -= w(x[16 - r], aulo::D[r][age]);
          b += w(x[16 - r], aulo::D[r][15 - age]);
        }
      }
      out[r] = static_cast<aulo_fixed_t>(a);
      if (r > 0 && r < 16) out[32 - r] = static_cast<aulo_fixed_t>(b);
    }
  }

 private:
  static uint32_t w(aulo_fixed_t x, int32_t d) {
    return static_cast<uint32_t>((int64_t{x} * d) >> 16);
  }
  aulo_fixed_t X[16][32] = {};
  unsigned newest = 0;
};

// Every set's kernels, full and half rate, from a silent history and each starting phase, on
// frames of random full-range values, give the direct sums' very bits: the history's layout,
// the window by lane and the outputs' order are the kernels' own, so they are checked here
// against a form that shares none of them.
TEST(SynthWindowing, EverySetGivesTheDirectSumsBits) {
  std::mt19937 rng(31);
  struct Records {
    aulo::channel_filter filter;
    aulo_fixed_t in[36][32], got[36 * 32];
  };
  auto records = std::make_unique<Records>();
  auto &[filter, in, got] = *records;
  aulo_fixed_t want[32];
  for (unsigned s = 0; s < aulo::isa_count; ++s) {
    const auto set = static_cast<aulo::isa>(s);
    if (!aulo::isa_available(set)) continue;
    for (bool half : {false, true})
      for (uint32_t start : {0u, 5u, 10u, 15u}) {
        SCOPED_TRACE(testing::Message() << aulo::isa_name(set) << (half ? ", half" : ", full")
                                        << " rate from phase " << start);
        const aulo::kernel_table &kernels = aulo::kernels_for(set);
        std::memset(filter, 0, sizeof filter);
        DirectWindowing direct;
        uint32_t phase = start;
        for (unsigned ns : {12u, 36u, 18u, 36u}) {
          for (unsigned i = 0; i < 36 * 32; ++i) in[i / 32][i % 32] = static_cast<int32_t>(rng());
          (half ? kernels.synth_half : kernels.synth_full)(filter, phase, in, ns, got);
          phase = (phase + ns) & 15;
          const unsigned step = half ? 2 : 1;
          for (unsigned slot = 0; slot < ns; ++slot) {
            direct.slot(in[slot], want);
            for (unsigned j = 0; j < 32; j += step)
              ASSERT_EQ(got[(32 * slot + j) / step], want[j]) << ns << " slots: slot " << slot
                                                             << ", out[" << j << "]";
          }
        }
      }
  }
}

// ---- Frames ------------------------------------------------------------------------------------

class SynthFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    aulo_synth_init(synth.get());
    std::memset(frame.get(), 0, sizeof *frame);
    header(AULO_LAYER_II, AULO_MODE_STEREO, 44100);
  }

  void header(aulo_layer layer, aulo_mode mode, uint32_t samplerate, int flags = 0) {
    frame->header.layer = layer;
    frame->header.mode = mode;
    frame->header.samplerate = samplerate;
    frame->header.flags = flags;
  }

  void fill_random(std::mt19937 &rng, unsigned ch) {
    std::uniform_int_distribution<aulo_fixed_t> sample(-(1 << 24), 1 << 24);
    for (auto &slot : frame->sbsample[ch])
      for (aulo_fixed_t &x : slot) x = sample(rng);
  }

  const aulo_fixed_t *samples(unsigned ch) const { return synth->pcm.samples[ch]; }

  std::unique_ptr<aulo_synth> synth = std::make_unique<aulo_synth>();
  std::unique_ptr<aulo_frame> frame = std::make_unique<aulo_frame>();
};

TEST_F(SynthFrame, InitClearsHistoryPhaseAndPcmCounts) {
  std::memset(synth.get(), 0x11, sizeof *synth);
  aulo_synth_init(synth.get());
  EXPECT_EQ(synth->phase, 0u);
  EXPECT_EQ(synth->pcm.samplerate, 0u);
  EXPECT_EQ(synth->pcm.channels, 0u);
  EXPECT_EQ(synth->pcm.length, 0u);
  const auto *filter = &synth->filter[0][0][0][0][0];
  for (size_t i = 0; i < sizeof synth->filter / sizeof *filter; ++i)
    ASSERT_EQ(filter[i], 0) << "filter entry " << i;
}

// The exact outputs of an impulse, truncations included, where the comparison with the
// standard's synthesis below only bounds them.
TEST_F(SynthFrame, ImpulseInSubbandZeroGivesItsExactTruncatedOutputs) {
  struct Case {
    unsigned index;
    aulo_fixed_t value;
    const char *what;
  };
  const Case full[] = {
      {0, 0, "slot 0 out[0]"},          {1, -1376, "slot 0 out[1]"},
      {2, -1300, "slot 0 out[2]"},      {3, -1220, "slot 0 out[3]"},
      {16, 0, "slot 0 out[16]"},        {31, 35759, "slot 0 out[31]"},
      {32, 41997, "slot 1 out[0]"},     {48, 212992, "slot 1 out[16]"},
  };
  const Case half[] = {
      {0, 0, "slot 0 sample 0"},
      {1, -1300, "slot 0 sample 1"},
      {2, -1138, "slot 0 sample 2"},
      {3, -966, "slot 0 sample 3"},
  };

  header(AULO_LAYER_I, AULO_MODE_SINGLE_CHANNEL, 44100);
  frame->sbsample[0][0][0] = 0x08000000;
  aulo_synth_frame(synth.get(), frame.get());
  for (const Case &c : full) EXPECT_EQ(samples(0)[c.index], c.value) << c.what;

  aulo_synth_init(synth.get());
  frame->options = AULO_OPTION_HALFSAMPLERATE;
  aulo_synth_frame(synth.get(), frame.get());
  for (const Case &c : half) EXPECT_EQ(samples(0)[c.index], c.value) << c.what << " at half rate";
}

TEST_F(SynthFrame, PcmFormatAndPhaseFollowTheHeader) {
  struct Case {
    aulo_layer layer;
    int flags;
    aulo_mode mode;
    int options;
    uint32_t samplerate;
    uint32_t pcm_samplerate;
    uint16_t channels;
    uint16_t length;
    uint32_t phase_after_one, phase_after_two;
    const char *what;
  };
  const int half = AULO_OPTION_HALFSAMPLERATE;
  const int lsf = AULO_FLAG_LSF;
  const Case cases[] = {
      {AULO_LAYER_I, 0, AULO_MODE_STEREO, 0, 44100, 44100, 2, 384, 12, 8, "Layer I: 12 slots"},
      {AULO_LAYER_II, 0, AULO_MODE_SINGLE_CHANNEL, 0, 48000, 48000, 1, 1152, 4, 8,
       "Layer II mono: 36 slots"},
      {AULO_LAYER_III, 0, AULO_MODE_JOINT_STEREO, 0, 32000, 32000, 2, 1152, 4, 8,
       "MPEG-1 Layer III: two granules"},
      {AULO_LAYER_III, lsf, AULO_MODE_DUAL_CHANNEL, 0, 22050, 22050, 2, 576, 2, 4,
       "LSF Layer III: one granule"},
      {AULO_LAYER_II, lsf, AULO_MODE_STEREO, 0, 24000, 24000, 2, 1152, 4, 8,
       "LSF Layer II still has 36 slots"},
      {AULO_LAYER_II, 0, AULO_MODE_STEREO, half, 44100, 22050, 2, 576, 4, 8,
       "half rate halves rate and length"},
      {AULO_LAYER_I, 0, AULO_MODE_SINGLE_CHANNEL, half, 32000, 16000, 1, 192, 12, 8,
       "half-rate Layer I"},
      {AULO_LAYER_III, lsf | AULO_FLAG_MPEG_2_5, AULO_MODE_STEREO, half, 11025, 5512, 2, 288, 2,
       4, "half rate of 11025 Hz truncates"},
  };
  for (const Case &c : cases) {
    aulo_synth_init(synth.get());
    header(c.layer, c.mode, c.samplerate, c.flags);
    frame->options = c.options;
    aulo_synth_frame(synth.get(), frame.get());
    EXPECT_EQ(synth->pcm.samplerate, c.pcm_samplerate) << c.what;
    EXPECT_EQ(synth->pcm.channels, c.channels) << c.what;
    EXPECT_EQ(synth->pcm.length, c.length) << c.what;
    EXPECT_EQ(synth->phase, c.phase_after_one) << c.what;
    for (unsigned ch = 0; ch < c.channels; ++ch)
      for (unsigned i = 0; i < c.length; ++i)
        ASSERT_EQ(samples(ch)[i], 0) << c.what << ": silence in, silence out (channel " << ch
                                     << ", sample " << i << ")";
    aulo_synth_frame(synth.get(), frame.get());
    EXPECT_EQ(synth->phase, c.phase_after_two) << c.what << ", second frame";
  }
}

// A phase the caller overwrote with 16 or more plays as its low four bits: the same PCM, the
// same history and the same phase after, and no access past the history (under ASan), with
// every set's kernels.
TEST_F(SynthFrame, PhaseOfSixteenOrMoreGivesThePcmOfItsLowFourBits) {
  struct Case {
    uint32_t phase;
    const char *what;
  };
  const Case cases[] = {{16, "16 as 0"},           {17, "17 as 1"},
                        {31, "31 as 15"},          {0x80000007u, "2^31 + 7 as 7"},
                        {0xfffffffeu, "2^32 - 2 as 14"}};
  std::mt19937 rng(16);
  for (unsigned set = 0; set <= static_cast<unsigned>(aulo::detected_isa()); ++set) {
    for (const Case &c : cases) {
      aulo::cap_kernel_isa(static_cast<aulo::isa>(set));
      for (int options : {0, int{AULO_OPTION_HALFSAMPLERATE}}) {
        frame->options = options;
        fill_random(rng, 0);
        fill_random(rng, 1);
        auto masked = std::make_unique<aulo_synth>();
        aulo_synth_init(synth.get());
        aulo_synth_frame(synth.get(), frame.get());  // some history to read
        std::memcpy(masked.get(), synth.get(), sizeof *masked);
        masked->phase = c.phase & 15;
        synth->phase = c.phase;
        aulo_synth_frame(synth.get(), frame.get());
        aulo_synth_frame(masked.get(), frame.get());
        EXPECT_EQ(std::memcmp(&synth->pcm, &masked->pcm, sizeof synth->pcm), 0) << c.what;
        EXPECT_EQ(std::memcmp(synth->filter, masked->filter, sizeof synth->filter), 0) << c.what;
        EXPECT_EQ(synth->phase, masked->phase) << c.what;
      }
    }
  }
  aulo::cap_kernel_isa(aulo::no_cap);
}

TEST_F(SynthFrame, IdenticalChannelsGiveIdenticalRows) {
  std::mt19937 rng(11);
  for (int f = 0; f < 3; ++f) {
    fill_random(rng, 0);
    std::memcpy(frame->sbsample[1], frame->sbsample[0], sizeof frame->sbsample[0]);
    aulo_synth_frame(synth.get(), frame.get());
    for (unsigned i = 0; i < synth->pcm.length; ++i)
      ASSERT_EQ(samples(1)[i], samples(0)[i]) << "frame " << f << ", sample " << i;
  }
}

TEST_F(SynthFrame, MuteDropsTheHistoryButKeepsPhaseAndPcm) {
  std::mt19937 rng(13);
  fill_random(rng, 0);
  fill_random(rng, 1);
  header(AULO_LAYER_I, AULO_MODE_STEREO, 44100);
  aulo_synth_frame(synth.get(), frame.get());  // leaves phase 12
  const auto before = std::make_unique<aulo_pcm>(synth->pcm);

  aulo_synth_mute(synth.get());
  EXPECT_EQ(synth->phase, 12u);
  EXPECT_EQ(std::memcmp(&synth->pcm, before.get(), sizeof *before), 0) << "mute changed pcm";

  auto fresh = std::make_unique<aulo_synth>();
  aulo_synth_init(fresh.get());
  fresh->phase = 12;
  fill_random(rng, 0);
  fill_random(rng, 1);
  header(AULO_LAYER_II, AULO_MODE_STEREO, 44100);
  aulo_synth_frame(synth.get(), frame.get());
  aulo_synth_frame(fresh.get(), frame.get());
  for (unsigned ch = 0; ch < 2; ++ch)
    for (unsigned i = 0; i < 1152; ++i)
      ASSERT_EQ(samples(ch)[i], fresh->pcm.samples[ch][i])
          << "muted and fresh records differ at channel " << ch << ", sample " << i;
}

TEST_F(SynthFrame, SingleChannelFramesLeaveChannelOnesHistoryAlone) {
  std::mt19937 rng(19);
  fill_random(rng, 0);
  fill_random(rng, 1);
  aulo_synth_frame(synth.get(), frame.get());
  aulo_fixed_t channel1[2][2][16][8];
  std::memcpy(channel1, synth->filter[1], sizeof channel1);

  header(AULO_LAYER_I, AULO_MODE_SINGLE_CHANNEL, 44100);
  fill_random(rng, 1);
  aulo_synth_frame(synth.get(), frame.get());
  EXPECT_EQ(synth->phase, 0u) << "phase advances by 36 + 12 slots whatever the channel count";
  EXPECT_EQ(std::memcmp(channel1, synth->filter[1], sizeof channel1), 0)
      << "a single-channel frame changed channel 1's history";
}

// ---- Against the standard's synthesis ----------------------------------------------------------

// The synthesis as the standard defines it, in long double: each slot shifts the 1024-entry V by
// 64 and matrixes the 32 subband samples into V[0..63]; U takes the 512 entries the window reads
// and output j is the sum of U(j + 32i) D(j + 32i) over i = 0..15. Units of 2^-28.
class ReferenceSynth {
 public:
  explicit ReferenceSynth(const std::vector<int32_t> &window) {
    for (unsigned n = 0; n < 512; ++n) D[n] = window[n] / 65536.0L;
    for (unsigned i = 0; i < 64; ++i)
      for (unsigned k = 0; k < 32; ++k) N[i][k] = std::cos((16 + i) * (2 * k + 1) * pi / 64);
  }

  void slot(const aulo_fixed_t in[32], long double out[32]) {
    std::memmove(V + 64, V, (1024 - 64) * sizeof *V);
    for (unsigned i = 0; i < 64; ++i) {
      V[i] = 0;
      for (unsigned k = 0; k < 32; ++k) V[i] += N[i][k] * in[k];
    }
    long double U[512];
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned j = 0; j < 32; ++j) {
        U[64 * i + j] = V[128 * i + j];
        U[64 * i + 32 + j] = V[128 * i + 96 + j];
      }
    for (unsigned j = 0; j < 32; ++j) {
      out[j] = 0;
      for (unsigned i = 0; i < 16; ++i) out[j] += U[j + 32 * i] * D[j + 32 * i];
    }
  }

 private:
  long double D[512];
  long double N[64][32];
  long double V[1024] = {};
};

TEST_F(SynthFrame, FullAndHalfRateFollowTheStandardsSynthesisUpToTruncation) {
  REQUIRE_WINDOW(window);
  // Inputs up to 2^-4 keep |V| at 2 or below and every output below 2.74 x 2 (2.73 is the
  // largest sum of |D| over one output's taps), so nothing wraps and the exact values compare.
  // What separates them is truncation: the 16 window products of an output lose under one unit
  // each (16 at most), and the transform's 80 products as much; those reach an X with weights
  // adding up to 194 at worst but, as roundings of random data, stay under 60 (see
  // MatchesTheExactTransform), and the window weighs them by 2.73 at
  // most. Measured over 400 frames the outputs stay within 80. An index error (a neighbouring
  // window row or column, history row, slot or parity) moves outputs by a thousand units and
  // more.
  constexpr long double tolerance = 128;
  std::mt19937 rng(17);

  for (int options : {0, int{AULO_OPTION_HALFSAMPLERATE}}) {
    aulo_synth_init(synth.get());
    frame->options = options;
    const unsigned step = options ? 2 : 1;
    ReferenceSynth reference[2] = {ReferenceSynth(window), ReferenceSynth(window)};
    for (int f = 0; f < 4; ++f) {
      fill_random(rng, 0);
      fill_random(rng, 1);
      aulo_synth_frame(synth.get(), frame.get());
      for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned s = 0; s < 36; ++s) {
          long double out[32];
          reference[ch].slot(frame->sbsample[ch][s], out);
          for (unsigned j = 0; j < 32; j += step) {
            const aulo_fixed_t got = samples(ch)[(32 * s + j) / step];
            ASSERT_NEAR(got, out[j], tolerance)
                << (options ? "half" : "full") << " rate, frame " << f << ", channel " << ch
                << ", slot " << s << ", out[" << j << "]";
          }
        }
    }
  }
}

}  // namespace
