// aulo-bench --kernels: every entry of the kernel table of every set this machine runs, timed on
// the same input, as checkasm's bench does, so that an entry that falls back to a slower path
// (or a set that holds another's entry) shows. Each time is the best of several runs of many
// calls, in nanoseconds of wall time per call; the input is audio-like, within every vector
// path's exact range, so the vector paths run rather than their portable fallbacks.
#include "kernel_times.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "internal.h"

namespace {

double now_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void keep(const void *p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// One input for every entry: a frame of subband samples and a channel's history, a granule's
// spectrum and overlap, a stereo pair of spectra, requantisation terms, a frame of PCM.
struct Inputs {
  aulo::channel_filter filter;
  aulo_fixed_t sbsample[36][32];
  aulo_fixed_t samples[36 * 32];
  aulo_fixed_t x[32], bias[32], factor[32], scale[32];
  aulo_fixed_t xr[576], overlap[32][18], rows[18][32];
  aulo_fixed_t left[1152], right[1152];
  int32_t words[2 * 1152];
  int16_t halves[2 * 1152];
  float floats[2 * 1152];

  explicit Inputs(std::mt19937 &random) {
    const auto value = [&](int32_t limit) {
      return std::uniform_int_distribution<int32_t>(-limit, limit)(random);
    };
    for (auto &plane : filter)
      for (auto &parity : plane)
        for (auto &row : parity)
          for (aulo_fixed_t &v : row) v = value(1 << 27);
    for (auto &slot : sbsample)
      for (aulo_fixed_t &v : slot) v = value(1 << 26);
    for (unsigned i = 0; i < 32; ++i) {
      x[i] = value(1 << 14), bias[i] = value(1 << 14);
      factor[i] = value(1 << 28), scale[i] = value(1 << 28);
    }
    // A spectrum whose lines sum to well under 1.0 in each subband: the transforms' fast path.
    for (aulo_fixed_t &v : xr) v = value(1 << 22);
    for (auto &band : overlap)
      for (aulo_fixed_t &v : band) v = value(1 << 26);
    for (unsigned i = 0; i < 1152; ++i) left[i] = value(1 << 28), right[i] = value(1 << 28);
  }
};

// One call of each kind of entry on the inputs (those that work in place keep working on what
// the last call left: the time is the same).
void call(aulo::synth_kernel k, Inputs &in) { k(in.filter, 3, in.sbsample, 36, in.samples); }
void call(aulo::requantise_kernel k, Inputs &in) { k(in.x, in.bias, in.factor, in.scale); }
void call(aulo::imdct_bands_kernel k, Inputs &in) { k(in.xr, in.overlap, in.rows, 0, 32, 0); }
void call(aulo::alias_kernel k, Inputs &in) { k(in.xr, 576); }
void call(aulo::middle_side_kernel k, Inputs &in) { k(in.left, in.right, 576); }
void call(aulo::s16_kernel k, Inputs &in) { k(in.left, in.right, 1152, in.halves); }
void call(aulo::s32_kernel k, Inputs &in) { k(in.left, in.right, 1152, in.words); }
void call(aulo::f32_kernel k, Inputs &in) { k(in.left, in.right, 1152, in.floats); }

template <typename Kernel>
double best_ns_per_call(Kernel kernel, Inputs &in, long calls) {
  double best = 1e300;
  for (int run = 0; run < 7; ++run) {
    const double start = now_ns();
    for (long i = 0; i < calls; ++i) {
      call(kernel, in);
      keep(&in);
    }
    const double ns = (now_ns() - start) / static_cast<double>(calls);
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int time_kernels(long calls) {
  std::mt19937 random(5);
  auto in = std::make_unique<Inputs>(random);
  constexpr unsigned entries = 9;
  const char *names[entries] = {};
  double ns[aulo::isa_count][entries] = {};
  aulo::isa sets[aulo::isa_count];
  unsigned count = 0;
  for (unsigned s = 0; s < aulo::isa_count; ++s) {
    const auto set = static_cast<aulo::isa>(s);
    if (!aulo::isa_available(set)) continue;
    const aulo::kernel_table &table = aulo::kernels_for(set);
    unsigned e = 0;
    aulo::for_each_kernel(table, table, [&](const char *name, auto kernel, auto) {
      names[e] = name;
      ns[count][e++] = best_ns_per_call(kernel, *in, calls);
    });
    sets[count++] = set;
  }

  std::printf("ns per call, best of 7 runs of %ld calls (x: speed against portable)\n", calls);
  std::printf("%-12s", "entry");
  for (unsigned s = 0; s < count; ++s) std::printf(" %16s", aulo::isa_name(sets[s]));
  std::printf("\n");
  for (unsigned e = 0; e < entries; ++e) {
    std::printf("%-12s", names[e]);
    for (unsigned s = 0; s < count; ++s) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.0f (%.2fx)", ns[s][e], ns[0][e] / ns[s][e]);
      std::printf(" %16s", cell);
    }
    std::printf("\n");
  }
  return 0;
}
