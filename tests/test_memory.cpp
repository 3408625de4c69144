// Allocation failures. This test links malloc, calloc and free through wrappers (the linker's
// --wrap), so each buffer the library allocates can be made to fail in turn: the Layer III
// reservoir, the overlap buffer and the decoder's working block. A failure must report
// AULO_ERROR_NO_MEMORY, keep the frame for another attempt and leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aulo.h"
#include "frames.h"

namespace allocator {

// Since the last reset: where the C++ runtime is linked statically (Windows), the test's own
// allocations come through here too, so tests compare counts before and after a library call.
size_t failing_size = 0;        // allocations of this many bytes fail; 0: none
bool fail_next = false;         // the next allocation fails, whatever its size
int made = 0;                   // allocations that succeeded
size_t largest = 0;             // bytes of the largest
std::array<void *, 64> live{};  // blocks handed out and not yet freed

void *track(void *block, size_t bytes) {
  if (block) {
    largest = std::max(largest, bytes);
    ++made;
    const auto slot = std::find(live.begin(), live.end(), nullptr);
    if (slot != live.end()) *slot = block;
  }
  return block;
}

bool refuse(size_t bytes) {
  const bool refused = fail_next || (failing_size != 0 && bytes == failing_size);
  fail_next = false;
  return refused;
}

int live_count() {
  return static_cast<int>(std::count_if(live.begin(), live.end(), [](void *p) { return p; }));
}

void reset() {
  failing_size = 0;
  fail_next = false;
  made = 0;
  largest = 0;
  live.fill(nullptr);
}

}  // namespace allocator

extern "C" {
void *__real_malloc(size_t bytes);
void *__real_calloc(size_t count, size_t bytes);
void __real_free(void *block);

void *__wrap_malloc(size_t bytes) {
  return allocator::refuse(bytes) ? nullptr : allocator::track(__real_malloc(bytes), bytes);
}
void *__wrap_calloc(size_t count, size_t bytes) {
  return allocator::refuse(count * bytes) ? nullptr : allocator::track(__real_calloc(count, bytes), count * bytes);
}
void __wrap_free(void *block) {
  const auto it = std::find(allocator::live.begin(), allocator::live.end(), block);
  if (block && it != allocator::live.end()) *it = nullptr;
  __real_free(block);
}
}

namespace {

using namespace aulo_test;

constexpr size_t RESERVOIR = AULO_BUFFER_MDLEN;
constexpr size_t OVERLAP = sizeof(aulo_fixed_t[2][32][18]);

// Two silent Layer III frames, 128 kbit/s at 44.1 kHz (417 bytes each), and the guard bytes.
std::vector<uint8_t> layer3_stream() {
  std::vector<uint8_t> bytes;
  for (int frame = 0; frame < 2; ++frame)
    append(bytes, header_frame({.layer = LAYER_FIELD_III, .bitrate_index = 9,
                                .samplerate_index = RATE_FIELD_44100},
                               417));
  bytes.resize(bytes.size() + AULO_BUFFER_GUARD, 0);
  return bytes;
}

class Memory : public testing::Test {
 protected:
  void SetUp() override {
    allocator::reset();
    // A run without input allocates its working block and nothing else: when the wrappers do
    // not see it, this platform's linker did not wrap the allocator.
    aulo_decoder decoder;
    aulo_decoder_init(&decoder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
    if (allocator::made != 1) GTEST_SKIP() << "the allocator is not wrapped here";
    allocator::reset();
  }
  void TearDown() override { allocator::reset(); }
};

TEST_F(Memory, LayerIIIBufferThatFailsLeavesTheFrameForARetry) {
  const std::vector<uint8_t> input = layer3_stream();
  for (const size_t bytes : {RESERVOIR, OVERLAP}) {
    SCOPED_TRACE(bytes == RESERVOIR ? "the reservoir fails" : "the overlap buffer fails");
    const int held = allocator::live_count();
    aulo_stream stream;
    aulo_frame frame;
    aulo_stream_init(&stream);
    aulo_frame_init(&frame);
    aulo_stream_buffer(&stream, input.data(), input.size());

    allocator::failing_size = bytes;
    ASSERT_EQ(aulo_frame_decode(&frame, &stream), -1);
    EXPECT_EQ(stream.error, AULO_ERROR_NO_MEMORY);
    EXPECT_EQ(stream.this_frame, input.data());
    EXPECT_EQ(stream.next_frame, input.data()) << "the frame must wait for another attempt";

    allocator::failing_size = 0;
    ASSERT_EQ(aulo_frame_decode(&frame, &stream), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.this_frame, input.data()) << "the retry must decode the same frame";
    ASSERT_EQ(aulo_frame_decode(&frame, &stream), 0) << aulo_stream_errorstr(&stream);
    EXPECT_EQ(stream.this_frame, input.data() + 417);
    EXPECT_NE(stream.main_data, nullptr);
    EXPECT_NE(frame.overlap, nullptr);

    aulo_frame_finish(&frame);
    aulo_stream_finish(&stream);
    EXPECT_EQ(allocator::live_count(), held);
  }
}

struct Host {
  const std::vector<uint8_t> *input;
  int inputs = 0, outputs = 0;

  static aulo_flow on_input(void *data, aulo_stream *stream) {
    Host &host = *static_cast<Host *>(data);
    if (host.inputs++ > 0) return AULO_FLOW_STOP;
    aulo_stream_buffer(stream, host.input->data(), host.input->size());
    return AULO_FLOW_CONTINUE;
  }
  static aulo_flow on_output(void *data, const aulo_header *, aulo_pcm *) {
    ++static_cast<Host *>(data)->outputs;
    return AULO_FLOW_CONTINUE;
  }
};

TEST_F(Memory, RunThatCannotAllocateFailsAndLeaksNothing) {
  const std::vector<uint8_t> input = layer3_stream();
  struct Case {
    const char *what;
    size_t bytes;  // 0: the first allocation, the working block
    int inputs;
  };
  const Case cases[] = {
      {"the working block fails: no callback is called", 0, 0},
      {"the reservoir fails", RESERVOIR, 1},
      {"the overlap buffer fails", OVERLAP, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    allocator::reset();
    allocator::failing_size = c.bytes;
    allocator::fail_next = c.bytes == 0;
    const int held = allocator::live_count();
    Host host{&input};
    aulo_decoder decoder;
    aulo_decoder_init(&decoder, &host, Host::on_input, nullptr, nullptr, Host::on_output,
                      nullptr, nullptr);
    EXPECT_EQ(aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC), -1);
    EXPECT_EQ(host.inputs, c.inputs);
    EXPECT_EQ(host.outputs, 0);
    EXPECT_EQ(decoder.working_set, nullptr);
    EXPECT_EQ(allocator::live_count(), held) << "a buffer of the run was not released";
  }

  allocator::reset();
  Host host{&input};
  aulo_decoder decoder;
  aulo_decoder_init(&decoder, &host, Host::on_input, nullptr, nullptr, Host::on_output, nullptr,
                    nullptr);
  EXPECT_EQ(aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC), 0);
  EXPECT_EQ(host.outputs, 2) << "the same run with memory to spare";
  EXPECT_EQ(allocator::made, 3);
  EXPECT_EQ(allocator::live_count(), 0) << "a buffer of the run was not released";
}

// A fed reader keeps only the bytes it has not passed: fed in pieces and read until it needs
// more each time, its buffer stays within its bound over a long stream, however large the pieces.
TEST_F(Memory, AFedReaderHoldsWhatItHasNotPlayedWithinItsBound) {
  std::vector<uint8_t> stream;
  for (int frame = 0; frame < 8000; ++frame)  // 3.3 MB, 3.5 minutes
    append(stream, header_frame({.layer = LAYER_FIELD_III, .bitrate_index = 9,
                                 .samplerate_index = RATE_FIELD_44100},
                                417));
  std::vector<aulo_fixed_t> pcm(2 * 4096);
  for (const size_t piece : {size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    allocator::reset();
    aulo_reader *r = aulo_reader_open_feed(0, nullptr);
    ASSERT_NE(r, nullptr);
    size_t samples = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_EQ(aulo_reader_feed(r, stream.data() + at, std::min(piece, stream.size() - at)), 0);
      long got;
      while ((got = aulo_reader_read(r, pcm.data(), 4096, AULO_PCM_FIXED)) > 0)
        samples += static_cast<size_t>(got);
      ASSERT_EQ(aulo_reader_error(r), AULO_ERROR_NEED_INPUT);
    }
    aulo_reader_feed_end(r);
    long got;
    while ((got = aulo_reader_read(r, pcm.data(), 4096, AULO_PCM_FIXED)) > 0)
      samples += static_cast<size_t>(got);
    EXPECT_EQ(samples, 8000u * 1152);
    const size_t bound = piece < 65536 ? 65536 : 2 * (65536 + piece);
    EXPECT_LE(allocator::largest, bound + AULO_BUFFER_GUARD);
    aulo_reader_close(r);
    EXPECT_EQ(allocator::live_count(), 0) << "a buffer of the reader was not released";
  }
}

}  // namespace
