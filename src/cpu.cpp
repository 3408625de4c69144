// The instruction sets this CPU runs, read once, and the kernel tables: one for each set,
// filled at compile time, and the one the process's records take.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

#ifdef AULO_X86
#include <cpuid.h>

#include "x86/kernels.h"
#endif

namespace aulo {

namespace {

isa detect() {
#ifdef AULO_X86
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & bit_SSE2)) return isa::portable;
  if (!(c & bit_SSE4_1)) return isa::sse2;
  // AVX2 also needs the system to save the YMM registers: OSXSAVE, then XCR0's SSE and AVX bits.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return isa::sse41;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6) != 6 || __get_cpuid_max(0, nullptr) < 7) return isa::sse41;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) ? isa::avx2 : isa::sse41;
#else
  return isa::portable;
#endif
}

constexpr kernel_table portable_table = {
    isa::portable,   synth_full,      synth_half, requantise_slot, III_imdct_bands,
    III_aliasreduce, III_middle_side, pcm_s16,    pcm_s32,         pcm_f32};

#ifdef AULO_X86
// The PCM conversions gain nothing from SSE4.1: that table takes SSE2's.
#define AULO_X86_TABLE(set, pcm)                                                            \
  kernel_table {                                                                            \
    isa::set, x86::synth_full_##set, x86::synth_half_##set, x86::requantise_##set,          \
        x86::imdct_bands_##set, x86::alias_##set, x86::middle_side_##set, x86::s16_##pcm,   \
        x86::s32_##pcm, x86::f32_##pcm                                                      \
  }
constexpr kernel_table tables[isa_count] = {portable_table, AULO_X86_TABLE(sse2, sse2),
                                            AULO_X86_TABLE(sse41, sse2),
                                            AULO_X86_TABLE(avx2, avx2)};
#undef AULO_X86_TABLE
#else
constexpr kernel_table tables[isa_count] = {portable_table, portable_table, portable_table,
                                            portable_table};
#endif

// The set AULO_KERNELS names, or isa::avx2 (no cap) when it is unset or names none.
isa environment_cap() {
  const char *value = std::getenv("AULO_KERNELS");
  if (!value) return isa::avx2;
  const char *const names[isa_count] = {"portable", "sse2", "sse41", "avx2"};
  for (unsigned s = 0; s < isa_count; ++s)
    if (std::strcmp(value, names[s]) == 0) return static_cast<isa>(s);
  return isa::avx2;
}

isa narrower(isa a, isa b) { return a < b ? a : b; }

// 0 until first asked, then 1 + the detected set, and the table in use: threads that race store
// the same values, and an atomic word is never seen half-written.
std::atomic<unsigned> detected{0};
std::atomic<const kernel_table *> current{nullptr};

}  // namespace

const kernel_table &kernels_for(isa set) {
  return tables[static_cast<unsigned>(set) < isa_count ? static_cast<unsigned>(set) : 0];
}

isa detected_isa() {
  unsigned found = detected.load(std::memory_order_relaxed);
  if (found == 0) {
    found = 1 + static_cast<unsigned>(detect());
    detected.store(found, std::memory_order_relaxed);
  }
  return static_cast<isa>(found - 1);
}

const kernel_table &kernels() {
  const kernel_table *table = current.load(std::memory_order_acquire);
  if (!table) {
    table = &kernels_for(narrower(detected_isa(), environment_cap()));
    current.store(table, std::memory_order_release);
  }
  return *table;
}

void cap_kernel_isa(isa limit) {
  current.store(&kernels_for(narrower(detected_isa(), limit)), std::memory_order_release);
}

}  // namespace aulo
