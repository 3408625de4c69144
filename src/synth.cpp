// Polyphase synthesis: 32 subband samples per slot and channel become 32 PCM samples (16 at half
// rate) through a 32-point cosine transform, a 16-slot history and the 512-tap window. These
// are the portable kernels; the x86 vector ones (src/x86/synth.cpp) form the same products and
// sums, several at a time.
#include <cstring>
#include <type_traits>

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

void dct32(const aulo_fixed_t in[32], unsigned column, aulo_fixed_t plane0[16][8],
           aulo_fixed_t plane1[16][8]) {
  aulo_fixed_t X[32];
  dct<32, scalar_lanes>(in, X);
  for (unsigned r = 0; r < 16; ++r) {
    plane0[r][column] = X[16 + r];
    plane1[r][column] = X[15 - r];
  }
}

// ---- Windowing -------------------------------------------------------------------------------

namespace {

// The window as the portable code reads it: in 64-bit words where the machine has them (as
// WebAssembly does with its 32-bit pointers), so that each product is one multiply with a memory
// operand; in 32-bit ones elsewhere, where the widening 32 x 32 multiply is the single
// instruction.
#ifdef __wasm__
constexpr bool wide_words = true;
#else
constexpr bool wide_words = sizeof(void *) >= 8;
#endif
using window_word = std::conditional_t<wide_words, int64_t, int32_t>;
using wide_window_table = std::array<std::array<window_word, 32>, 17>;
constexpr wide_window_table widen(const window_table &table) {
  wide_window_table wide{};
  for (unsigned i = 0; i < 17; ++i)
    for (unsigned j = 0; j < 32; ++j) wide[i][j] = table[i][j];
  return wide;
}
constexpr wide_window_table D_words = widen(D);

// Window product: 28 + 16 fraction bits back to 28, truncated; unsigned so that sums wrap.
inline uint32_t w(int64_t x, int64_t d) { return static_cast<uint32_t>((x * d) >> 16); }

// The sum of w(row[k], window[start + a(k)]) over the eight taps, a(k) = (16 - 2k) AND 15, given
// d = &window[start + 16]: the columns repeat, so every tap is at a fixed offset, d[-2k].
inline uint32_t sum_a(const aulo_fixed_t (&row)[8], const window_word *d) {
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += w(row[k], d[-2 * k]);
  return sum;
}

// The sum of w(row[k], window[b(k) - start]) over the eight taps, b(k) = 15 + 2k, given
// b = &window[15 - start]. Each side is a sum of its own: sharing the row's loads between two
// sides leaves more live values than the registers hold.
inline uint32_t sum_b(const aulo_fixed_t (&row)[8], const window_word *b) {
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += w(row[k], b[2 * k]);
  return sum;
}

constexpr aulo_fixed_t fixed(uint32_t sum) { return static_cast<aulo_fixed_t>(sum); }

// What one slot's outputs read after its transform: plane 0 of the current parity (E, the even
// ages), plane 1 of the other parity (O, the odd ages) and row 0 of plane 0 there (Z), and the
// window columns that the a and b sides start from for the two parities (e + 16, o + 16, 15 - e,
// 15 - o), computed once per slot.
struct Taps {
  const aulo_fixed_t (&E)[16][8];
  const aulo_fixed_t (&O)[16][8];
  const aulo_fixed_t (&Z)[8];
  size_t ae, ao, be, bo;
};

inline Taps transform_slot(channel_filter &filter, uint32_t phase, const aulo_fixed_t in[32]) {
  const unsigned p = phase & 1;
  dct32(in, phase >> 1, filter[0][p], filter[1][p]);
  const size_t e = phase & 14, o = ((phase - 1) & 14) | 1;
  return {filter[0][p], filter[1][p ^ 1], filter[0][p ^ 1][0], e + 16, o + 16, 15 - e, 15 - o};
}

}  // namespace

// Row r of the a side gives out[r], of the b side out[32 - r].
void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 32, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D_words[0][t.ae]) - sum_a(t.Z, &D_words[0][t.ao]));
    for (unsigned r = 1; r < 16; ++r) {
      samples[r] = fixed(sum_a(t.E[r], &D_words[r][t.ae]) - sum_a(t.O[r - 1], &D_words[r][t.ao]));
      samples[32 - r] =
          fixed(sum_b(t.E[r], &D_words[r][t.be]) + sum_b(t.O[r - 1], &D_words[r][t.bo]));
    }
    samples[16] = fixed(0u - sum_a(t.O[15], &D_words[16][t.ao]));
  }
}

// Only the even outputs: out[2m] for m = 0..15, from the even rows and their mirrors.
void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 16, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D_words[0][t.ae]) - sum_a(t.Z, &D_words[0][t.ao]));
    for (unsigned r = 2; r < 16; r += 2) {
      samples[r / 2] =
          fixed(sum_a(t.E[r], &D_words[r][t.ae]) - sum_a(t.O[r - 1], &D_words[r][t.ao]));
      samples[16 - r / 2] =
          fixed(sum_b(t.E[r], &D_words[r][t.be]) + sum_b(t.O[r - 1], &D_words[r][t.bo]));
    }
    samples[8] = fixed(0u - sum_a(t.O[15], &D_words[16][t.ao]));
  }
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
