/*
 * Lists the conformance streams, decodes a stream in two ways and measures the result against
 * reference PCM. Both decoders start from a copy of the stream with guard bytes appended and
 * collect their output in a DecodedPcm, whose samples pcm16 rounds to the 16-bit form that
 * read_pcm16 also yields. compare_pcm16 then takes two such vectors. The staged decoder drives
 * header, frame and synthesis itself and records lost frames; the callback decoder leaves that
 * loop to the library and reports just its result.
 */
#include "conformance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace aulo_test {

namespace {

// Samples as in the README; the reference PCM of some Layer III streams lacks the last frame.
constexpr ConformanceStream STREAMS[] = {
    {"l1-fl1", 1, 37632, false},        {"l1-fl2", 1, 37632, false},
    {"l1-fl3", 1, 37632, false},        {"l1-fl4", 1, 18816, false},
    {"l1-fl5", 1, 37632, false},        {"l1-fl6", 1, 37632, false},
    {"l1-fl7", 1, 48384, false},        {"l1-fl8", 1, 37632, false},
    {"l2-fl10", 2, 112896, false},      {"l2-fl11", 2, 112896, false},
    {"l2-fl12", 2, 112896, false},      {"l2-fl13", 2, 56448, false},
    {"l2-fl14", 2, 36864, false},       {"l2-fl15", 2, 36864, false},
    {"l2-fl16", 2, 145152, false},      {"l3-compl", 3, 248832, false},
    {"l3-he_32khz", 3, 172800, true},   {"l3-he_44khz", 3, 472320, true},
    {"l3-he_48khz", 3, 172800, true},   {"l3-he_free", 3, 156672, true},
    {"l3-he_mode", 3, 262656, false},   {"l3-hecommon", 3, 69120, true},
    {"l3-si", 3, 135936, true},         {"l3-si_block", 3, 73728, true},
    {"l3-si_huff", 3, 86400, true},     {"l3-sin1k0db", 3, 725760, false},
};

}  // namespace

std::span<const ConformanceStream> conformance_streams() { return STREAMS; }

std::filesystem::path conformance_dir() { return AULO_CONFORMANCE_DIR; }

bool conformance_available() { return std::filesystem::is_directory(conformance_dir()); }

std::filesystem::path conformance_file(const ConformanceStream &stream, const char *extension) {
  return conformance_dir() / (std::string(stream.name) + extension);
}

// Splits the table row that starts with the name at its bars. Scanning starts at 1, after the
// leading bar, so cells[0] is the name and cells[6] the seventh column. The bar after the name in
// the match keeps l3-si from matching the l3-si_block row.
size_t readme_samples(const std::string &name) {
  std::ifstream in(conformance_dir() / "README.md");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| " + name + " |", 0) != 0) continue;
    std::vector<std::string> cells;
    for (size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(line.substr(start, bar - start));
    if (cells.size() > 6) return std::strtoul(cells[6].c_str(), nullptr, 10);
  }
  return 0;
}

std::vector<uint8_t> read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A trailing odd byte is dropped. The bytes 0xFF 0xFF combine to 65535, which the cast turns into
// -1.
std::vector<int16_t> le16_samples(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

std::vector<int16_t> read_pcm16(const std::filesystem::path &path) {
  return le16_samples(read_file(path));
}

// Going from 28 to 15 fraction bits drops 13, so half of that step, 1 << 12, is added first. The
// sum is taken in 64 bits so that it cannot overflow. A sample of 1 << 28 gives 32768 and is
// clipped to 32767.
int16_t to_pcm16(aulo_fixed_t sample) {
  const int64_t rounded = (int64_t{sample} + (1 << 12)) >> 13;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, -32768, 32767));
}

void DecodedPcm::append(const aulo_pcm &pcm) {
  // Must come before the samples are added, while the size is still this frame's first index.
  frame_start.push_back(samples.size());
  for (unsigned i = 0; i < pcm.length; ++i)
    for (unsigned ch = 0; ch < pcm.channels; ++ch) samples.push_back(pcm.samples[ch][i]);
}

std::vector<int16_t> DecodedPcm::pcm16() const {
  std::vector<int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), to_pcm16);
  return out;
}

// Takes the last start not above the index: with starts 0 and 768, index 767 gives frame 0 and
// index 768 gives frame 1. The index must lie within the samples.
size_t DecodedPcm::frame_of(size_t index) const {
  return std::upper_bound(frame_start.begin(), frame_start.end(), index) - frame_start.begin() -
         1;
}

namespace {

std::vector<uint8_t> with_guard(const std::vector<uint8_t> &stream) {
  std::vector<uint8_t> bytes = stream;
  bytes.resize(bytes.size() + AULO_BUFFER_GUARD, 0);
  return bytes;
}

}  // namespace

StagedDecode decode_staged(const std::vector<uint8_t> &stream) {
  const std::vector<uint8_t> input = with_guard(stream);
  // First appended guard byte, used below to tell errors in the stream from errors in the padding.
  const unsigned char *const guard = input.data() + stream.size();
  struct Records {
    aulo_stream stream;
    aulo_frame frame;
    aulo_synth synth;
  };
  const auto r = std::make_unique<Records>();
  aulo_stream_init(&r->stream);
  aulo_frame_init(&r->frame);
  aulo_synth_init(&r->synth);
  aulo_stream_buffer(&r->stream, input.data(), input.size());

  StagedDecode out;
  for (;;) {
    // The body is decoded only when the header succeeded; a failure of either is judged by the
    // same stream error.
    if (aulo_header_decode(&r->frame.header, &r->stream) == -1 ||
        aulo_frame_decode(&r->frame, &r->stream) == -1) {
      if (!AULO_RECOVERABLE(r->stream.error)) break;
      // Errors from the guard bytes on are not counted as losses. The first-loss fields are filled
      // only while the count is still 0.
      if (r->stream.this_frame < guard && out.lost++ == 0) {
        out.first_lost_frame = out.pcm.frame_start.size();
        out.first_lost_error = r->stream.error;
      }
      continue;
    }
    aulo_synth_frame(&r->synth, &r->frame);
    out.pcm.append(r->synth.pcm);
  }
  out.end_error = r->stream.error;
  aulo_frame_finish(&r->frame);
  aulo_stream_finish(&r->stream);
  return out;
}

DecoderRun decode_with_decoder(const std::vector<uint8_t> &stream) {
  struct Host {
    std::vector<uint8_t> input;
    bool given = false;
    DecoderRun run;
  } host{with_guard(stream), false, {}};
  // The first call hands over the whole input and the second stops the run. The buffer belongs to
  // host, which outlives the run. Neither lambda captures anything, as they are passed as plain
  // function pointers; their state travels through the data pointer.
  const auto on_input = [](void *data, aulo_stream *s) {
    auto &h = *static_cast<Host *>(data);
    if (h.given) return AULO_FLOW_STOP;
    h.given = true;
    aulo_stream_buffer(s, h.input.data(), h.input.size());
    return AULO_FLOW_CONTINUE;
  };
  const auto on_output = [](void *data, const aulo_header *, aulo_pcm *pcm) {
    static_cast<Host *>(data)->run.pcm.append(*pcm);
    return AULO_FLOW_CONTINUE;
  };
  aulo_decoder decoder;
  aulo_decoder_init(&decoder, &host, on_input, nullptr, nullptr, on_output, nullptr, nullptr);
  host.run.result = aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
  return host.run;
}

// Both vectors must hold at least `compared` values; their sizes are not checked.
Comparison compare_pcm16(const std::vector<int16_t> &decoded,
                         const std::vector<int16_t> &reference, size_t compared) {
  Comparison out;
  out.compared = compared;
  // Doubles as the "none found" mark, since no valid index equals it.
  out.first_over_one = compared;
  double squared = 0;
  for (size_t i = 0; i < compared; ++i) {
    const int difference = std::abs(decoded[i] - reference[i]);
    squared += double{1} * difference * difference;
    if (difference > out.largest) {
      out.largest = difference;
      out.largest_at = i;
    }
    if (difference > 1 && out.first_over_one == compared) out.first_over_one = i;
  }
  // Zero error, which includes comparing no values, gives infinity instead of a division by zero.
  // If every value is off by 1, squared equals compared and the result is about 90.3 dB.
  out.psnr = squared == 0 ? INFINITY : 10 * std::log10(32767.0 * 32767.0 * compared / squared);
  return out;
}

}  // namespace aulo_test
