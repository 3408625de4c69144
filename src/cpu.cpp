// The instruction sets the vector kernels may use, read from the CPU once and cached.
#include <atomic>

#include "internal.h"

#ifdef AULO_X86
#include <cpuid.h>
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

// 0 until first asked, then 1 + the detected set: threads that race store the same value, and
// an atomic word is never seen half-written.
std::atomic<unsigned> detected{0};
std::atomic<unsigned> cap{static_cast<unsigned>(isa::avx2)};

}  // namespace

isa kernel_isa() {
  unsigned found = detected.load(std::memory_order_relaxed);
  if (found == 0) {
    found = 1 + static_cast<unsigned>(detect());
    detected.store(found, std::memory_order_relaxed);
  }
  const unsigned limit = cap.load(std::memory_order_relaxed);
  return static_cast<isa>(found - 1 < limit ? found - 1 : limit);
}

void cap_kernel_isa(isa limit) { cap.store(static_cast<unsigned>(limit), std::memory_order_relaxed); }

}  // namespace aulo
