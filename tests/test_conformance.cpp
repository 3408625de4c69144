// The Layer I conformance streams decode within the criterion (exact sample count, at most one
// unit off at 16 bits, PSNR of at least 96 dB), and the decoder object and the staged calls
// give the same PCM, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aulo.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool read_file(const std::string &path, Bytes &data) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(file);
  return true;
}

// The decoded PCM, channels interleaved frame by frame, and where each frame starts in it.
struct Decoded {
  std::vector<aulo_fixed_t> samples;
  std::vector<size_t> frame_starts;
};

void append(Decoded &out, const aulo_pcm &pcm) {
  out.frame_starts.push_back(out.samples.size());
  for (unsigned i = 0; i < pcm.length; ++i)
    for (unsigned ch = 0; ch < pcm.channels; ++ch) out.samples.push_back(pcm.samples[ch][i]);
}

struct Records {
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
};

// The stages called one by one: header, frame body, synthesis.
Decoded decode_staged(const Bytes &input) {
  Decoded out;
  auto *r = new Records;
  aulo_stream_init(&r->stream);
  aulo_frame_init(&r->frame);
  aulo_synth_init(&r->synth);
  aulo_stream_buffer(&r->stream, input.data(), input.size());
  for (;;) {
    if (aulo_header_decode(&r->frame.header, &r->stream) == -1) {
      if (AULO_RECOVERABLE(r->stream.error)) continue;
      break;
    }
    if (aulo_frame_decode(&r->frame, &r->stream) == -1) {
      if (AULO_RECOVERABLE(r->stream.error)) continue;
      break;
    }
    aulo_synth_frame(&r->synth, &r->frame);
    append(out, r->synth.pcm);
  }
  EXPECT_EQ(r->stream.error, AULO_ERROR_BUFFER_SHORT) << "decoding stopped before the end";
  aulo_frame_finish(&r->frame);
  aulo_stream_finish(&r->stream);
  delete r;
  return out;
}

struct ObjectHost {
  const Bytes *input;
  bool given = false;
  Decoded out;
};

Decoded decode_with_object(const Bytes &input) {
  ObjectHost host{&input, false, {}};
  auto on_input = [](void *data, aulo_stream *stream) {
    auto &h = *static_cast<ObjectHost *>(data);
    if (h.given) return AULO_FLOW_STOP;
    h.given = true;
    aulo_stream_buffer(stream, h.input->data(), h.input->size());
    return AULO_FLOW_CONTINUE;
  };
  auto on_output = [](void *data, const aulo_header *, aulo_pcm *pcm) {
    append(static_cast<ObjectHost *>(data)->out, *pcm);
    return AULO_FLOW_CONTINUE;
  };
  aulo_decoder decoder;
  aulo_decoder_init(&decoder, &host, on_input, nullptr, nullptr, on_output, nullptr, nullptr);
  EXPECT_EQ(aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC), 0);
  return host.out;
}

int16_t to_s16(aulo_fixed_t sample) {
  const int64_t v = (int64_t{sample} + (1 << 12)) >> 13;
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

struct Stream {
  const char *name;
  size_t samples;  // interleaved values the stream decodes to
};

const Stream layer1_streams[] = {
    {"l1-fl1", 37632}, {"l1-fl2", 37632}, {"l1-fl3", 37632}, {"l1-fl4", 18816},
    {"l1-fl5", 37632}, {"l1-fl6", 37632}, {"l1-fl7", 48384}, {"l1-fl8", 37632},
};

class Conformance : public testing::TestWithParam<Stream> {};

TEST_P(Conformance, DecodesWithinTheCriterionAlikeThroughBothInterfaces) {
  const Stream &s = GetParam();
  const std::string base = std::string(AULO_CONFORMANCE_DIR) + "/" + s.name;
  if (!std::filesystem::is_directory(AULO_CONFORMANCE_DIR))
    GTEST_SKIP() << "conformance streams not found in " << AULO_CONFORMANCE_DIR;
  Bytes input, reference_bytes;
  ASSERT_TRUE(read_file(base + ".bit", input)) << base << ".bit";
  ASSERT_TRUE(read_file(base + ".pcm", reference_bytes)) << base << ".pcm";
  input.resize(input.size() + AULO_BUFFER_GUARD);

  const Decoded staged = decode_staged(input);
  const Decoded object = decode_with_object(input);

  ASSERT_EQ(staged.samples.size(), s.samples) << "sample count";
  ASSERT_EQ(object.samples.size(), staged.samples.size()) << "the two interfaces differ in length";
  for (size_t i = 0; i < staged.samples.size(); ++i)
    if (staged.samples[i] != object.samples[i]) {
      ADD_FAILURE() << "the decoder object differs from the staged calls first at value " << i;
      break;
    }

  ASSERT_GE(reference_bytes.size(), 2 * s.samples);
  double squares = 0;
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < s.samples; ++i) {
    const auto expected =
        static_cast<int16_t>(reference_bytes[2 * i] | reference_bytes[2 * i + 1] << 8);
    const int diff = std::abs(to_s16(staged.samples[i]) - expected);
    squares += double{1} * diff * diff;
    if (diff > worst) {
      worst = diff;
      worst_at = i;
    }
  }
  size_t frame = 0;
  while (frame + 1 < staged.frame_starts.size() && staged.frame_starts[frame + 1] <= worst_at)
    ++frame;
  EXPECT_LE(worst, 1) << "largest difference at value " << worst_at << ", frame " << frame;
  const double psnr =
      squares == 0 ? INFINITY : 10 * std::log10(32767.0 * 32767.0 / (squares / s.samples));
  EXPECT_GE(psnr, 96.0) << "PSNR in dB";
}

INSTANTIATE_TEST_SUITE_P(LayerI, Conformance, testing::ValuesIn(layer1_streams),
                         [](const testing::TestParamInfo<Stream> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
