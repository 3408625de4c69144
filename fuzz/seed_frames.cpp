// Writes Layer III streams that no encoder here makes: joint stereo with intensity stereo on
// short and mixed blocks, in MPEG-1, LSF and MPEG 2.5 frames, the right channel silent or with
// a line in the long or in the short part; and free-format frames whose main data runs past the
// reservoir. Seeds for the fuzz targets, built with the tests' frame writers.
// Usage: seed_frames DIR (writes DIR/l3-is-*.mp3 and DIR/l3-free-long.mp3)
#include <cstdio>
#include <string>
#include <vector>

#include "layer3_writer.h"

using namespace aulo_test;

namespace {

struct Format {
  const char *name;
  HeaderFields header;
  size_t frame_bytes;
};

// The pairs of lines up to `pairs` with table 1: (0, 0) is "1", (1, 0) is "01" and a sign bit.
// The pair `loud` (none when negative) holds a 1.
void put_spectrum(BitWriter &bits, unsigned pairs, int loud) {
  for (unsigned p = 0; p < pairs; ++p) {
    if (static_cast<int>(p) == loud)
      bits.put(0b01, 2).put(0, 1);
    else
      bits.put(1, 1);
  }
}

ChannelSide short_channel(unsigned pairs, int loud, bool mixed) {
  ChannelSide c;
  c.part2_3_length = pairs + (loud >= 0 ? 2 : 0);  // no scalefactor bits: scalefac_compress 0
  c.big_values = pairs;
  c.window_switching = 1;
  c.block_type = 2;
  c.mixed = mixed;
  c.table_select[0] = c.table_select[1] = 1;
  return c;
}

// One frame: every granule alike, the left channel loud at pair 0, the right one at `right`.
std::vector<uint8_t> frame(const Format &format, bool mixed, int right) {
  const bool lsf = format.header.id == 0;
  constexpr unsigned pairs = 40;  // lines 0..79: the long part of a mixed block and beyond
  SideInfo side;
  BitWriter body;
  for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr) {
    side.gr[gr][0] = short_channel(pairs, 0, mixed);
    side.gr[gr][1] = short_channel(pairs, right, mixed);
    put_spectrum(body, pairs, 0);
    put_spectrum(body, pairs, right);
  }
  body.align();
  return layer3_frame(format.header, side, body.data(), format.frame_bytes);
}

// Free-format single-channel frames at 32 kHz and 640 kbit/s (2880 bytes): the second one's
// main data begins 400 bytes back in the reservoir, and with its 2859-byte body runs past the
// reservoir's capacity. The third frame's header ends the stream, so that the second's length
// can be measured.
std::vector<uint8_t> long_free_bodies() {
  const HeaderFields free{.layer = LAYER_FIELD_III, .bitrate_index = 0,
                          .samplerate_index = RATE_FIELD_32000, .mode = MODE_FIELD_SINGLE};
  constexpr size_t frame_bytes = 2880;
  SideInfo audio;
  audio.main_data_begin = 400;
  audio.gr[0][0] = {.part2_3_length = 4000, .big_values = 288};  // table 0: silent
  audio.gr[1][0] = {.part2_3_length = 3, .big_values = 1, .table_select = {1, 0, 0}};
  BitWriter body;
  for (unsigned bit = 0; bit < 4000 - 8 * 400; ++bit) body.put(1, 1);
  body.put(0b01, 2).put(0, 1);
  std::vector<uint8_t> stream;
  append(stream, layer3_frame(free, SideInfo{}, {}, frame_bytes));
  append(stream, layer3_frame(free, audio, body.data(), frame_bytes));
  const std::vector<uint8_t> last = layer3_frame(free, SideInfo{}, {}, frame_bytes);
  stream.insert(stream.end(), last.begin(), last.begin() + 64);
  return stream;
}

bool write(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  return out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
         std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const HeaderFields joint{.layer = LAYER_FIELD_III, .mode = MODE_FIELD_JOINT, .mode_extension = 3};
  HeaderFields mpeg1 = joint, lsf = joint, mpeg25 = joint;
  mpeg1.bitrate_index = 9;  // 128 kbit/s at 48 kHz: 384 bytes
  mpeg1.samplerate_index = RATE_FIELD_48000;
  lsf.id = 0;
  lsf.bitrate_index = 8;  // 64 kbit/s at 24 kHz: 192 bytes
  lsf.samplerate_index = RATE_FIELD_48000;
  mpeg25 = lsf;
  mpeg25.mpeg25_bit = 0;
  mpeg25.bitrate_index = 4;  // 32 kbit/s at 8 kHz: 288 bytes
  mpeg25.samplerate_index = RATE_FIELD_32000;
  const Format formats[] = {{"mpeg1", mpeg1, 384}, {"lsf", lsf, 192}, {"mpeg25", mpeg25, 288}};

  for (const Format &format : formats) {
    std::vector<uint8_t> stream;
    for (bool mixed : {true, false})
      for (int right : {-1, 0, 30}) append(stream, frame(format, mixed, right));
    if (!write(std::string(argv[1]) + "/l3-is-" + format.name + ".mp3", stream)) return 1;
  }
  return write(std::string(argv[1]) + "/l3-free-long.mp3", long_free_bodies()) ? 0 : 1;
}
