#include "layer1_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bitwriter.h"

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

unsigned allocation_bits(const Layer1Format &format) {
  return 4 * (format.channels() * format.bound() + (32 - format.bound()));
}

// Largest index whose scalefactor still covers peak, so the normalised samples lie in [-1, 1].
unsigned scalefactor_index(double peak) {
  if (peak <= 0) return 63;
  unsigned index = 0;
  while (index < 62 && layer1_scalefactor(index + 1) >= peak) ++index;
  return index;
}

void fail(const char *what) {
  std::fprintf(stderr, "layer1 writer: %s\n", what);
  std::abort();
}

}  // namespace

unsigned Layer1Format::samplerate() const {
  return samplerates[samplerate_index] >> (lsf ? 1 : 0);
}

unsigned long Layer1Format::bitrate() const { return bitrate_kbps[lsf][bitrate_index] * 1000; }

size_t Layer1Format::frame_length() const {
  return 4 * (12 * bitrate() / samplerate() + (padding ? 1 : 0));
}

double layer1_scalefactor(unsigned index) {
  return index >= 63 ? 0.0 : std::exp2(1.0 - index / 3.0);
}

// The decoder's value of a code is 2q / (2^nb - 1) with q = v + 1, where v is the code with its
// top bit inverted, read as nb-bit two's complement: 2^nb - 1 levels, symmetric about zero.
double layer1_value(uint16_t code, unsigned nb) {
  const int top = 1 << (nb - 1);
  int v = code ^ top;
  if (v & top) v -= 2 * top;
  return 2.0 * (v + 1) / ((1 << nb) - 1);
}

uint16_t layer1_code(double x, unsigned nb) {
  const int top = 1 << (nb - 1);
  const int levels = (1 << nb) - 1;
  long q = std::lround(x * levels / 2);
  if (q > top - 1) q = top - 1;
  if (q < 1 - top) q = 1 - top;
  const int v = static_cast<int>(q) - 1;
  return static_cast<uint16_t>(((v & (2 * top - 1)) ^ top));
}

Layer1Body quantise_layer1(const Layer1Format &format, const Layer1Samples &samples) {
  const unsigned nch = format.channels();
  const unsigned bound = format.bound();
  Layer1Body body;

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

  // Greedy: give the next bits to the unit whose quantisation noise is largest.
  long budget = static_cast<long>(format.frame_length() * 8) - header_bits -
                (format.protection ? crc_bits : 0) - allocation_bits(format);
  for (;;) {
    Unit *best = nullptr;
    double worst_noise = 0;
    for (unsigned u = 0; u < count; ++u) {
      Unit &unit = units[u];
      if (unit.peak <= 0 || unit.nb == 15) continue;
      const long cost = unit.nb == 0 ? unit.scalefactors * scalefactor_bits + 2 * slots : slots;
      if (cost > budget) continue;
      const double noise = unit.peak / std::exp2(unit.nb);
      if (noise > worst_noise) {
        worst_noise = noise;
        best = &unit;
      }
    }
    if (!best) break;
    budget -= best->nb == 0 ? best->scalefactors * scalefactor_bits + 2 * slots : slots;
    best->nb = best->nb == 0 ? 2 : best->nb + 1;
  }

  for (unsigned u = 0; u < count; ++u) {
    const Unit &unit = units[u];
    const bool shared = unit.sb >= bound;
    for (unsigned ch = 0; ch < nch; ++ch) {
      if (!shared && ch != unit.ch) continue;
      body.allocation[ch][unit.sb] = static_cast<uint8_t>(unit.nb);
      body.scalefactor[ch][unit.sb] = static_cast<uint8_t>(scalefactor_index(peak[ch][unit.sb]));
    }
    if (unit.nb == 0) continue;
    const double scale = layer1_scalefactor(body.scalefactor[unit.ch][unit.sb]);
    for (unsigned s = 0; s < slots; ++s) {
      const uint16_t code = layer1_code(samples[unit.ch][s][unit.sb] / scale, unit.nb);
      for (unsigned ch = 0; ch < nch; ++ch)
        if (shared || ch == unit.ch) body.code[ch][s][unit.sb] = code;
    }
  }
  return body;
}

std::vector<uint8_t> write_layer1_frame(const Layer1Format &format, const Layer1Body &body) {
  const unsigned nch = format.channels();
  const unsigned bound = format.bound();
  BitWriter w;

  w.put(0xfff, 12)
      .put(format.lsf ? 0 : 1, 1)
      .put(3, 2)  // Layer I
      .put(format.protection ? 0 : 1, 1)
      .put(format.bitrate_index, 4)
      .put(format.samplerate_index, 2)
      .put(format.padding ? 1 : 0, 1)
      .put(0, 1)  // private bit
      .put(3 - static_cast<unsigned>(format.mode), 2)
      .put(static_cast<unsigned>(format.mode_extension), 2)
      .put(0, 4);  // copyright, original, emphasis
  if (format.protection) w.put(0, 16);  // patched below

  auto put_allocation = [&](unsigned ch, unsigned sb) {
    const unsigned nb = body.allocation[ch][sb];
    const bool forbidden = ch == 0 && static_cast<int>(sb) == body.forbidden_allocation_at;
    w.put(forbidden ? 15 : nb == 0 ? 0 : nb - 1, 4);
  };
  for (unsigned sb = 0; sb < 32; ++sb) {
    if (sb < bound)
      for (unsigned ch = 0; ch < nch; ++ch) put_allocation(ch, sb);
    else
      put_allocation(0, sb);
  }
  for (unsigned sb = 0; sb < 32; ++sb)
    for (unsigned ch = 0; ch < nch; ++ch)
      if (body.allocation[ch][sb] != 0) w.put(body.scalefactor[ch][sb], scalefactor_bits);
  for (unsigned s = 0; s < slots; ++s) {
    for (unsigned sb = 0; sb < 32; ++sb) {
      const unsigned writers = sb < bound ? nch : 1;
      for (unsigned ch = 0; ch < writers; ++ch)
        if (body.allocation[ch][sb] != 0) w.put(body.code[ch][s][sb], body.allocation[ch][sb]);
    }
  }

  if (w.bit_count() > format.frame_length() * 8) fail("body does not fit in the frame");
  w.align().pad_to(format.frame_length());

  std::vector<uint8_t> frame = w.data();
  if (format.protection) {
    const uint16_t header_crc = serial_crc16(frame.data(), 16, 16, 0xffff);
    const uint16_t crc =
        serial_crc16(frame.data(), header_bits + crc_bits, allocation_bits(format), header_crc);
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
  }
  return frame;
}

}  // namespace aulo_test
