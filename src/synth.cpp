// Polyphase synthesis: 32 subband samples per slot and channel become 32 PCM samples (16 at half
// rate) through a 32-point cosine transform, a 16-slot history and the 512-tap window.
#include <cstring>

#include "internal.h"

namespace aulo {

// ---- Window table ----------------------------------------------------------------------------

namespace {

// D(32j + i) x 65536 of the standard's synthesis window, row i = 0..16, column j = 0..15. Rows 17
// to 31 follow from these by the window's antisymmetry D(512 - n) = -D(n).
constexpr int32_t window_rows[17][16] = {
  { 0,  -29, 213,  -459, 2037, -5153,  6574, -37489, 75038, 37489, 6574, 5153, 2037,  459, 213, 29},
  {-1,  -31, 218,  -519, 2000, -5517,  5959, -39336, 74992, 35640, 7134, 4788, 2063,  401, 208, 26},
  {-1,  -35, 222,  -581, 1952, -5879,  5288, -41176, 74856, 33791, 7640, 4425, 2080,  347, 202, 24},
  {-1,  -38, 225,  -645, 1893, -6237,  4561, -43006, 74630, 31947, 8092, 4063, 2087,  294, 196, 21},
  {-1,  -41, 227,  -711, 1822, -6589,  3776, -44821, 74313, 30112, 8492, 3705, 2085,  244, 190, 19},
  {-1,  -45, 228,  -779, 1739, -6935,  2935, -46617, 73908, 28289, 8840, 3351, 2075,  197, 183, 17},
  {-1,  -49, 228,  -848, 1644, -7271,  2037, -48390, 73415, 26482, 9139, 3004, 2057,  153, 176, 16},
  {-2,  -53, 227,  -919, 1535, -7597,  1082, -50137, 72835, 24694, 9389, 2663, 2032,  111, 169, 14},
  {-2,  -58, 224,  -991, 1414, -7910,    70, -51853, 72169, 22929, 9592, 2330, 2001,   72, 161, 13},
  {-2,  -63, 221, -1064, 1280, -8209,  -998, -53534, 71420, 21189, 9750, 2006, 1962,   36, 154, 11},
  {-2,  -68, 215, -1137, 1131, -8491, -2122, -55178, 70590, 19478, 9863, 1692, 1919,    2, 147, 10},
  {-3,  -73, 208, -1210,  970, -8755, -3300, -56778, 69679, 17799, 9935, 1388, 1870,  -29, 139,  9},
  {-3,  -79, 200, -1283,  794, -8998, -4533, -58333, 68692, 16155, 9966, 1095, 1817,  -57, 132,  8},
  {-4,  -85, 189, -1356,  605, -9219, -5818, -59838, 67629, 14548, 9959,  814, 1759,  -83, 125,  7},
  {-4,  -91, 177, -1428,  402, -9416, -7154, -61289, 66494, 12980, 9916,  545, 1698, -106, 117,  7},
  {-5,  -97, 163, -1498,  185, -9585, -8540, -62684, 65290, 11455, 9838,  288, 1634, -127, 111,  6},
  {-5, -104, 146, -1567,  -45, -9727, -9975, -64019, 64019,  9975, 9727,   45, 1567, -146, 104,  5},
};

// Columns 16 to 31 repeat 0 to 15, so eight taps two columns apart never wrap.
constexpr window_table repeat_columns() {
  window_table table{};
  for (unsigned i = 0; i < 17; ++i)
    for (unsigned j = 0; j < 32; ++j) table[i][j] = window_rows[i][j % 16];
  return table;
}

}  // namespace

constexpr window_table D = repeat_columns();
static_assert(D[0][8] == 75038 && D[1][1] == -31 && D[8][6] == 70 && D[16][7] == -64019);
static_assert(D[16][31] == D[16][15] && D[16][15] == 5 && D[0][16] == 0);

// ---- dct32 -----------------------------------------------------------------------------------

// cos64[k] = cos(k pi / 64) x 2^28 rounded to nearest; entry 0 (1.0) only keeps the index k.
constexpr std::array<aulo_fixed_t, 32> cos64 = {
  0x10000000, 0x0FFB10F2, 0x0FEC46D2, 0x0FD3AAC0,
  0x0FB14BE8, 0x0F853F7E, 0x0F4FA0AB, 0x0F109082,
  0x0EC835E8, 0x0E76BD7A, 0x0E1C5979, 0x0DB941A3,
  0x0D4DB315, 0x0CD9F024, 0x0C5E4036, 0x0BDAEF91,
  0x0B504F33, 0x0ABEB49A, 0x0A267993, 0x0987FBFE,
  0x08E39D9D, 0x0839C3CD, 0x078AD74E, 0x06D74402,
  0x061F78AA, 0x0563E69D, 0x04A5018C, 0x03E33F2F,
  0x031F1708, 0x0259020E, 0x01917A6C, 0x00C8FB30,
};
static_assert(cos64[1] == 0x0FFB10F2 && cos64[2] == 0x0FEC46D2 && cos64[8] == 0x0EC835E8 &&
              cos64[16] == 0x0B504F33 && cos64[24] == 0x061F78AA && cos64[31] == 0x00C8FB30);

namespace {

// Unnormalised DCT-II of size N: the even outputs are the transform of the folded sums, the odd
// ones come from the transform of the weighted differences, X[2r + 1] = 2 H[r] - X[2r - 1].
template <unsigned N>
inline void dct(const aulo_fixed_t *x, aulo_fixed_t *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    aulo_fixed_t g[half], h[half], G[half], H[half];
    for (unsigned n = 0; n < half; ++n) {
      g[n] = wrap_add(x[n], x[N - 1 - n]);
      h[n] = aulo_f_mul(wrap_sub(x[n], x[N - 1 - n]), cos64[(2 * n + 1) * 32 / N]);
    }
    dct<half>(g, G);
    dct<half>(h, H);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = G[r];
    X[1] = H[0];
    for (unsigned r = 1; r < half; ++r) X[2 * r + 1] = wrap_sub(wrap_add(H[r], H[r]), X[2 * r - 1]);
  }
}

}  // namespace

void dct32(const aulo_fixed_t in[32], unsigned column, aulo_fixed_t plane0[16][8],
           aulo_fixed_t plane1[16][8]) {
  aulo_fixed_t X[32];
  dct<32>(in, X);
  for (unsigned r = 0; r < 16; ++r) {
    plane0[r][column] = X[16 + r];
    plane1[r][column] = X[15 - r];
  }
}

// ---- Windowing -------------------------------------------------------------------------------

namespace {

// Window product: 28 + 16 fraction bits back to 28, truncated; unsigned so that sums wrap.
inline uint32_t w(aulo_fixed_t x, int32_t d) {
  return static_cast<uint32_t>((int64_t{x} * d) >> 16);
}

// The sum of w(row[k], window[start + a(k)]) over the eight taps, a(k) = (16 - 2k) AND 15, given
// d = &window[start + 16]: the columns repeat, so every tap is at a fixed offset, d[-2k].
inline uint32_t sum_a(const aulo_fixed_t (&row)[8], const int32_t *d) {
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += w(row[k], d[-2 * k]);
  return sum;
}

// The sum of w(row[k], window[b(k) - start]) over the eight taps, b(k) = 15 + 2k, given
// d = &window[15 - start].
inline uint32_t sum_b(const aulo_fixed_t (&row)[8], const int32_t *d) {
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += w(row[k], d[2 * k]);
  return sum;
}

constexpr aulo_fixed_t fixed(uint32_t sum) { return static_cast<aulo_fixed_t>(sum); }

// What one slot's outputs read after its transform: plane 0 of the current parity (E, the even
// ages), plane 1 of the other parity (O, the odd ages) and row 0 of plane 0 there (Z), and the
// window columns that sum_a and sum_b start from for the two parities (e + 16, o + 16, 15 - e,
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

void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 32, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D[0][t.ae]) - sum_a(t.Z, &D[0][t.ao]));
    for (unsigned r = 1; r < 16; ++r) {
      samples[r] = fixed(sum_a(t.E[r], &D[r][t.ae]) - sum_a(t.O[r - 1], &D[r][t.ao]));
      samples[32 - r] = fixed(sum_b(t.E[r], &D[r][t.be]) + sum_b(t.O[r - 1], &D[r][t.bo]));
    }
    samples[16] = fixed(0u - sum_a(t.O[15], &D[16][t.ao]));
  }
}

// Only the even outputs: out[2m] for m = 0..15, from the even rows and their mirrors.
void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples) {
  for (unsigned s = 0; s < ns; ++s, samples += 16, phase = (phase + 1) & 15) {
    const Taps t = transform_slot(filter, phase, sbsample[s]);
    samples[0] = fixed(sum_a(t.E[0], &D[0][t.ae]) - sum_a(t.Z, &D[0][t.ao]));
    for (unsigned r = 2; r < 16; r += 2) {
      samples[r / 2] = fixed(sum_a(t.E[r], &D[r][t.ae]) - sum_a(t.O[r - 1], &D[r][t.ao]));
      samples[16 - r / 2] = fixed(sum_b(t.E[r], &D[r][t.be]) + sum_b(t.O[r - 1], &D[r][t.bo]));
    }
    samples[8] = fixed(0u - sum_a(t.O[15], &D[16][t.ao]));
  }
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
  const aulo_header &header = frame->header;
  const unsigned nch = aulo::channel_count(header);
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
  const auto window = half ? aulo::synth_half : aulo::synth_full;
  for (unsigned ch = 0; ch < nch; ++ch)
    window(synth->filter[ch], phase, frame->sbsample[ch], ns, pcm.samples[ch]);
  synth->phase = (phase + ns) & 15;
}
