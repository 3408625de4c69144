// The conformance streams of every layer decode within the criterion of the conformance set
// (exact sample count, at most one unit off at 16 bits, PSNR of at least 96 dB), the decoder
// object and the staged calls give the same PCM, bit for bit, on every instruction set the
// machine runs and with the same bits as the portable kernels, and damaged Layer III streams
// stay safe. Figures go to the test report; AULO_CONFORMANCE_VERBOSE=1 prints them as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "aulo.h"
#include "conformance.h"
#include "internal.h"

namespace aulo_test {

// Names the stream in the messages of a failed case.
void PrintTo(const ConformanceStream &stream, std::ostream *out) { *out << stream.name; }

}  // namespace aulo_test

namespace {

using namespace aulo_test;
using aulo::isa;

// A figure of a stream for the test report, printed too when asked for.
void report(const std::string &key, const std::string &value) {
  testing::Test::RecordProperty(key, value);
  const char *verbose = std::getenv("AULO_CONFORMANCE_VERBOSE");
  if (verbose && *verbose && std::string(verbose) != "0")
    std::printf("%s: %s\n", key.c_str(), value.c_str());
}

TEST(ConformanceSet, TableHoldsEveryStreamOfTheFolderWithTheReadmesSampleCount) {
  if (!conformance_available())
    GTEST_SKIP() << "conformance streams not found in " << conformance_dir().string();
  const auto streams = conformance_streams();
  for (const ConformanceStream &s : streams)
    EXPECT_EQ(readme_samples(s.name), s.samples) << s.name << ": samples in the README";
  for (const auto &entry : std::filesystem::directory_iterator(conformance_dir())) {
    if (entry.path().extension() != ".bit") continue;
    const std::string name = entry.path().stem().string();
    EXPECT_TRUE(std::any_of(streams.begin(), streams.end(),
                            [&](const ConformanceStream &s) { return name == s.name; }))
        << name << ".bit is not in the table of streams";
  }
}

// Each stream on each instruction set: the kernels are capped to it (skipped when the CPU lacks
// it) and the cap lifted after.
class Conformance : public testing::TestWithParam<std::tuple<ConformanceStream, isa>> {
 protected:
  void TearDown() override { aulo::cap_kernel_isa(aulo::no_cap); }
};

// The first value where two decodes differ, as a failure.
void expect_same_pcm(const DecodedPcm &got, const DecodedPcm &want, const char *what) {
  ASSERT_EQ(got.samples.size(), want.samples.size()) << what << " differ in length";
  const auto differing =
      std::mismatch(got.samples.begin(), got.samples.end(), want.samples.begin());
  if (differing.first != got.samples.end()) {
    const size_t at = differing.first - got.samples.begin();
    ADD_FAILURE() << what << " differ first at value " << at << ", frame " << want.frame_of(at);
  }
}

TEST_P(Conformance, DecodesWithinTheCriterionAlikeThroughBothInterfaces) {
  const auto &[s, set] = GetParam();
  if (!conformance_available())
    GTEST_SKIP() << "conformance streams not found in " << conformance_dir().string();
  aulo::cap_kernel_isa(aulo::no_cap);
  if (!aulo::isa_available(set))
    GTEST_SKIP() << "the CPU lacks " << aulo::isa_name(set);
  const std::vector<uint8_t> input = read_file(conformance_file(s, ".bit"));
  ASSERT_FALSE(input.empty()) << "cannot read " << conformance_file(s, ".bit").string();
  const std::vector<int16_t> reference = read_pcm16(conformance_file(s, ".pcm"));

  if (set != isa::portable) {
    aulo::cap_kernel_isa(isa::portable);
    const StagedDecode portable = decode_staged(input);
    aulo::cap_kernel_isa(set);
    expect_same_pcm(decode_staged(input).pcm, portable.pcm, "these kernels and the portable ones");
  }
  aulo::cap_kernel_isa(set);
  const StagedDecode staged = decode_staged(input);
  const DecoderRun object = decode_with_decoder(input);
  const DecodedPcm &pcm = staged.pcm;
  EXPECT_EQ(staged.end_error, AULO_ERROR_BUFFER_SHORT) << "decoding stopped before the end";
  EXPECT_EQ(object.result, 0) << "the decoder object's run failed";

  // Some Layer III streams begin mid-stream: their first frames' main data lies before the
  // stream and they are lost, as for the reference decoder; the sample count tells.
  if (staged.lost) {
    char lost[96];
    std::snprintf(lost, sizeof lost, "%zu, the first (frame %zu) with error 0x%04x", staged.lost,
                  staged.first_lost_frame, static_cast<unsigned>(staged.first_lost_error));
    report(std::string(s.name) + " frames lost", lost);
  }
  if (s.layer != 3) {
    EXPECT_EQ(staged.lost, 0u) << "frame " << staged.first_lost_frame << " failed with error 0x"
                               << std::hex << staged.first_lost_error;
  }
  EXPECT_EQ(pcm.samples.size(), s.samples) << "sample count";
  ASSERT_FALSE(pcm.frame_start.empty()) << "no frame decoded";

  expect_same_pcm(object.pcm, pcm, "the decoder object and the staged calls");

  // The reference PCM holds at least what the stream decodes to, but for the streams whose
  // reference ends a frame early; what it holds must match.
  const size_t last_frame = pcm.samples.size() - pcm.frame_start.back();
  ASSERT_GE(reference.size(), s.reference_short ? s.samples - last_frame : s.samples)
      << "the reference PCM is short";
  const size_t compared = std::min({s.samples, reference.size(), pcm.samples.size()});
  const Comparison c = compare_pcm16(pcm.pcm16(), reference, compared);
  char figures[64];
  std::snprintf(figures, sizeof figures, "PSNR %.6f dB, max diff %d", c.psnr, c.largest);
  report(s.name, figures);
  EXPECT_LE(c.largest, 1) << "largest difference at value " << c.largest_at << ", frame "
                          << pcm.frame_of(c.largest_at) << "; first difference above 1 at value "
                          << c.first_over_one << ", frame " << pcm.frame_of(c.first_over_one);
  EXPECT_GE(c.psnr, 96.0) << "PSNR in dB over " << compared << " values";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Conformance,
    testing::Combine(testing::ValuesIn(conformance_streams()),
                     testing::Values(isa::portable, isa::sse2, isa::sse41, isa::avx2,
                                     isa::avx512)),
    [](const testing::TestParamInfo<std::tuple<ConformanceStream, isa>> &info) {
      std::string name = std::get<0>(info.param).name;
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name + "_" + aulo::isa_name(std::get<1>(info.param));
    });

// Damaged streams: bits flipped at random (fixed seeds) in every part of the frames. Each copy
// lives in a heap block of exactly its size, guard bytes included, so a read past the caller's
// buffer is caught by the sanitizer build; every frame must either decode or fail with a
// recoverable error, and decoding must reach the end of the input.
TEST(Layer3Damaged, FlippedBitsAreRefusedOrDecodedWithoutLeavingTheBuffers) {
  if (!conformance_available())
    GTEST_SKIP() << "no conformance streams at " << conformance_dir().string();

  struct Damage {
    uint32_t seed;
    unsigned bits_per_flip;  // mean distance between flipped bits
  };
  const Damage damages[] = {{1, 2000}, {2, 8000}, {3, 30000}, {4, 300}};
  constexpr size_t PREFIX = 24 * 1024;  // enough frames to reach every reservoir state

  for (const ConformanceStream &s : conformance_streams()) {
    if (s.layer != 3) continue;
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> original = read_file(conformance_file(s, ".bit"));
    ASSERT_FALSE(original.empty()) << "cannot read the stream";
    const size_t length = std::min(original.size(), PREFIX);
    size_t lost = 0;  // frames refused, over all damages
    for (const Damage &damage : damages) {
      SCOPED_TRACE("seed " + std::to_string(damage.seed));
      std::mt19937 random(damage.seed);
      std::uniform_int_distribution<size_t> gap(1, 2 * damage.bits_per_flip);
      const size_t size = length + AULO_BUFFER_GUARD;
      auto bytes = std::make_unique<uint8_t[]>(size);  // zero guard bytes at the end
      std::copy_n(original.begin(), length, bytes.get());
      for (size_t bit = gap(random); bit < 8 * length; bit += gap(random))
        bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));

      aulo_stream stream;
      aulo_frame frame;
      aulo_synth synth;
      aulo_stream_init(&stream);
      aulo_frame_init(&frame);
      aulo_synth_init(&synth);
      aulo_stream_buffer(&stream, bytes.get(), size);
      size_t decoded = 0;
      while (true) {
        if (aulo_frame_decode(&frame, &stream) == 0) {
          aulo_synth_frame(&synth, &frame);
          ++decoded;
          continue;
        }
        if (!AULO_RECOVERABLE(stream.error)) break;
        ++lost;
      }
      EXPECT_EQ(stream.error, AULO_ERROR_BUFFER_SHORT) << "decoding stopped early";
      EXPECT_GE(stream.next_frame, bytes.get() + length - 2 * 1441) << "stopped before the end";
      EXPECT_GT(decoded, 0u);
      EXPECT_LE(stream.main_data_length, 511u) << "reservoir keeps more than a frame can use";
      aulo_frame_finish(&frame);
      aulo_stream_finish(&stream);
    }
    EXPECT_GT(lost, 0u) << "the damage reached no frame";
  }
}

}  // namespace
