// Kernels written once on a lane type (src/lanes.h): the portable build instantiates them with
// scalar_lanes, the vector builds (src/x86/) with their lane types. Same source, same bits.
#pragma once

#include <array>

#include "internal.h"
#include "lanes.h"
#include "kernels.h"
#include "synth_tables.h"

namespace aulo {

// The synthesis transform: unnormalised DCT-II of size N on values of L (one slot a lane). The
// even outputs are the transform of the folded sums, the odd ones come from the transform of
// the weighted differences, X[2r + 1] = 2 H[r] - X[2r - 1]. The two halves are taken one after
// the other, so that only one of them is live at a time; X must not overlap x.
template <unsigned N, class L, typename V = typename L::value>
[[gnu::always_inline]] inline void dct(const V *x, V *X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr unsigned half = N / 2;
    V t[half], T[half];
    for (unsigned n = 0; n < half; ++n) t[n] = L::add(x[n], x[N - 1 - n]);
    dct<half, L>(t, T);
    for (unsigned r = 0; r < half; ++r) X[2 * r] = T[r];
    for (unsigned n = 0; n < half; ++n)
      t[n] = L::mul(L::sub(x[n], x[N - 1 - n]), synth_tables::cos64[(2 * n + 1) * 32 / N]);
    dct<half, L>(t, T);
    X[1] = T[0];
    for (unsigned r = 1; r < half; ++r) X[2 * r + 1] = L::sub(L::add(T[r], T[r]), X[2 * r - 1]);
  }
}

// Layers I and II: one slot's 32 subbands requantised and scaled in place (kernels.h).
template <class L>
[[gnu::always_inline]] inline void requantise_lanes(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                                    const aulo_fixed_t factor[32],
                                                    const aulo_fixed_t scale[32]) {
  for (unsigned sb = 0; sb < 32; sb += L::N) {
    const auto sum = L::add(L::load(x + sb), L::load(bias + sb));
    L::store(x + sb, L::mul(L::mul(sum, L::load(factor + sb)), L::load(scale + sb)));
  }
}

// ---- The synthesis --------------------------------------------------------------------------
//
// One channel's history, in the record's 512 values, holds the transforms X[0..31] of its last 16
// slots: the slot at phase 2c + q in the block of 32 at 256 q + 32 c, X[k] at position k for
// parity 0 and at 31 - k for parity 1. A slot's output r (1..16) weighs X[16 + r] of its own
// parity's eight slots and X[16 - r] of the other parity's eight, and in this layout each of
// those is a run in memory ascending in r (for a slot of parity 0) or descending (parity 1): a
// lane is an output, a load is one slot's taps for N outputs, and the window weighs each slot
// by the window column of its age. Nothing rotates. Output 0 is summed on its own, for N slots at
// once (first_outputs).
namespace synth_layout {
constexpr unsigned block = 32, parity = 8 * block;

// The window by lane: [slot parity][window column j][side][lane i], each group of W::N lanes
// in the order and form W asks for (W::coefficient_at, W::coefficient_of). Lane i is output
// r = 1 + i of a parity-0 slot and r = 16 - i of a parity-1 slot; side 0 weighs for out[r],
// side 1 for out[32 - r]. Output 16 has only the other parity's taps (odd j) and no side 1.
// Columns 16 to 31 repeat 0 to 15, so that a slot's eight columns two apart never wrap.
template <typename C>
struct window_lanes {
  C d[2][32][2][16];
};

template <class W>
constexpr window_lanes<typename W::coefficient> make_window_lanes() {
  window_lanes<typename W::coefficient> table{};
  for (unsigned p = 0; p < 2; ++p)
    for (unsigned column = 0; column < 32; ++column)
      for (unsigned i = 0; i < 16; ++i) {
        const unsigned r = p ? 16 - i : 1 + i, j = column % 16;
        const unsigned at = i - i % W::N + W::coefficient_at(i % W::N);
        table.d[p][column][0][at] =
            W::coefficient_of(r < 16 || (j & 1) ? synth_tables::D[r][j] : 0);
        table.d[p][column][1][at] = W::coefficient_of(r < 16 ? synth_tables::D[r][15 - j] : 0);
      }
  return table;
}

template <class W>
inline constexpr window_lanes<typename W::coefficient> window_by_lane = make_window_lanes<W>();
static_assert(window_by_lane<scalar_lanes>.d[0][0][0][0] == synth_tables::D[1][0] &&
              window_by_lane<scalar_lanes>.d[1][3][1][1] == synth_tables::D[15][12] &&
              window_by_lane<scalar_lanes>.d[0][2][0][15] == 0 &&
              window_by_lane<scalar_lanes>.d[1][3][0][0] == synth_tables::D[16][3] &&
              window_by_lane<scalar_lanes>.d[1][19][0][0] == synth_tables::D[16][3]);

// Output 0 weighs X[16] of the fifteen slots before it by D[0][age] (the slot's own X[16] has
// D[0][0] = 0), adding the even ages (its own parity) and subtracting the odd ones: the same
// entry in every lane, a lane being a slot.
static_assert(synth_tables::D[0][0] == 0);
template <typename C>
struct first_window_lanes {
  C d[16][16];  // [age][lane]
};

template <class W>
constexpr first_window_lanes<typename W::coefficient> make_first_window() {
  first_window_lanes<typename W::coefficient> table{};
  for (unsigned age = 0; age < 16; ++age)
    for (unsigned i = 0; i < 16; ++i) table.d[age][i] = W::coefficient_of(synth_tables::D[0][age]);
  return table;
}

template <class W>
inline constexpr first_window_lanes<typename W::coefficient> first_window = make_first_window<W>();

// Where the history keeps X[16] of the slot at `phase`.
constexpr unsigned x16_at(uint32_t phase) {
  return phase & 1 ? parity + block * (phase >> 1) + 15 : block * (phase >> 1) + 16;
}

}  // namespace synth_layout

// The transforms of `count` slots (all N lanes' worth are written; lanes past `count`
// transform silence), one slot a lane, into X[j][0..31] for slot j.
template <class T, typename V = typename T::value>
[[gnu::always_inline]] inline void transform_slots(const aulo_fixed_t (*in)[32], unsigned count,
                                                   aulo_fixed_t (*X)[32]) {
  V x[32], y[32];
  for (unsigned k = 0; k < 32; k += T::N) {
    for (unsigned j = 0; j < T::N; ++j) x[k + j] = j < count ? T::load(&in[j][k]) : T::zero();
    T::transpose(x + k);
  }
  dct<32, T>(x, y);
  for (unsigned k = 0; k < 32; k += T::N) {
    T::transpose(y + k);
    for (unsigned j = 0; j < T::N; ++j) T::store(&X[j][k], y[k + j]);
  }
}

// A slot's transform into its block of the history, in its parity's order.
template <class T>
[[gnu::always_inline]] inline void keep_slot(aulo_fixed_t *history, uint32_t phase,
                                             const aulo_fixed_t X[32]) {
  using namespace synth_layout;
  aulo_fixed_t *to = history + parity * (phase & 1) + block * (phase >> 1);
  for (unsigned k = 0; k < 32; k += T::N) {
    if (phase & 1)
      T::store(to + 32 - T::N - k, T::reverse(T::load(X + k)));
    else
      T::store(to + k, T::load(X + k));
  }
}

// Whether the windowing's loop over the eight ages is unrolled for lanes W: where the lanes say
// so (unroll_ages), every tap's address is then a constant offset from a few registers.
template <class W>
constexpr bool unrolls_ages() {
  if constexpr (requires { W::unroll_ages; })
    return W::unroll_ages;
  else
    return false;
}

// Outputs 1 to 31 of the slot at `phase`, whose transform the history already holds.
template <class W, typename V = typename W::value>
[[gnu::always_inline]] inline void window_slot(const aulo_fixed_t *history, uint32_t phase,
                                               aulo_fixed_t out[32]) {
  using namespace synth_layout;
  constexpr unsigned N = W::N;
  const unsigned p = phase & 1, e = phase & 14, o = ((phase - 1) & 14) | 1;
  // Lane i's taps in column c are own[32 c + i] and other[32 c + i].
  const aulo_fixed_t *own = history + (p ? parity - 1 : 17);
  const aulo_fixed_t *other = history + (p ? 0 : parity + 16);
  // Column c weighs its own parity's taps by window column e - 2c, the other's by o - 2c.
  const auto *de = &window_by_lane<W>.d[p][16 + e], *dO = &window_by_lane<W>.d[p][16 + o];
  for (unsigned g = 0; g < 16; g += N) {
    typename W::window_sum a = W::no_sum(), b = W::no_sum();
    const auto age = [&](unsigned c) {
      const V x = W::load(own + block * c + g), y = W::load(other + block * c + g);
      const auto &we = de[-2 * static_cast<int>(c)], &wo = dO[-2 * static_cast<int>(c)];
      W::add_taps(a, x, &we[0][g]);
      W::sub_taps(a, y, &wo[0][g]);
      W::add_taps(b, x, &we[1][g]);
      W::add_taps(b, y, &wo[1][g]);
    };
    if constexpr (unrolls_ages<W>()) {
#pragma GCC unroll 8
      for (unsigned c = 0; c < 8; ++c) age(c);
    } else {
      for (unsigned c = 0; c < 8; ++c) age(c);
    }
    // Side 1 first: both sides' lanes for r = 16 land on out[16], which side 0 holds.
    if (p) {
      W::store(out + 16 + g, W::sums(b));
      W::store(out + 17 - N - g, W::reverse(W::sums(a)));
    } else {
      W::store(out + 32 - N - g, W::reverse(W::sums(b)));
      W::store(out + 1 + g, W::sums(a));
    }
  }
}

// Output 0 of ns slots, W::N at once, into samples[stride s]: z[15 + s] is slot s's X[16], z[0]
// to z[14] those of the fifteen slots before the first, and z holds W::N - 1 more past the end.
template <class W, typename V = typename W::value>
[[gnu::always_inline]] inline void first_outputs(const aulo_fixed_t *z, unsigned ns,
                                                 aulo_fixed_t *samples, unsigned stride) {
  const auto &d = synth_layout::first_window<W>.d;
  for (unsigned s = 0; s < ns; s += W::N) {
    typename W::window_sum sum = W::no_sum();
    for (unsigned age = 1; age < 16; ++age) {
      const V x = W::load(z + 15 + s - age);
      if (age & 1)
        W::sub_taps(sum, x, d[age]);
      else
        W::add_taps(sum, x, d[age]);
    }
    aulo_fixed_t out[W::N];
    W::store(out, W::sums(sum));
    for (unsigned j = 0; j < W::N && s + j < ns; ++j) samples[stride * (s + j)] = out[j];
  }
}

// Outputs 2, 4, .. 30 of a slot's full outputs, at half rate its samples 1 to 15.
[[gnu::always_inline]] inline void take_even(const aulo_fixed_t full[32], aulo_fixed_t *out) {
  for (unsigned m = 1; m < 16; ++m) out[m] = full[2 * m];
}

// One channel's frame (kernels.h, synth_kernel): slots transformed T::N at a time, each kept in
// the history and windowed W::N outputs at a time, then the slots' outputs 0; at half rate only
// the even outputs.
template <class T, class W, bool half>
[[gnu::always_inline]] inline void synth_lanes(channel_filter &filter, uint32_t phase,
                                               const aulo_fixed_t sbsample[][32], unsigned ns,
                                               aulo_fixed_t *samples) {
  constexpr unsigned stride = half ? 16 : 32;
  aulo_fixed_t *history = &filter[0][0][0][0];
  aulo_fixed_t z[15 + 36 + W::N] = {};
  for (unsigned age = 1; age < 16; ++age)
    z[15 - age] = history[synth_layout::x16_at((phase - age) & 15)];
  // At half rate a slot's outputs go to one of two buffers and its even ones to the samples a
  // slot later, when the buffer's stores are done: loads of them at once would wait for them.
  // (The first slot passes the other, silent buffer to a scratch row.)
  alignas(64) aulo_fixed_t full[2][32] = {};
  aulo_fixed_t scratch[16], *pending = scratch;
  aulo_fixed_t *out = samples;
  for (unsigned s = 0; s < ns; s += T::N) {
    alignas(64) aulo_fixed_t X[T::N][32];  // whole cache lines: no load of a row splits
    transform_slots<T>(sbsample + s, ns - s, X);
    for (unsigned j = 0; j < T::N && s + j < ns; ++j, phase = (phase + 1) & 15, out += stride) {
      z[15 + s + j] = X[j][16];
      keep_slot<T>(history, phase, X[j]);
      if constexpr (half) {
        window_slot<W>(history, phase, full[(s + j) & 1]);
        take_even(full[(s + j + 1) & 1], pending);
        pending = out;
      } else {
        window_slot<W>(history, phase, out);
      }
    }
  }
  if constexpr (half) take_even(full[(ns - 1) & 1], pending);
  first_outputs<W>(z, ns, samples, stride);
}

}  // namespace aulo
