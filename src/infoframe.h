// The information frame that encoders write in place of the first Layer III frame's audio
// ("Xing" for VBR, "Info" for CBR, or Fraunhofer's "VBRI"), with the LAME tag that may follow
// a Xing tag, and the gapless trimming it allows. Pure functions over a frame's bytes, for any
// host of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace aulo {

struct InfoFrame {
  char kind[5] = {};      // "Xing", "Info" or "VBRI"; empty when the first frame is audio
  uint32_t frames = 0;    // audio frames after this one; 0 when not given
  uint32_t bytes = 0;     // bytes of the stream as the tag gives them; 0 when not given
  char encoder[10] = {};  // of the LAME tag; empty when there is none
  unsigned delay = 0;     // samples the encoder put before the input
  unsigned padding = 0;   // and after it, to fill the last frame
};

// True when the frame from `frame` (its header's first byte) to `end` (its last byte + 1) is
// an information frame, which is then described in `info`. Lame puts the Xing tag where the
// side information ends as if there were no CRC word, also in protected frames (mpg123 and
// ffmpeg look only there); a tag after the CRC word is taken as well. Everything before the
// tag but the first two bytes must be zero, as mpg123 demands, so that audio that happens to
// hold the letters is not taken for a tag.
bool find_info_frame(const aulo_header &header, const unsigned char *frame,
                     const unsigned char *end, InfoFrame &info);

// The samples by which the decoded output lags the encoder's input, as lame, mpg123 and ffmpeg
// reckon it: the 528 of the filterbanks and one more.
constexpr unsigned decoder_delay = 529;

// The part of the decoded audio that is played, in samples counted from the first audio frame
// at the output rate: from `begin` up to `end` within the first `frames` frames. Frames beyond
// them (another stream appended) are played whole, as mpg123 does.
struct Trim {
  bool active = false;
  uint64_t frames = 0;
  uint64_t begin = 0, end = 0;
};

// Gapless playback needs a Xing frame count; without a LAME tag delay and padding are 0. At
// half rate every sample index halves, as in mpg123.
Trim trim_of(const InfoFrame &info, unsigned samples_per_frame, bool half_rate);

struct Span {
  unsigned first, last;  // samples first .. last - 1 of a frame
};

// The samples played of frame number `index` (from the first audio frame), which holds
// `length` samples from `position` on.
Span played_span(const Trim &trim, uint64_t index, uint64_t position, unsigned length);

}  // namespace aulo
