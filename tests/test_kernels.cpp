// The kernel tables as a harness, in the manner of checkasm: for every
// instruction set this machine runs, which entry each set's table holds, and
// every entry against the portable one, bit for bit, on random full-range input
// and on one table of edge values shared by all kernels, crossed into stereo
// pairs, spectra, overlaps, requantise terms, synthesis samples and history.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "internal.h"

namespace {

using aulo::isa;
using aulo::kernel_table;
using aulo::kernels_for;

// The type's limits, the transforms' +-2^30, and the PCM conversions' bounds: s32 clips beyond
// +-1.0 (2^28), s16 rounds up from 4096 and clips from 268431360.
constexpr int32_t edges[] = {INT32_MIN,      INT32_MIN + 1,  -(1 << 30) - 1, -(1 << 30),
                             -(1 << 28) - 1, -(1 << 28),     -4097,          -1,
                             0,              1,              4095,           4096,
                             268431359,      268431360,      (1 << 28) - 1,  1 << 28,
                             (1 << 30) - 1,  1 << 30,        INT32_MAX};
constexpr unsigned edge_count = sizeof edges / sizeof *edges;

// The values of one input: random over the full range, or edge values, the k-th
// of a kernel's inputs crossing the others (value i of input k is edge (i /
// n^k + round) mod n, n edges), so that every combination of edges meets within a few
// rounds.
struct values {
  std::mt19937 &random;
  bool edge;
  unsigned round;
  int32_t operator()(unsigned input, unsigned i) const {
    if (!edge) return static_cast<int32_t>(random());
    unsigned power = 1;
    for (unsigned k = 0; k < input; ++k) power *= edge_count;
    return edges[(i / power + round) % edge_count];
  }
};

// ---- Which entry each set gets
// --------------------------------------------------------------

// The set whose own kernel each set's table holds, entry by entry in
// for_each_kernel's order; the table of a set this build has no kernels for
// (another processor's) holds the portable ones. AVX-512 has a synthesis of its
// own and takes AVX2's other kernels; SSE4.1 takes SSE2's PCM conversions.
using owner_row = std::array<isa, aulo::isa_count>;
constexpr isa P = isa::portable;
#if defined(AULO_X86)
constexpr owner_row x86_synth = {P, isa::sse2, isa::sse41, isa::avx2, isa::avx512, P, P};
constexpr owner_row x86_own = {P, isa::sse2, isa::sse41, isa::avx2, isa::avx2, P, P};
constexpr owner_row x86_pcm = {P, isa::sse2, isa::sse2, isa::avx2, isa::avx2, P, P};
constexpr owner_row owners[9] = {x86_synth, x86_synth, x86_own, x86_own, x86_own,
                                 x86_own,   x86_pcm,   x86_pcm, x86_pcm};
#elif defined(AULO_NEON) || defined(AULO_SIMD128)
// One vector set beside the portable one, with every entry of its own.
constexpr owner_row vector_row() {
  owner_row row{};
#ifdef AULO_NEON
  row[static_cast<unsigned>(isa::neon)] = isa::neon;
#else
  row[static_cast<unsigned>(isa::simd128)] = isa::simd128;
#endif
  return row;
}
constexpr owner_row V = vector_row();
constexpr owner_row owners[9] = {V, V, V, V, V, V, V, V, V};
#else
constexpr owner_row owners[9] = {};  // every set runs the portable kernels
#endif

// Whether this build has kernels for the set: some entry is its own.
bool built(unsigned s) {
  for (const owner_row &row : owners)
    if (row[s] == static_cast<isa>(s)) return true;
  return false;
}

// Entry e of set s is its owner's own entry: the same function as another set's
// exactly when the two sets have the same owner.
TEST(KernelTable, EverySetGetsTheEntryItsOwnerBuilt) {
  for (unsigned s = 0; s < aulo::isa_count; ++s) {
    const kernel_table &table = kernels_for(static_cast<isa>(s));
    EXPECT_EQ(table.set, built(s) ? static_cast<isa>(s) : P)
        << aulo::isa_name(static_cast<isa>(s));
    for (unsigned t = 0; t < aulo::isa_count; ++t) {
      unsigned entry = 0;
      aulo::for_each_kernel(
          table, kernels_for(static_cast<isa>(t)), [&](const char *name, auto mine, auto theirs) {
            const bool shared = owners[entry][s] == owners[entry][t];
            EXPECT_EQ(mine == theirs, shared)
                << aulo::isa_name(static_cast<isa>(s)) << "'s " << name << " against "
                << aulo::isa_name(static_cast<isa>(t)) << "'s";
            ++entry;
          });
      EXPECT_EQ(entry, 9u) << "an entry of the table is not checked here";
    }
  }
}

TEST(KernelTable, TheProcessTableIsTheDetectedSetsUnlessCapped) {
  const isa detected = aulo::detected_isa();
  EXPECT_TRUE(built(static_cast<unsigned>(detected)));
  for (unsigned s = 0; s < aulo::isa_count; ++s) {
    const isa limit = static_cast<isa>(s);
    aulo::cap_kernel_isa(limit);
    const isa want = !built(s) ? detected : limit < detected ? limit : detected;
    EXPECT_EQ(aulo::kernel_isa(), want) << "capped at " << aulo::isa_name(limit);
    EXPECT_EQ(aulo::isa_available(limit), built(s) && limit <= detected)
        << aulo::isa_name(limit);
  }
  aulo::cap_kernel_isa(isa::portable);
  EXPECT_EQ(&aulo::kernels(), &kernels_for(isa::portable));
  aulo::cap_kernel_isa(aulo::no_cap);
  EXPECT_EQ(&aulo::kernels(), &kernels_for(detected));
}

// The detected set is the widest whose features the compiler's own reading of the CPU (which
// also asks the system whether it saves the registers) reports, each set needing those before.
TEST(KernelTable, DetectionAgreesWithTheCompilersReadingOfTheCpu) {
#ifdef AULO_X86
  __builtin_cpu_init();
  const bool has[] = {
      true,
      __builtin_cpu_supports("sse2") != 0,
      __builtin_cpu_supports("sse4.1") != 0,
      __builtin_cpu_supports("avx2") != 0,
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"),
  };
  unsigned widest = 0;
  while (widest + 1 < sizeof has / sizeof *has && has[widest + 1]) ++widest;
  EXPECT_STREQ(aulo::isa_name(aulo::detected_isa()), aulo::isa_name(static_cast<isa>(widest)));
#else
  // Elsewhere the set is fixed at build time or read from the system: under an emulator whose
  // processor is known (scripts/cross-check.sh), AULO_TEST_DETECTED_ISA names the set it must
  // detect.
  const char *expected = std::getenv("AULO_TEST_DETECTED_ISA");
  if (!expected) GTEST_SKIP() << "AULO_TEST_DETECTED_ISA names no set to expect";
  EXPECT_STREQ(aulo::isa_name(aulo::detected_isa()), expected);
#endif
}

// ---- Each entry against the portable one
// ------------------------------------------------------

// The synthesis: three frames in a row from every phase, so that the history
// carries over.
struct synth_records {
  aulo::channel_filter filter;
  aulo_fixed_t sbsample[36][32];
  aulo_fixed_t samples[36 * 32];
};

void check(const char *, aulo::synth_kernel kernel, aulo::synth_kernel reference,
           const values &value) {
  auto got = std::make_unique<synth_records>(), want = std::make_unique<synth_records>();
  aulo_fixed_t *history = &want->filter[0][0][0][0];
  for (unsigned i = 0; i < sizeof want->filter / sizeof *history; ++i) history[i] = value(1, i);
  for (unsigned ns : {12u, 18u, 36u})
    for (uint32_t phase = 0; phase < 16; ++phase) {
      SCOPED_TRACE(testing::Message() << ns << " slots from phase " << phase);
      std::memcpy(got->filter, want->filter, sizeof want->filter);
      for (unsigned frame = 0; frame < 3; ++frame, phase = (phase + ns) & 15) {
        for (unsigned i = 0; i < 36 * 32; ++i) want->sbsample[i / 32][i % 32] = value(0, i + frame);
        std::memcpy(got->sbsample, want->sbsample, sizeof want->sbsample);
        std::memset(got->samples, 0x5a, sizeof got->samples);
        std::memset(want->samples, 0x5a, sizeof want->samples);
        reference(want->filter, phase, want->sbsample, ns, want->samples);
        kernel(got->filter, phase, got->sbsample, ns, got->samples);
        ASSERT_EQ(std::memcmp(got->samples, want->samples, sizeof got->samples), 0);
        ASSERT_EQ(std::memcmp(got->filter, want->filter, sizeof got->filter), 0);
      }
    }
}

void check(const char *, aulo::requantise_kernel kernel, aulo::requantise_kernel reference,
           const values &value) {
  for (unsigned trial = 0; trial < 100; ++trial) {
    aulo_fixed_t got[32], want[32], terms[3][32];
    for (unsigned sb = 0; sb < 32; ++sb) {
      want[sb] = got[sb] = value(0, 32 * trial + sb);
      for (unsigned k = 0; k < 3; ++k) terms[k][sb] = value(k + 1, 32 * trial + sb);
    }
    reference(want, terms[0], terms[1], terms[2]);
    kernel(got, terms[0], terms[1], terms[2]);
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "trial " << trial;
  }
}

// The subbands in runs of eight (the widest lanes' groups): two runs hold the
// small edges only (-1, 0, 1, within every transform's limit), so that the
// vector transforms take them, one the full range, which goes to the exact
// fallback, and the last is silent, so that the overlaps' edges pass through the
// overlap-add's saturating sum as they are (INT32_MIN too, which did not wrap).
void check(const char *, aulo::imdct_bands_kernel kernel, aulo::imdct_bands_kernel reference,
           const values &value) {
  std::array<aulo_fixed_t, 576> xr;
  for (unsigned i = 0; i < 576; ++i) {
    const aulo_fixed_t v = value(0, i);
    const unsigned run = i / 18 / 8;
    xr[i] = run == 3 ? 0 : run % 2 == 0 && (v < -1 || v > 1) ? v >> 31 | 1 : v;
  }
  aulo_fixed_t overlap[32][18], got_overlap[32][18], rows[18][32], got_rows[18][32];
  for (unsigned i = 0; i < 576; ++i) overlap[i / 18][i % 18] = value(1, i);
  for (unsigned block_type = 0; block_type < 4; ++block_type)
    for (const auto &[first, end] : {std::pair{0u, 32u}, {2u, 13u}, {3u, 30u}}) {
      SCOPED_TRACE(testing::Message()
                   << "block type " << block_type << ", subbands " << first << " to " << end);
      std::memcpy(got_overlap, overlap, sizeof overlap);
      std::memset(rows, 0x5a, sizeof rows);
      std::memset(got_rows, 0x5a, sizeof got_rows);
      aulo_fixed_t want_overlap[32][18];
      std::memcpy(want_overlap, overlap, sizeof overlap);
      reference(xr.data(), want_overlap, rows, first, end, block_type);
      kernel(xr.data(), got_overlap, got_rows, first, end, block_type);
      ASSERT_EQ(std::memcmp(got_rows, rows, sizeof rows), 0);
      ASSERT_EQ(std::memcmp(got_overlap, want_overlap, sizeof want_overlap), 0);
    }
}

void check(const char *, aulo::alias_kernel kernel, aulo::alias_kernel reference,
           const values &value) {
  for (int lines : {36, 576}) {
    std::array<aulo_fixed_t, 576> got, want;
    for (unsigned i = 0; i < 576; ++i)
      want[i] = value(i % 18 < 9 ? 0 : 1, i % 18 < 9 ? i : 575 - i);
    got = want;
    reference(want.data(), lines);
    kernel(got.data(), lines);
    ASSERT_EQ(got, want) << "lines " << lines;
  }
}

// Stereo pairs: each group of eight lines (the widest lanes) holds one pair of
// edges, so that groups of pairs all within the kernels' exact range go through
// the lanes.
void check(const char *, aulo::middle_side_kernel kernel, aulo::middle_side_kernel reference,
           const values &value) {
  for (unsigned width : {576u, 573u, 7u}) {
    std::array<aulo_fixed_t, 2 * 576> got, want;
    for (unsigned i = 0; i < 576; ++i) {
      const unsigned pair = value.edge ? i / 8 : i;
      want[i] = value(0, pair);
      want[576 + i] = value(1, pair);
    }
    got = want;
    reference(want.data(), want.data() + 576, width);
    kernel(got.data(), got.data() + 576, width);
    ASSERT_EQ(got, want) << "width " << width;
  }
}

// The PCM conversions, mono and stereo, over counts around every register width (the
// vector steps and the portable rest), and the bytes just past the output untouched.
template <typename T>
void check(const char *, void (*kernel)(const aulo_fixed_t *, const aulo_fixed_t *, size_t, T *),
           void (*reference)(const aulo_fixed_t *, const aulo_fixed_t *, size_t, T *),
           const values &value) {
  std::array<aulo_fixed_t, 1153> left, right;
  for (unsigned i = 0; i < left.size(); ++i) left[i] = value(0, i), right[i] = value(1, i);
  for (size_t count : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 1152u, 1153u})
    for (bool stereo : {false, true}) {
      std::array<T, 2 * 1153 + 8> got, want;
      std::memset(got.data(), 0x5a, sizeof got);
      std::memset(want.data(), 0x5a, sizeof want);
      reference(left.data(), stereo ? right.data() : nullptr, count, want.data());
      kernel(left.data(), stereo ? right.data() : nullptr, count, got.data());
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0)
          << count << (stereo ? " stereo samples" : " mono samples");
    }
}

// Every entry of the table of every set the machine runs against the portable
// entry, on random input and on the edge values in rounds that bring every
// crossing of two inputs.
TEST(KernelTable, EveryEntryGivesThePortableBitsOnRandomAndEdgeInput) {
  std::mt19937 random(18);
  const kernel_table &portable = kernels_for(isa::portable);
  for (unsigned s = 1; s < aulo::isa_count; ++s) {
    if (!aulo::isa_available(static_cast<isa>(s))) continue;
    aulo::for_each_kernel(
        kernels_for(static_cast<isa>(s)), portable, [&](const char *name, auto kernel, auto ref) {
          for (bool edge : {false, true})
            for (unsigned round = 0; round < (edge ? edge_count : 3); ++round) {
              SCOPED_TRACE(testing::Message()
                           << aulo::isa_name(static_cast<isa>(s)) << " " << name
                           << (edge ? " on edge values, round " : " on random input, round ")
                           << round);
              check(name, kernel, ref, values{random, edge, round});
              if (testing::Test::HasFatalFailure()) return;
            }
        });
  }
}

}  // namespace
