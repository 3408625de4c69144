// Separate records on separate threads: eight conformance streams decoded at once, half through
// the staged calls and half through decoder objects, give the PCM each gives alone, on every
// kernel path the CPU runs. Built under ThreadSanitizer by the test script, this also proves
// that no two runs share mutable state.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "conformance.h"
#include "internal.h"

namespace {

using namespace aulo_test;

std::vector<aulo_fixed_t> decode(const std::vector<uint8_t> &stream, bool staged) {
  return staged ? decode_staged(stream).pcm.samples : decode_with_decoder(stream).pcm.samples;
}

TEST(Threads, EightStreamsAtOnceDecodeAsEachAlone) {
  if (!conformance_available()) GTEST_SKIP() << "no conformance streams in " << conformance_dir();
  std::vector<std::vector<uint8_t>> streams;
  for (const ConformanceStream &stream : conformance_streams()) {
    // Every layer, and the Layer III reservoir, overlap and kernels most of all.
    if (streams.size() < 8 && (stream.layer == 3 || streams.size() % 3 == 0))
      streams.push_back(read_file(conformance_file(stream, ".bit")));
  }
  ASSERT_EQ(streams.size(), 8u);

  const auto best = static_cast<unsigned>(aulo::kernel_isa());
  for (unsigned path = 0; path <= best; ++path) {
    aulo::cap_kernel_isa(static_cast<aulo::isa>(path));
    std::vector<std::vector<aulo_fixed_t>> alone, together(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) alone.push_back(decode(streams[i], i % 2 == 0));

    std::vector<std::thread> threads;
    for (size_t i = 0; i < streams.size(); ++i)
      threads.emplace_back([&, i] { together[i] = decode(streams[i], i % 2 == 0); });
    for (std::thread &thread : threads) thread.join();

    for (size_t i = 0; i < streams.size(); ++i)
      EXPECT_EQ(together[i], alone[i]) << "stream " << i << " on path " << path;
  }
  aulo::cap_kernel_isa(aulo::no_cap);
}

}  // namespace
