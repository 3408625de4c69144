// Layer III conformance: every l3-*.bit stream decodes through the staged calls to PCM within
// the criterion of the conformance set, and stays safe when its bits are damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aulo.h"

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> layer3_streams() {
  std::vector<std::filesystem::path> streams;
  const std::filesystem::path dir = AULO_CONFORMANCE_DIR;
  if (!std::filesystem::is_directory(dir)) return streams;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("l3-", 0) == 0 && entry.path().extension() == ".bit")
      streams.push_back(entry.path());
  }
  std::sort(streams.begin(), streams.end());
  return streams;
}

int16_t to_pcm16(aulo_fixed_t sample) {
  // Round to nearest at 16 bits (15 fraction bits of full scale), then clip.
  const int64_t rounded = (int64_t{sample} + (1 << 12)) >> 13;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, -32768, 32767));
}

// The "samples (interleaved)" column of the conformance README for a stream, or 0.
size_t expected_samples(const std::string &name) {
  std::ifstream in(std::filesystem::path(AULO_CONFORMANCE_DIR) / "README.md");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| " + name + " |", 0) != 0) continue;
    std::vector<std::string> cells;
    for (size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(line.substr(start, bar - start));
    if (cells.size() > 6) return std::strtoul(cells[6].c_str(), nullptr, 10);
  }
  return 0;
}

struct Decoded {
  std::vector<int16_t> pcm;  // interleaved
  std::vector<size_t> frame_start;  // index into pcm of each frame's first sample
  size_t frames = 0;
  size_t failures = 0;
  aulo_error first_error = AULO_ERROR_NONE;
  size_t first_failed_frame = 0;
};

// Decodes every frame of bytes (guard bytes appended) with the staged calls.
Decoded decode_stream(std::vector<uint8_t> bytes) {
  const size_t length = bytes.size();
  bytes.insert(bytes.end(), AULO_BUFFER_GUARD, 0);
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
  aulo_stream_init(&stream);
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  aulo_stream_buffer(&stream, bytes.data(), bytes.size());

  Decoded out;
  for (;;) {
    if (aulo_frame_decode(&frame, &stream) == -1) {
      if (!AULO_RECOVERABLE(stream.error)) break;
      if (stream.this_frame >= bytes.data() + length) continue;  // the guard bytes
      if (out.failures++ == 0) {
        out.first_error = stream.error;
        out.first_failed_frame = out.frames;
      }
      continue;
    }
    aulo_synth_frame(&synth, &frame);
    out.frame_start.push_back(out.pcm.size());
    const aulo_pcm &pcm = synth.pcm;
    for (unsigned i = 0; i < pcm.length; ++i)
      for (unsigned ch = 0; ch < pcm.channels; ++ch) out.pcm.push_back(to_pcm16(pcm.samples[ch][i]));
    ++out.frames;
  }
  aulo_frame_finish(&frame);
  aulo_stream_finish(&stream);
  return out;
}

std::vector<int16_t> read_reference(const std::filesystem::path &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

class Layer3Conformance : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(Layer3Conformance, DecodesWithinTheCriterion) {
  const std::filesystem::path bit = GetParam();
  std::filesystem::path pcm_path = bit;
  pcm_path.replace_extension(".pcm");
  const std::vector<int16_t> reference = read_reference(pcm_path);
  const Decoded decoded = decode_stream(read_file(bit));

  // Some streams begin mid-stream: their first frames' main data lies before the stream and
  // they are lost, as for the reference decoder; the sample count tells.
  if (decoded.failures)
    std::printf("%s: %zu frames lost, the first (frame %zu) with error 0x%04x\n",
                bit.filename().string().c_str(), decoded.failures, decoded.first_failed_frame,
                static_cast<unsigned>(decoded.first_error));
  const size_t samples = expected_samples(bit.stem().string());
  ASSERT_NE(samples, 0u) << "no sample count in the conformance README";
  EXPECT_EQ(decoded.pcm.size(), samples) << "sample count";
  // The reference output may end a frame early; what it holds must match.
  const size_t compared = std::min({samples, reference.size(), decoded.pcm.size()});
  ASSERT_GE(compared, samples - 2 * 1152) << "reference or output short by more than a frame";

  double squared = 0;
  int worst = 0;
  size_t worst_at = 0, first_diff = decoded.pcm.size();
  for (size_t i = 0; i < compared; ++i) {
    const int diff = std::abs(decoded.pcm[i] - reference[i]);
    squared += double(diff) * diff;
    if (diff > worst) {
      worst = diff;
      worst_at = i;
    }
    if (diff > 1 && first_diff == decoded.pcm.size()) first_diff = i;
  }
  const double mse = squared / compared;
  const double psnr = mse == 0 ? INFINITY : 10 * std::log10(32767.0 * 32767.0 / mse);
  const size_t first_frame =
      std::upper_bound(decoded.frame_start.begin(), decoded.frame_start.end(), first_diff) -
      decoded.frame_start.begin() - 1;
  std::printf("%s: PSNR %.6f dB, max diff %d\n", bit.filename().string().c_str(), psnr, worst);
  EXPECT_LE(worst, 1) << "at sample " << worst_at << "; first difference above 1 in frame "
                      << first_frame;
  EXPECT_GE(psnr, 96.0);
}

std::string stream_name(const ::testing::TestParamInfo<std::filesystem::path> &info) {
  std::string name = info.param.stem().string();
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Conformance, ::testing::ValuesIn(layer3_streams()),
                         stream_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Layer3Conformance);

// Damaged streams: bits flipped at random (fixed seeds) in every part of the frames. Each copy
// lives in a heap block of exactly its size, guard bytes included, so a read past the caller's
// buffer is caught by the sanitizer build; every frame must either decode or fail with a
// recoverable error, and decoding must reach the end of the input.
TEST(Layer3Damaged, FlippedBitsAreRefusedOrDecodedWithoutLeavingTheBuffers) {
  const auto streams = layer3_streams();
  if (streams.empty()) GTEST_SKIP() << "no conformance streams at " << AULO_CONFORMANCE_DIR;

  struct Damage {
    uint32_t seed;
    unsigned bits_per_flip;  // mean distance between flipped bits
  };
  const Damage damages[] = {{1, 2000}, {2, 8000}, {3, 30000}, {4, 300}};
  constexpr size_t PREFIX = 24 * 1024;  // enough frames to reach every reservoir state

  for (const auto &path : streams) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> original = read_file(path);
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
