#include "layer1_writer.h"

#include <cmath>

namespace aulo_test {

namespace {

constexpr unsigned long bitrate_kbps[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};    // LSF
constexpr unsigned samplerates[3] = {44100, 48000, 32000};

constexpr unsigned header_bits = 32;
constexpr unsigned crc_bits = 16;
constexpr unsigned scalefactor_bits = 6;
constexpr unsigned slots = 12;

double scalefactor(unsigned index) { return std::exp2(1.0 - index / 3.0); }

// Largest index whose scalefactor still covers peak, so the normalised samples lie in [-1, 1];
// 63 (which decodes to 0) for silence.
unsigned scalefactor_index(double peak) {
  if (peak <= 0) return 63;
  unsigned index = 0;
  while (index < 62 && scalefactor(index + 1) >= peak) ++index;
  return index;
}

// The nb-bit code nearest to x in [-1, 1]. The decoder's value of a code is 2q / (2^nb - 1),
// q = v + 1, v being the code with its top bit inverted read as nb-bit two's complement: a
// symmetric quantiser of 2^nb - 1 levels whose all-ones code is never used.
uint16_t sample_code(double x, unsigned nb) {
  const int top = 1 << (nb - 1);
  long q = std::lround(x * ((1 << nb) - 1) / 2);
  if (q > top - 1) q = top - 1;
  if (q < 1 - top) q = 1 - top;
  const int v = static_cast<int>(q) - 1;
  return static_cast<uint16_t>((v & (2 * top - 1)) ^ top);
}

// What raising a unit's sample width costs: from 0 to 2 bits its scalefactors and 2 bits a
// slot, then one bit a slot.
long widening_cost(unsigned nb, unsigned scalefactors) {
  return nb == 0 ? static_cast<long>(scalefactors * scalefactor_bits + 2 * slots) : slots;
}

}  // namespace

HeaderFields Layer1Format::header() const {
  HeaderFields h;
  h.id = lsf ? 0 : 1;
  h.layer = LAYER_FIELD_I;
  h.protection = protection ? 0 : 1;
  h.bitrate_index = bitrate_index;
  h.samplerate_index = samplerate_index;
  h.padding = padding ? 1 : 0;
  h.mode = 3 - static_cast<unsigned>(mode);
  h.mode_extension = mode_extension;
  return h;
}

unsigned Layer1Format::samplerate() const {
  return samplerates[samplerate_index] >> (lsf ? 1 : 0);
}

unsigned long Layer1Format::bitrate() const { return bitrate_kbps[lsf][bitrate_index] * 1000; }

size_t Layer1Format::frame_length() const {
  return 4 * (12 * bitrate() / samplerate() + (padding ? 1 : 0));
}

Layer1Body quantise_layer1(const Layer1Format &format, const Layer1Samples &samples) {
  const HeaderFields header = format.header();
  const unsigned nch = layer1_channels(header);
  const unsigned bound = layer1_bound(header);

  double peak[2][32] = {};
  for (unsigned ch = 0; ch < nch; ++ch)
    for (unsigned s = 0; s < slots; ++s)
      for (unsigned sb = 0; sb < 32; ++sb)
        peak[ch][sb] = std::fmax(peak[ch][sb], std::fabs(samples[ch][s][sb]));

  // Allocation units: one per channel and subband below the bound, one per subband above it
  // (its code serves both channels, each reading its own scalefactor).
  struct Unit {
    unsigned ch, sb, scalefactors;
    double peak;
    unsigned nb;
  };
  Unit units[64];
  unsigned count = 0;
  for (unsigned sb = 0; sb < 32; ++sb) {
    if (sb < bound) {
      for (unsigned ch = 0; ch < nch; ++ch) units[count++] = {ch, sb, 1, peak[ch][sb], 0};
    } else {
      const unsigned ch = peak[1][sb] > peak[0][sb] ? 1 : 0;
      units[count++] = {ch, sb, nch, peak[ch][sb], 0};
    }
  }

  // Greedy: the next bits go to the unit whose quantisation noise is largest.
  long budget = static_cast<long>(format.frame_length() * 8) - header_bits -
                (format.protection ? crc_bits : 0) - layer1_allocation_bits(header);
  for (;;) {
    Unit *best = nullptr;
    double worst_noise = 0;
    for (unsigned u = 0; u < count; ++u) {
      Unit &unit = units[u];
      if (unit.peak <= 0 || unit.nb == 15 || widening_cost(unit.nb, unit.scalefactors) > budget)
        continue;
      const double noise = unit.peak / std::exp2(unit.nb);
      if (noise > worst_noise) {
        worst_noise = noise;
        best = &unit;
      }
    }
    if (!best) break;
    budget -= widening_cost(best->nb, best->scalefactors);
    best->nb = best->nb == 0 ? 2 : best->nb + 1;
  }

  Layer1Body body;
  for (unsigned u = 0; u < count; ++u) {
    const Unit &unit = units[u];
    const bool shared = unit.sb >= bound;
    const unsigned coded = shared ? 0 : unit.ch;  // the channel whose fields the stream holds
    body.allocation[coded][unit.sb] = static_cast<uint8_t>(unit.nb == 0 ? 0 : unit.nb - 1);
    if (unit.nb == 0) continue;
    for (unsigned ch = 0; ch < nch; ++ch)
      if (shared || ch == unit.ch)
        body.scalefactor[ch][unit.sb] = static_cast<uint8_t>(scalefactor_index(peak[ch][unit.sb]));
    const double scale = scalefactor(body.scalefactor[unit.ch][unit.sb]);
    for (unsigned s = 0; s < slots; ++s)
      body.sample[coded][s][unit.sb] = sample_code(samples[unit.ch][s][unit.sb] / scale, unit.nb);
  }
  return body;
}

std::vector<uint8_t> write_layer1_frame(const Layer1Format &format, const Layer1Body &body) {
  return layer1_frame(format.header(), body, format.frame_length());
}

}  // namespace aulo_test
