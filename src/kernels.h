// The kernel table: every function that has vector versions, one table for each instruction set,
// filled once (at compile time) and taken by a decoding record when it is set up. Every entry of
// every table gives the same bits as the portable one; the set only decides how fast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aulo.h"

namespace aulo {

// Instruction sets a kernel may be built for: x86's, each including those before it (avx512:
// AVX-512 F, BW, DQ and VL), ARM's NEON and WebAssembly's SIMD128. A build has the portable set
// and those of its processor.
enum class isa : unsigned { portable, sse2, sse41, avx2, avx512, neon, simd128 };
constexpr unsigned isa_count = 7;

// One channel's synthesis history, 512 values laid out as the windowing wants them (see
// synth_lanes in lane_kernels.h); the record's array has this type.
using channel_filter = aulo_fixed_t[2][2][16][8];

// Transform and windowing of ns slots (up to 36) of one channel from history position `phase`
// (0..15): 32 samples per slot at full rate, 16 at half rate.
using synth_kernel = void (*)(channel_filter &filter, uint32_t phase,
                              const aulo_fixed_t sbsample[][32], unsigned ns, aulo_fixed_t *samples);
// Layers I and II: one slot's 32 subbands requantised and scaled in place,
// x = aulo_f_mul(aulo_f_mul(x + bias, factor), scale) with a wrapping sum.
using requantise_kernel = void (*)(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                                   const aulo_fixed_t factor[32], const aulo_fixed_t scale[32]);
// Layer III: subbands first .. end - 1 of a granule through the IMDCT (short for block type 2,
// else long with its window), the overlap-add and, for odd subbands, the frequency inversion.
using imdct_bands_kernel = void (*)(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                                    aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                                    unsigned block_type);
// Layer III: the alias butterflies of every subband boundary below `lines`.
using alias_kernel = void (*)(aulo_fixed_t xr[576], int lines);
// Layer III: m, s into (m + s) / sqrt 2, (m - s) / sqrt 2, saturated, over `width` lines.
using middle_side_kernel = void (*)(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width);
// The reader's formats (aulo.h, AULO_PCM_*): `count` samples of one channel (`right` null) or
// two, interleaved at out.
using s16_kernel = void (*)(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                            int16_t *out);
using s32_kernel = void (*)(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                            int32_t *out);
using f32_kernel = void (*)(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count,
                            float *out);

struct kernel_table {
  isa set;  // the set the table was filled for
  synth_kernel synth_full, synth_half;
  requantise_kernel requantise;
  imdct_bands_kernel imdct_bands;
  alias_kernel alias;
  middle_side_kernel middle_side;
  s16_kernel to_s16;
  s32_kernel to_s32;
  f32_kernel to_f32;
};

// Calls visit(name, entry of a, entry of b) for every entry, in the order above: the kernel tests
// iterate the tables through it. A new entry is a member above, a line here and a line in
// each table (cpu.cpp).
template <typename Visit>
void for_each_kernel(const kernel_table &a, const kernel_table &b, Visit &&visit) {
  visit("synth_full", a.synth_full, b.synth_full);
  visit("synth_half", a.synth_half, b.synth_half);
  visit("requantise", a.requantise, b.requantise);
  visit("imdct_bands", a.imdct_bands, b.imdct_bands);
  visit("alias", a.alias, b.alias);
  visit("middle_side", a.middle_side, b.middle_side);
  visit("to_s16", a.to_s16, b.to_s16);
  visit("to_s32", a.to_s32, b.to_s32);
  visit("to_f32", a.to_f32, b.to_f32);
}

// The table filled for an instruction set; for a set this build has no kernels for (another
// processor's), the portable table.
const kernel_table &kernels_for(isa set);
// The set's name, as AULO_KERNELS gives it: "portable", "sse2", "sse41", ...
const char *isa_name(isa set);
// The widest set this CPU runs, detected once.
isa detected_isa();
// True when this build has kernels for the set and the CPU runs them (always for portable).
bool isa_available(isa set);
// The table of the process: that of the widest set the CPU runs, capped by the AULO_KERNELS
// environment variable (read once, at the first use: see aulo.h) or by cap_kernel_isa.
const kernel_table &kernels();
inline isa kernel_isa() { return kernels().set; }
// A documented override for tests, fuzzers and benchmarks, never called by the library:
// records set up from now on take the table of the widest set the CPU runs, no wider than
// `limit`. A set this build has no kernels for (such as isa::simd128 on x86) lifts the cap;
// so does such a name in AULO_KERNELS. no_cap lifts it on every build (on WebAssembly it is
// the widest set).
void cap_kernel_isa(isa limit);
constexpr isa no_cap = isa::simd128;

// The portable entries, the reference of every other.
void synth_full(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples);
void synth_half(channel_filter &filter, uint32_t phase, const aulo_fixed_t sbsample[][32],
                unsigned ns, aulo_fixed_t *samples);
void requantise_slot(aulo_fixed_t x[32], const aulo_fixed_t bias[32],
                     const aulo_fixed_t factor[32], const aulo_fixed_t scale[32]);
void III_imdct_bands(const aulo_fixed_t xr[576], aulo_fixed_t overlap[32][18],
                     aulo_fixed_t sample[18][32], unsigned first, unsigned end,
                     unsigned block_type);
void III_aliasreduce(aulo_fixed_t xr[576], int lines);
void III_middle_side(aulo_fixed_t *left, aulo_fixed_t *right, unsigned width);
void pcm_s16(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int16_t *out);
void pcm_s32(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, int32_t *out);
void pcm_f32(const aulo_fixed_t *left, const aulo_fixed_t *right, size_t count, float *out);

}  // namespace aulo
