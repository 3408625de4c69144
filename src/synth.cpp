// Polyphase synthesis: 32 subband samples per slot and channel become 32 PCM samples (16 at half
// rate) through a 32-point cosine transform, a 16-slot history and the 512-tap window. These
// are the portable kernels: the windowing template of lane_kernels.h on single lanes, as the
// vector kernels (src/x86/synth.cpp) are the same template on vectors.
#include <cstring>

#include "internal.h"
#include "lane_kernels.h"
#include "synth_tables.h"

namespace aulo {

// ---- Tables and dct32 ------------------------------------------------------------------------

constexpr window_table D = synth_tables::D;
static_assert(D[0][8] == 75038 && D[1][1] == -31 && D[8][6] == 70 && D[16][7] == -64019);
static_assert(D[16][31] == D[16][15] && D[16][15] == 5 && D[0][16] == 0);

constexpr std::array<aulo_fixed_t, 32> cos64 = synth_tables::cos64;
static_assert(cos64[1] == 0x0FFB10F2 && cos64[2] == 0x0FEC46D2 && cos64[8] == 0x0EC835E8 &&
              cos64[16] == 0x0B504F33 && cos64[24] == 0x061F78AA && cos64[31] == 0x00C8FB30);

void dct32(const aulo_fixed_t in[32], aulo_fixed_t X[32]) { dct<32, scalar_lanes>(in, X); }

// ---- Windowing -------------------------------------------------------------------------------

// The one windowing of lane_kernels.h on single lanes: every slot transformed, kept and windowed
// an output at a time.
void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  synth_lanes<scalar_lanes, scalar_lanes, false>(filter, phase, sbsample, ns, samples);
}

void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  synth_lanes<scalar_lanes, scalar_lanes, true>(filter, phase, sbsample, ns, samples);
}

// ---- A frame --------------------------------------------------------------------------------

void synth_frame(aulo_synth *synth, const aulo_frame *frame, const kernel_table &kernels) {
  const aulo_header &header = frame->header;
  const unsigned nch = channel_count(header);
  unsigned ns = 36;
  if (header.layer == AULO_LAYER_I)
    ns = 12;
  else if (header.layer == AULO_LAYER_III && (header.flags & AULO_FLAG_LSF))
    ns = 18;
  const bool half = frame->options & AULO_OPTION_HALFSAMPLERATE;

  aulo_pcm &pcm = synth->pcm;
  pcm.samplerate = half ? header.samplerate >> 1 : header.samplerate;
  pcm.channels = static_cast<uint16_t>(nch);
  pcm.length = static_cast<uint16_t>((half ? 16 : 32) * ns);

  // Masked so that a phase the caller overwrote can never index past the history.
  const uint32_t phase = synth->phase & 15;
  const synth_kernel window = half ? kernels.synth_half : kernels.synth_full;
  for (unsigned ch = 0; ch < nch; ++ch)
    window(synth->filter[ch], phase, frame->sbsample[ch], ns, pcm.samples[ch]);
  synth->phase = (phase + ns) & 15;
}

}  // namespace aulo

// ---- Public functions ------------------------------------------------------------------------

extern "C" void aulo_synth_init(aulo_synth *synth) {
  aulo_synth_mute(synth);
  synth->phase = 0;
  synth->pcm.samplerate = 0;
  synth->pcm.channels = 0;
  synth->pcm.length = 0;
}

extern "C" void aulo_synth_mute(aulo_synth *synth) {
  std::memset(synth->filter, 0, sizeof synth->filter);
}

extern "C" void aulo_synth_frame(aulo_synth *synth, const aulo_frame *frame) {
  aulo::synth_frame(synth, frame, aulo::kernels());
}
