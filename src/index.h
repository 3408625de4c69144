// The index: the facts of every audio frame, recorded once by a scan of the whole input, and
// pure functions of them and the gapless trim that place a sample, plan a seek and give the
// length.
#pragma once

#include <cstdint>

#include "aulo.h"
#include "infoframe.h"
#include "source.h"

namespace aulo {

// What the index keeps of an audio frame.
struct IndexedFrame {
  int64_t offset;            // of its header in the input
  uint32_t length;           // bytes
  uint32_t word;             // the header's four bytes, first byte most significant
  uint16_t samples;          // per channel, at the output rate
  uint16_t main_data_begin;  // Layer III: bytes back from its main data, into earlier frames
  uint8_t side_info;         // Layer III: bytes of side information
  uint8_t layer : 2;         // 1, 2 or 3
  uint8_t version : 2;       // 0 MPEG-1, 1 lower sampling frequencies, 2 MPEG 2.5
  uint8_t protection : 1;    // a CRC word follows the header
  uint8_t fresh : 1;         // the decoding stages start afresh here (see starts_afresh)
};
static_assert(sizeof(IndexedFrame) == 24, "the memory per frame that aulo.h tells");

// A change of layer, version, sample rate or channel count starts a new stream for the decoding
// stages: no reservoir, overlap or synthesis history reaches across it, in the linear decode as
// after a seek, so that a seek's pre-roll never has to reach across it either.
bool starts_afresh(const aulo_header &before, const aulo_header &next);

// The facts of the frame whose `length` bytes are at `data` (its header decoded as `header`),
// `offset` into the input; `shift` halves the samples for the half rate.
IndexedFrame indexed_frame(const unsigned char *data, const aulo_header &header, uint32_t length,
                           uint64_t offset, unsigned shift, bool fresh);

// The audio frames in the order of decoding, and runs of frames with the same samples per
// frame, so that a frame's position in the decoded output is found at once.
struct Index {
  struct Run {
    int64_t first;     // frame
    int64_t position;  // decoded samples (output rate) before it
    uint32_t samples;  // per frame, output rate
  };
  IndexedFrame *frames = nullptr;
  int64_t count = 0, room = 0;
  Run *runs = nullptr;
  int64_t run_count = 0, run_room = 0;
  // Facts of the whole input.
  int flags = 0;  // AULO_READER_VARIES_*, TRUNCATED, VBR
  int64_t lost_sync = 0;
  uint64_t bytes = 0;  // of the audio frames
  uint64_t end = 0;    // of what is played: before the tags that end the input
  // Where the walk met the end of the input (its window's offset then; from there on it judges
  // with the end tags cut, audio_end where they start), and those tags.
  uint64_t end_met = UINT64_MAX, audio_end = UINT64_MAX, end_tags = 0;
  const char *end_tags_name = nullptr;
  aulo_header first{};
  bool ok = false;

  void clear();
  bool add(const IndexedFrame &frame, const aulo_header &header);
  int64_t position(int64_t frame) const;  // decoded samples before it
};

// Walks the whole input from its start by the stream policy, as the reader's walk does, and
// records its audio frames: 0, or the reader error that stopped it. Tags are passed over
// unread and no notice is given; the window is left wherever the walk ended.
int scan(Source &in, unsigned shift, Index &index);

// Samples played before audio frame i: the decoded ones within the gapless trim, and after its
// frames every one.
int64_t played_before(const Index &index, const Trim &trim, int64_t i);
// The frame that holds played sample n (index.count when n is at or past the end).
int64_t frame_of_sample(const Index &index, const Trim &trim, int64_t n);
// The frame from which decoding gives frame k as the linear decode does.
int64_t preroll_start(const IndexedFrame *frames, int64_t k);

}  // namespace aulo
