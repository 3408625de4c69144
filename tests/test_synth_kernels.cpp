// The vector kernels of the synthesis against the portable reference, bit for bit, on the same
// random input: every instruction set this machine runs, full-range and audio-range values, every
// phase and slot count, both rates, and frames in a row so that the history carries over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "internal.h"

namespace {

using aulo::isa;

// Every set the CPU runs, narrowest first; the cap is lifted while asking and after each test.
class SynthKernels : public testing::Test {
 protected:
  void SetUp() override {
    for (unsigned s = 0; s < aulo::isa_count; ++s)
      if (aulo::isa_available(static_cast<isa>(s))) sets.push_back(static_cast<isa>(s));
  }
  void TearDown() override { aulo::cap_kernel_isa(aulo::no_cap); }

  std::vector<isa> sets;
};

struct Range {
  const char *name;
  int32_t low, high;  // of the subband samples, and of the history in the full range
  bool any_history;   // else the history starts silent and holds what the transform made
};
constexpr Range ranges[] = {
    {"full range", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), true},
    {"audio range", -(1 << 28), 1 << 28, false},  // within full scale, as decoders leave them
};

// A channel's records: its history and a frame's subband samples and output.
struct Channel {
  aulo::channel_filter filter;
  aulo_fixed_t sbsample[36][32];
  aulo_fixed_t samples[1152];
};

// Three frames of ns slots from phase `start` through the kernel and its reference on the same
// random input: the samples and the history left must agree after each.
void expect_portable_bits(aulo::synth_kernel kernel, aulo::synth_kernel reference,
                          const Range &range, unsigned ns, uint32_t start, std::mt19937 &rng) {
  std::uniform_int_distribution<int32_t> value(range.low, range.high);
  auto want = std::make_unique<Channel>(), got = std::make_unique<Channel>();
  auto *history = &want->filter[0][0][0][0];
  for (size_t i = 0; i < sizeof want->filter / sizeof *history; ++i)
    history[i] = range.any_history ? value(rng) : 0;
  std::memcpy(got->filter, want->filter, sizeof want->filter);

  uint32_t phase = start;
  for (int frame = 0; frame < 3; ++frame, phase = (phase + ns) & 15) {
    for (auto &slot : want->sbsample)
      for (aulo_fixed_t &x : slot) x = value(rng);
    std::memcpy(got->sbsample, want->sbsample, sizeof want->sbsample);
    reference(want->filter, phase, want->sbsample, ns, want->samples);
    kernel(got->filter, phase, got->sbsample, ns, got->samples);
    const unsigned length = (reference == aulo::synth_half ? 16 : 32) * ns;
    for (unsigned i = 0; i < length; ++i)
      ASSERT_EQ(got->samples[i], want->samples[i]) << "frame " << frame << ", sample " << i;
    ASSERT_EQ(std::memcmp(got->filter, want->filter, sizeof want->filter), 0)
        << "frame " << frame << ": the history left differs";
  }
}

TEST_F(SynthKernels, EveryKernelGivesThePortableBitsAndHistory) {
  std::mt19937 rng(23);
  for (isa set : sets) {
    if (set == isa::portable) continue;
    const aulo::kernel_table &kernels = aulo::kernels_for(set);
    for (const Range &range : ranges)
      for (bool half : {false, true})
        for (unsigned ns : {12u, 18u, 36u})
          for (uint32_t start = 0; start < 16; ++start) {
            SCOPED_TRACE(testing::Message() << aulo::isa_name(set) << ", " << range.name
                                            << (half ? ", half" : ", full") << " rate, " << ns
                                            << " slots from phase " << start);
            expect_portable_bits(half ? kernels.synth_half : kernels.synth_full,
                                 half ? aulo::synth_half : aulo::synth_full, range, ns, start, rng);
            if (HasFatalFailure()) return;
          }
  }
}

// The library picks its kernel from kernel_isa() on every frame: capped to each set, a stream of
// stereo and mono frames of every layer gives the bits the portable kernels give.
TEST_F(SynthKernels, FramesGiveThePortableBitsOnEveryCappedSet) {
  struct Case {
    aulo_layer layer;
    int flags;
    aulo_mode mode;
    int options;
  };
  const Case frames[] = {
      {AULO_LAYER_II, 0, AULO_MODE_STEREO, 0},
      {AULO_LAYER_I, 0, AULO_MODE_SINGLE_CHANNEL, 0},
      {AULO_LAYER_III, AULO_FLAG_LSF, AULO_MODE_JOINT_STEREO, 0},
      {AULO_LAYER_III, 0, AULO_MODE_DUAL_CHANNEL, AULO_OPTION_HALFSAMPLERATE},
      {AULO_LAYER_I, 0, AULO_MODE_STEREO, AULO_OPTION_HALFSAMPLERATE},
  };
  const auto run = [&](isa set, aulo_synth &synth, std::vector<aulo_fixed_t> &out) {
    aulo::cap_kernel_isa(set);
    EXPECT_EQ(aulo::kernel_isa(), set) << "the cap did not take";
    std::mt19937 rng(29);
    std::uniform_int_distribution<int32_t> value(-(1 << 27), 1 << 27);
    auto frame = std::make_unique<aulo_frame>();
    std::memset(frame.get(), 0, sizeof *frame);
    aulo_synth_init(&synth);
    for (int round = 0; round < 3; ++round)
      for (const Case &c : frames) {
        frame->header.layer = c.layer;
        frame->header.flags = c.flags;
        frame->header.mode = c.mode;
        frame->header.samplerate = 44100;
        frame->options = c.options;
        for (auto &channel : frame->sbsample)
          for (auto &slot : channel)
            for (aulo_fixed_t &x : slot) x = value(rng);
        aulo_synth_frame(&synth, frame.get());
        for (unsigned ch = 0; ch < synth.pcm.channels; ++ch)
          out.insert(out.end(), synth.pcm.samples[ch], synth.pcm.samples[ch] + synth.pcm.length);
      }
  };
  auto reference = std::make_unique<aulo_synth>();
  std::vector<aulo_fixed_t> want;
  run(isa::portable, *reference, want);
  for (isa set : sets) {
    auto synth = std::make_unique<aulo_synth>();
    std::vector<aulo_fixed_t> got;
    run(set, *synth, got);
    ASSERT_EQ(got.size(), want.size()) << aulo::isa_name(set);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << aulo::isa_name(set) << ": value " << i;
    EXPECT_EQ(std::memcmp(synth->filter, reference->filter, sizeof synth->filter), 0)
        << aulo::isa_name(set) << ": the history left differs";
  }
}

}  // namespace
