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
#ifdef AULO_NEON
#include "arm/kernels.h"
#if defined(__arm__)
#include <sys/auxv.h>
#endif
#endif
#ifdef AULO_SIMD128
#include "wasm/kernels.h"
#endif

namespace aulo {

namespace {

#ifdef AULO_X86
// The system saves the registers of a set when XCR0 has their state bits: SSE (1) and AVX (2)
// for the YMM registers, and for AVX-512 also the opmasks (5) and both halves of ZMM (6, 7).
constexpr unsigned xcr0_ymm = 0x06, xcr0_zmm = 0xe6;
constexpr unsigned avx512_bits = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
#endif

isa detect() {
#if defined(AULO_X86)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & bit_SSE2)) return isa::portable;
  if (!(c & bit_SSE4_1)) return isa::sse2;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return isa::sse41;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & xcr0_ymm) != xcr0_ymm || __get_cpuid_max(0, nullptr) < 7) return isa::sse41;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & bit_AVX2)) return isa::sse41;
  if ((b & avx512_bits) != avx512_bits || (xcr0 & xcr0_zmm) != xcr0_zmm) return isa::avx2;
  return isa::avx512;
#elif defined(AULO_NEON) && defined(__arm__)
  // 32-bit ARM: NEON is optional, and the kernel says whether the processor has it.
  constexpr unsigned long hwcap_neon = 1ul << 12;
  return (getauxval(AT_HWCAP) & hwcap_neon) ? isa::neon : isa::portable;
#elif defined(AULO_NEON)
  return isa::neon;  // every AArch64 processor has it
#elif defined(AULO_SIMD128)
  return isa::simd128;  // the module was built for it and would not load without it
#else
  return isa::portable;
#endif
}

constexpr kernel_table portable_table = {
    isa::portable,   synth_full,      synth_half, requantise_slot, III_imdct_bands,
    III_aliasreduce, III_middle_side, pcm_s16,    pcm_s32,         pcm_f32};

#define AULO_TABLE(set, space, pcm)                                                         \
  kernel_table {                                                                            \
    isa::set, space::synth_full_##set, space::synth_half_##set, space::requantise_##set,    \
        space::imdct_bands_##set, space::alias_##set, space::middle_side_##set,             \
        space::s16_##pcm, space::s32_##pcm, space::f32_##pcm                                \
  }

// The table of each set this build has kernels for; the portable one for the others.
constexpr kernel_table table_for(isa set) {
  switch (set) {
#ifdef AULO_X86
    // The PCM conversions gain nothing from SSE4.1: that table takes SSE2's.
    case isa::sse2: return AULO_TABLE(sse2, x86, sse2);
    case isa::sse41: return AULO_TABLE(sse41, x86, sse2);
    case isa::avx2: return AULO_TABLE(avx2, x86, avx2);
    // AVX-512 has a synthesis of its own and AVX2's other kernels.
    case isa::avx512: {
      kernel_table table = AULO_TABLE(avx2, x86, avx2);
      table.set = isa::avx512;
      table.synth_full = x86::synth_full_avx512;
      table.synth_half = x86::synth_half_avx512;
      return table;
    }
#endif
#ifdef AULO_NEON
    case isa::neon: return AULO_TABLE(neon, arm, neon);
#endif
#ifdef AULO_SIMD128
    case isa::simd128: return AULO_TABLE(simd128, wasm, simd128);
#endif
    default: return portable_table;
  }
}
#undef AULO_TABLE

constexpr kernel_table tables[isa_count] = {
    table_for(isa::portable), table_for(isa::sse2),   table_for(isa::sse41),
    table_for(isa::avx2),     table_for(isa::avx512), table_for(isa::neon),
    table_for(isa::simd128)};

constexpr const char *names[isa_count] = {"portable", "sse2", "sse41",  "avx2",
                                          "avx512",   "neon", "simd128"};

constexpr bool built(isa set) {
  return static_cast<unsigned>(set) < isa_count && tables[static_cast<unsigned>(set)].set == set;
}

// The set AULO_KERNELS names when this build has it; else no cap.
isa environment_cap() {
  const char *value = std::getenv("AULO_KERNELS");
  if (!value) return no_cap;
  for (unsigned s = 0; s < isa_count; ++s)
    if (std::strcmp(value, names[s]) == 0) return static_cast<isa>(s);
  return no_cap;
}

// The detected set, capped by `limit` when this build has it: a build's sets (the portable one
// and its processor's) are ordered narrowest first, so the cap is the narrower of the two.
isa capped(isa detected, isa limit) {
  if (!built(limit)) return detected;
  return limit < detected ? limit : detected;
}

// 0 until first asked, then 1 + the detected set, and the table in use: threads that race store
// the same values, and an atomic word is never seen half-written.
std::atomic<unsigned> detected{0};
std::atomic<const kernel_table *> current{nullptr};

}  // namespace

const kernel_table &kernels_for(isa set) {
  return tables[static_cast<unsigned>(set) < isa_count ? static_cast<unsigned>(set) : 0];
}

const char *isa_name(isa set) {
  return static_cast<unsigned>(set) < isa_count ? names[static_cast<unsigned>(set)] : "?";
}

isa detected_isa() {
  unsigned found = detected.load(std::memory_order_relaxed);
  if (found == 0) {
    found = 1 + static_cast<unsigned>(detect());
    detected.store(found, std::memory_order_relaxed);
  }
  return static_cast<isa>(found - 1);
}

bool isa_available(isa set) { return built(set) && set <= detected_isa(); }

const kernel_table &kernels() {
  const kernel_table *table = current.load(std::memory_order_acquire);
  if (!table) {
    table = &kernels_for(capped(detected_isa(), environment_cap()));
    current.store(table, std::memory_order_release);
  }
  return *table;
}

void cap_kernel_isa(isa limit) {
  current.store(&kernels_for(capped(detected_isa(), limit)), std::memory_order_release);
}

}  // namespace aulo
