// The index's pure functions over small frame tables: the pre-roll a seek decodes from, and
// the played position of a frame and the frame of a sample under the gapless trim.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index.h"

namespace {

using aulo::IndexedFrame;

struct Frame {
  unsigned layer;
  unsigned version;  // 0 MPEG-1, 1 lower sampling frequencies
  uint32_t length;
  unsigned main_data_begin;
  bool fresh = false;  // a change of format starts the stages afresh here
  bool protection = false;
};

// Stereo frames: 32 bytes of side information in MPEG-1, 17 in the lower sampling frequencies.
std::vector<IndexedFrame> table(const std::vector<Frame> &frames) {
  std::vector<IndexedFrame> out;
  for (const Frame &f : frames) {
    IndexedFrame i{};
    i.length = f.length;
    i.layer = static_cast<uint8_t>(f.layer & 3);
    i.version = static_cast<uint8_t>(f.version & 3);
    i.protection = f.protection ? 1 : 0;
    i.side_info = static_cast<uint8_t>(f.layer != 3 ? 0 : f.version ? 17 : 32);
    i.main_data_begin = static_cast<uint16_t>(f.main_data_begin);
    i.fresh = out.empty() || f.fresh ? 1 : 0;
    out.push_back(i);
  }
  return out;
}

// MPEG-1 Layer III frames of 418 bytes hold 382 bytes of main data (380 with a CRC word);
// lower sampling frequency frames of 209 bytes hold 188.
constexpr Frame III(unsigned begin, bool fresh = false, bool crc = false) {
  return {3, 0, 418, begin, fresh, crc};
}
constexpr Frame III_lsf(unsigned begin, bool fresh = false) { return {3, 1, 209, begin, fresh}; }
constexpr Frame II(bool fresh = false) { return {2, 0, 418, 0, fresh}; }
constexpr Frame I(bool fresh = false) { return {1, 0, 416, 0, fresh}; }

TEST(Index, PrerollCoversTheSynthesisHistoryOverlapAndReservoir) {
  const struct Case {
    const char *what;
    std::vector<Frame> frames;
    int64_t k;
    int64_t start;
  } cases[] = {
      {"Layer I: two frames of history", {I(), I(), I(), I(), I()}, 4, 2},
      {"Layer I near the start", {I(), I(), I()}, 1, 0},
      {"Layer II: one frame", {II(), II(), II()}, 2, 1},
      {"the first frame needs none", {II(), II()}, 0, 0},
      {"Layer III without reservoir: the frame before", {III(0), III(0), III(0)}, 2, 1},
      {"lower sampling frequencies: two frames", {III_lsf(0), III_lsf(0), III_lsf(0)}, 2, 0},
      {"main data that the frame before holds exactly",
       {III(0), III(0), III(0), III(382), III(0)}, 4, 2},
      {"one byte more reaches a frame further",
       {III(0), III(0), III(0), III(383), III(0)}, 4, 1},
      {"a CRC word leaves two bytes less main data",
       {III(0), III(0), III(0, false, true), III(382), III(0)}, 4, 1},
      {"the frame before reaches further than the target",
       {III(0), III(0), III(0), III(0), III(500), III(0)}, 5, 2},
      {"lower sampling frequencies reach through frames of 188 bytes",
       {III_lsf(0), III_lsf(0), III_lsf(0), III_lsf(0), III_lsf(200), III_lsf(0)}, 5, 2},
      {"at a change of format the stages start afresh",
       {II(), II(), III(0, true), III(0)}, 2, 2},
      {"the history stops at a change", {III(0), III_lsf(0, true), III_lsf(0)}, 2, 1},
      {"Layer II after Layer III: from the change",
       {III(0), III(0), II(true), II()}, 2, 2},
      {"the reservoir stops at a change",
       {III_lsf(0), III_lsf(0), III(0, true), III(0), III(900)}, 4, 2},
  };
  for (const Case &c : cases) {
    const std::vector<IndexedFrame> frames = table(c.frames);
    EXPECT_EQ(aulo::preroll_start(frames.data(), c.k), c.start) << c.what;
  }
}

// Ten frames of 1152 samples trimmed to 1105 .. 11000 (a delay of 576 and the decoder's 529,
// a padding of 1049), then two frames of 576 samples of another stream, played whole.
TEST(Index, PositionsUnderTheGaplessTrim) {
  aulo::Index index;
  aulo_header header{};
  for (int i = 0; i < 12; ++i) {
    IndexedFrame f{};
    f.samples = i < 10 ? 1152 : 576;
    ASSERT_TRUE(index.add(f, header));
  }
  aulo::Trim trim;
  trim.active = true;
  trim.frames = 10;
  trim.begin = 1105;
  trim.end = 11000;
  const aulo::Trim none;
  const struct Case {
    const char *what;
    const aulo::Trim &trim;
    int64_t frame;   // played_before(frame) is `played`
    int64_t played;
  } positions[] = {
      {"nothing before the first frame", trim, 0, 0},
      {"the first frame gives what lies past the delay", trim, 1, 1152 - 1105},
      {"the last trimmed frame gives what lies before the end", trim, 10, 11000 - 1105},
      {"frames after the trimmed ones play whole", trim, 11, 11000 - 1105 + 576},
      {"untrimmed, a run of another length", none, 12, 10 * 1152 + 2 * 576},
  };
  for (const Case &c : positions)
    EXPECT_EQ(aulo::played_before(index, c.trim, c.frame), c.played) << c.what;
  const struct Sample {
    int64_t sample, frame;
  } samples[] = {{0, 0},          {46, 0},          {47, 1},           {9894, 9},
                 {9895, 10},      {9895 + 575, 10}, {9895 + 576, 11},  {1 << 20, 12}};
  for (const Sample &s : samples)
    EXPECT_EQ(aulo::frame_of_sample(index, trim, s.sample), s.frame) << "sample " << s.sample;
  index.clear();
}

}  // namespace
