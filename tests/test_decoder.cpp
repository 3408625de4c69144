// The decoder object: its run loop, the flows each callback can return, and the built-in
// CRC-error policy, on Layer I streams made with the test writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "aulo.h"
#include "frames.h"
#include "layer1_writer.h"

namespace {

using aulo_test::Layer1Format;
using aulo_test::Layer1Samples;

using Bytes = std::vector<uint8_t>;
// Channel 0's subband samples of one Layer I frame, [slot][subband].
using Subbands = std::array<std::array<aulo_fixed_t, 32>, 12>;

Layer1Format mono_format() {
  Layer1Format format;
  format.mode = AULO_MODE_SINGLE_CHANNEL;
  format.bitrate_index = 4;  // 128 kbit/s
  format.samplerate_index = 1;  // 48000 Hz: 128 bytes a frame, never padded
  format.protection = true;
  return format;
}

// A protected mono frame whose subband `subband` carries `level` in every slot, so the frame
// can be told apart by its subband samples.
Bytes tone_frame(unsigned subband, double level = 0.5) {
  Layer1Samples samples{};
  for (auto &slot : samples[0]) slot[subband] = level;
  const Layer1Format format = mono_format();
  return aulo_test::write_layer1_frame(format, aulo_test::quantise_layer1(format, samples));
}

// The same frame with its CRC word wrong.
Bytes bad_crc(Bytes frame) {
  frame[4] ^= 0x01;
  return frame;
}

// A frame like tone_frame(subband) but with the forbidden allocation value in subband 31.
Bytes bad_allocation(unsigned subband) {
  Layer1Samples samples{};
  for (auto &slot : samples[0]) slot[subband] = 0.5;
  const Layer1Format format = mono_format();
  aulo_test::Layer1Body body = aulo_test::quantise_layer1(format, samples);
  body.allocation[0][31] = 15;
  return aulo_test::write_layer1_frame(format, body);
}

Bytes stream_of(const std::vector<Bytes> &frames) {
  Bytes stream;
  for (const Bytes &frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
  stream.resize(stream.size() + AULO_BUFFER_GUARD);
  return stream;
}

// A host that records what the decoder does and answers with chosen flows.
struct Host {
  Bytes input;
  size_t chunk = 0;  // bytes handed over per input call; 0: everything at once
  size_t offset = 0;
  Bytes held;  // the buffer the stream reads from
  bool register_input = true;
  aulo_flow first_input_flow = AULO_FLOW_CONTINUE;

  aulo_flow header_flow = AULO_FLOW_CONTINUE;
  int ignore_filter_at = -1;  // filter call (0-based) that returns IGNORE
  aulo_flow output_flow = AULO_FLOW_CONTINUE;
  aulo_flow error_flow = AULO_FLOW_CONTINUE;  // the answer to the first error
  aulo_flow later_error_flow = AULO_FLOW_CONTINUE;

  int input_calls = 0;
  int headers = 0;
  std::vector<Subbands> filtered;
  std::vector<aulo_pcm> outputs;
  std::vector<aulo_error> errors;
  bool working_set_seen = false;
  aulo_decoder *decoder = nullptr;

  // Hands over the unread tail plus the next chunk; STOP once everything has been read.
  static aulo_flow on_input(void *data, aulo_stream *stream) {
    Host &host = *static_cast<Host *>(data);
    const int call = host.input_calls++;
    host.working_set_seen = host.decoder->working_set != nullptr;
    if (call == 0 && host.first_input_flow != AULO_FLOW_CONTINUE) return host.first_input_flow;
    if (!host.register_input) return AULO_FLOW_CONTINUE;
    if (host.offset == host.input.size()) return AULO_FLOW_STOP;

    Bytes next(host.held.empty() ? host.held.begin()
                                 : host.held.begin() + (stream->next_frame - host.held.data()),
               host.held.end());
    const size_t take = host.chunk ? std::min(host.chunk, host.input.size() - host.offset)
                                   : host.input.size() - host.offset;
    next.insert(next.end(), host.input.begin() + static_cast<long>(host.offset),
                host.input.begin() + static_cast<long>(host.offset + take));
    host.offset += take;
    host.held = std::move(next);
    aulo_stream_buffer(stream, host.held.data(), host.held.size());
    if (host.offset == host.input.size()) aulo_stream_end(stream);
    return AULO_FLOW_CONTINUE;
  }
  static aulo_flow on_header(void *data, const aulo_header *) {
    Host &host = *static_cast<Host *>(data);
    ++host.headers;
    return host.header_flow;
  }
  static aulo_flow on_filter(void *data, const aulo_stream *, aulo_frame *frame) {
    Host &host = *static_cast<Host *>(data);
    Subbands subbands;
    for (unsigned s = 0; s < 12; ++s)
      std::copy_n(frame->sbsample[0][s], 32, subbands[s].begin());
    host.filtered.push_back(subbands);
    return static_cast<int>(host.filtered.size()) - 1 == host.ignore_filter_at
               ? AULO_FLOW_IGNORE
               : AULO_FLOW_CONTINUE;
  }
  static aulo_flow on_output(void *data, const aulo_header *, aulo_pcm *pcm) {
    Host &host = *static_cast<Host *>(data);
    host.outputs.push_back(*pcm);
    return host.output_flow;
  }
  static aulo_flow on_error(void *data, aulo_stream *stream, aulo_frame *) {
    Host &host = *static_cast<Host *>(data);
    host.errors.push_back(stream->error);
    // Later errors include the lost sync at the guard bytes behind the last frame.
    return host.errors.size() == 1 ? host.error_flow : host.later_error_flow;
  }
};

struct Callbacks {
  bool header = false, filter = true, output = true, error = false;
};

int run(Host &host, Callbacks use, int options = 0) {
  aulo_decoder decoder;
  host.decoder = &decoder;
  aulo_decoder_init(&decoder, &host, Host::on_input, use.header ? Host::on_header : nullptr,
                    use.filter ? Host::on_filter : nullptr,
                    use.output ? Host::on_output : nullptr, use.error ? Host::on_error : nullptr,
                    nullptr);
  decoder.options = options;
  const int result = aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC);
  EXPECT_EQ(decoder.working_set, nullptr) << "the working set outlives the run";
  EXPECT_EQ(aulo_decoder_finish(&decoder), 0);
  return result;
}

Subbands subbands_of(const Bytes &frame) {
  Host host;
  host.input = stream_of({frame});
  run(host, {});
  EXPECT_EQ(host.filtered.size(), 1u);
  return host.filtered.at(0);
}

const Subbands silence{};

TEST(DecoderObject, InitSetsEveryField) {
  aulo_decoder decoder;
  int data;
  aulo_decoder_init(&decoder, &data, Host::on_input, nullptr, Host::on_filter, nullptr, nullptr,
                    nullptr);
  EXPECT_EQ(decoder.mode, AULO_DECODER_MODE_NONE);
  EXPECT_EQ(decoder.options, 0);
  EXPECT_EQ(decoder.async_reserved_0, 0);
  EXPECT_EQ(decoder.async_reserved_1, -1);
  EXPECT_EQ(decoder.async_reserved_2, -1);
  EXPECT_EQ(decoder.working_set, nullptr);
  EXPECT_EQ(decoder.user_data, &data);
  EXPECT_EQ(decoder.on_input, Host::on_input);
  EXPECT_EQ(decoder.on_header, nullptr);
  EXPECT_EQ(decoder.on_filter, Host::on_filter);
  EXPECT_EQ(aulo_decoder_message(&decoder, nullptr, nullptr), -1);
}

TEST(DecoderObject, AsynchronousModeFailsWithoutCallingAnything) {
  Host host;
  host.input = stream_of({tone_frame(0)});
  aulo_decoder decoder;
  host.decoder = &decoder;
  aulo_decoder_init(&decoder, &host, Host::on_input, Host::on_header, Host::on_filter,
                    Host::on_output, Host::on_error, nullptr);
  EXPECT_EQ(aulo_decoder_run(&decoder, AULO_DECODER_MODE_ASYNC), -1);
  EXPECT_EQ(decoder.mode, AULO_DECODER_MODE_ASYNC);
  EXPECT_EQ(decoder.working_set, nullptr);
  EXPECT_EQ(host.input_calls + host.headers, 0);
  EXPECT_TRUE(host.filtered.empty() && host.outputs.empty() && host.errors.empty());
}

TEST(DecoderObject, WithoutInputCallbackTheRunSucceedsAtOnce) {
  Host host;
  aulo_decoder decoder;
  aulo_decoder_init(&decoder, &host, nullptr, Host::on_header, Host::on_filter, Host::on_output,
                    Host::on_error, nullptr);
  EXPECT_EQ(aulo_decoder_run(&decoder, AULO_DECODER_MODE_SYNC), 0);
  EXPECT_EQ(decoder.mode, AULO_DECODER_MODE_SYNC);
  EXPECT_EQ(host.headers, 0);
  EXPECT_TRUE(host.filtered.empty() && host.outputs.empty() && host.errors.empty());
}

TEST(DecoderRun, TwoFramesAreDecodedAndOutputThenStopSucceeds) {
  Host host;
  host.input = stream_of({tone_frame(0), tone_frame(1)});
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_TRUE(host.working_set_seen) << "no working set during the run";
  EXPECT_EQ(host.input_calls, 2);
  ASSERT_EQ(host.outputs.size(), 2u);
  for (const aulo_pcm &pcm : host.outputs) {
    EXPECT_EQ(pcm.samplerate, 48000u);
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_EQ(pcm.length, 384);
  }
  EXPECT_NE(host.filtered[0], host.filtered[1]) << "both outputs came from one frame";
}

TEST(DecoderRun, OptionsReachTheStream) {
  Host host;
  host.input = stream_of({tone_frame(0)});
  EXPECT_EQ(run(host, {}, AULO_OPTION_HALFSAMPLERATE), 0);
  ASSERT_EQ(host.outputs.size(), 1u);
  EXPECT_EQ(host.outputs[0].samplerate, 24000u);
  EXPECT_EQ(host.outputs[0].length, 192);
}

// Input handed over in small chunks, with the unread tail carried each time, decodes to the
// same PCM as the whole stream at once.
TEST(DecoderRun, ShortBuffersAskForMoreInputAndLoseNothing) {
  const Bytes stream = stream_of({tone_frame(0), tone_frame(3), tone_frame(7), tone_frame(9)});
  Host whole;
  whole.input = stream;
  ASSERT_EQ(run(whole, {}), 0);
  ASSERT_EQ(whole.outputs.size(), 4u);

  for (size_t chunk : {size_t{1}, size_t{50}, size_t{129}}) {
    Host pieces;
    pieces.input = stream;
    pieces.chunk = chunk;
    EXPECT_EQ(run(pieces, {}), 0) << "chunk " << chunk;
    ASSERT_EQ(pieces.outputs.size(), 4u) << "chunk " << chunk;
    for (size_t f = 0; f < 4; ++f)
      EXPECT_EQ(0, std::memcmp(pieces.outputs[f].samples[0], whole.outputs[f].samples[0],
                               384 * sizeof(aulo_fixed_t)))
          << "chunk " << chunk << ", frame " << f;
  }
}

TEST(DecoderRun, InputFlowsDecideWhetherTheRunGoesOn) {
  struct Case {
    const char *what;
    aulo_flow first_flow;
    bool registers;
    int result;
  } cases[] = {
      {"input registered nothing: a null buffer", AULO_FLOW_CONTINUE, false, -1},
      {"IGNORE before any input: nothing asked for more", AULO_FLOW_IGNORE, true, -1},
      {"STOP on the first call", AULO_FLOW_STOP, true, 0},
      {"BREAK on the first call", AULO_FLOW_BREAK, true, -1},
  };
  for (const Case &c : cases) {
    Host host;
    host.input = stream_of({tone_frame(0)});
    host.first_input_flow = c.first_flow;
    host.register_input = c.registers;
    EXPECT_EQ(run(host, {}), c.result) << c.what;
    EXPECT_TRUE(host.outputs.empty()) << c.what;
  }
}

TEST(DecoderRun, HeaderIgnoreDropsEveryFrameUndecoded) {
  Host host;
  host.input = stream_of({tone_frame(0), tone_frame(1), tone_frame(2)});
  host.header_flow = AULO_FLOW_IGNORE;
  EXPECT_EQ(run(host, {.header = true}), 0);
  EXPECT_EQ(host.headers, 3);
  EXPECT_TRUE(host.filtered.empty()) << "a frame was decoded";
  EXPECT_TRUE(host.outputs.empty()) << "a frame was output";
}

TEST(DecoderRun, HeaderCallbackSeesEachFrameOnce) {
  Host host;
  host.input = stream_of({tone_frame(0), tone_frame(1), tone_frame(2)});
  EXPECT_EQ(run(host, {.header = true}), 0);
  EXPECT_EQ(host.headers, 3);
  EXPECT_EQ(host.outputs.size(), 3u) << "a header was decoded twice or a frame skipped";
}

TEST(DecoderRun, FilterIgnoreSkipsOnlyThatFrame) {
  Host host;
  host.input = stream_of({tone_frame(0), tone_frame(1), tone_frame(2)});
  host.ignore_filter_at = 1;
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_EQ(host.filtered.size(), 3u);
  EXPECT_EQ(host.outputs.size(), 2u);
}

// Without an error callback a frame that fails its CRC plays the samples the frame record
// still holds, and a second failure with no good frame between is muted.
TEST(DecoderErrorPolicy, CrcFailuresReplayOnceThenMute) {
  const Bytes a = tone_frame(2), c = tone_frame(5);
  const Subbands sa = subbands_of(a), sc = subbands_of(c);
  ASSERT_NE(sa, silence);

  struct Case {
    const char *what;
    std::vector<Bytes> frames;
    std::vector<Subbands> played;
  } cases[] = {
      {"two failures in a row: stale, then silence",
       {a, bad_crc(tone_frame(9)), bad_crc(tone_frame(9))}, {sa, sa, silence}},
      {"a good frame between: both failures stale",
       {a, bad_crc(tone_frame(9)), c, bad_crc(tone_frame(9))}, {sa, sa, sc, sc}},
      {"silence stays until a good frame",
       {a, bad_crc(a), bad_crc(a), bad_crc(a), c}, {sa, sa, silence, silence, sc}},
  };
  for (const Case &cs : cases) {
    Host host;
    host.input = stream_of(cs.frames);
    EXPECT_EQ(run(host, {}), 0) << cs.what;
    EXPECT_EQ(host.outputs.size(), cs.frames.size()) << cs.what;
    ASSERT_EQ(host.filtered.size(), cs.played.size()) << cs.what;
    for (size_t f = 0; f < cs.played.size(); ++f)
      EXPECT_EQ(host.filtered[f], cs.played[f]) << cs.what << ": frame " << f;
  }
}

TEST(DecoderErrorPolicy, IgnoreCrcOptionDecodesTheDamagedFrame) {
  const Bytes b = tone_frame(9);
  Host host;
  host.input = stream_of({tone_frame(2), bad_crc(b)});
  EXPECT_EQ(run(host, {}, AULO_OPTION_IGNORECRC), 0);
  ASSERT_EQ(host.filtered.size(), 2u);
  EXPECT_EQ(host.filtered[1], subbands_of(b));
}

TEST(DecoderErrorPolicy, OtherErrorsDropTheFrameAndDecodingGoesOn) {
  Host host;
  host.input = stream_of({tone_frame(0), bad_allocation(4), tone_frame(1)});
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_EQ(host.outputs.size(), 2u);
}

// The flows of the output and the error callback over a good frame, a frame with a forbidden
// allocation (dropped unless the error callback says IGNORE) and another good frame.
TEST(DecoderRun, OutputAndErrorFlowsSteerTheRun) {
  struct Case {
    const char *what;
    aulo_flow Host::*answer;
    aulo_flow flow;
    int result;
    size_t outputs;
  } cases[] = {
      {"output BREAK fails after the first output", &Host::output_flow, AULO_FLOW_BREAK, -1, 1},
      {"output STOP succeeds after the first output", &Host::output_flow, AULO_FLOW_STOP, 0, 1},
      {"output IGNORE counts as going on", &Host::output_flow, AULO_FLOW_IGNORE, 0, 2},
      {"an unknown output value counts as CONTINUE", &Host::output_flow,
       static_cast<aulo_flow>(0x30), 0, 2},
      {"error CONTINUE drops the failed frame", &Host::error_flow, AULO_FLOW_CONTINUE, 0, 2},
      {"error IGNORE filters, synthesises and outputs it", &Host::error_flow, AULO_FLOW_IGNORE,
       0, 3},
      {"error STOP ends the run successfully", &Host::error_flow, AULO_FLOW_STOP, 0, 1},
      {"error BREAK ends the run with failure", &Host::error_flow, AULO_FLOW_BREAK, -1, 1},
  };
  for (const Case &c : cases) {
    Host host;
    host.input = stream_of({tone_frame(0), bad_allocation(4), tone_frame(1)});
    host.*c.answer = c.flow;
    EXPECT_EQ(run(host, {.error = true}), c.result) << c.what;
    EXPECT_EQ(host.outputs.size(), c.outputs) << c.what;
    if (c.answer == &Host::error_flow) {
      ASSERT_FALSE(host.errors.empty()) << c.what;
      EXPECT_EQ(host.errors[0], AULO_ERROR_BIT_ALLOCATION) << c.what;
    }
  }
}

// A header error goes to the error handler too, and even IGNORE then drops the frame: there is
// no frame to play, whether or not the host sees headers.
TEST(DecoderErrorPolicy, HeaderErrorsAreDroppedWhateverTheHandlerSays) {
  Bytes garbage = tone_frame(1);
  garbage[1] = 0xf9;  // reserved layer, then the search finds the next frame
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "with a header callback" : "without a header callback");
    Host host;
    host.input = stream_of({tone_frame(0), garbage, tone_frame(2), tone_frame(3)});
    host.error_flow = AULO_FLOW_IGNORE;
    EXPECT_EQ(run(host, {.header = header, .error = true}), 0);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors[0], AULO_ERROR_RESERVED_LAYER);
    EXPECT_EQ(host.headers, header ? 3 : 0);
    EXPECT_EQ(host.outputs.size(), 3u);
  }
}

// False sync words whose headers each fail (reserved layer, forbidden bitrate, reserved sample
// rate, MPEG 2.5 with ID 1) before two good frames: answering IGNORE to every error plays only
// the good frames.
TEST(DecoderErrorPolicy, FalseSyncWordsPlayNothingEvenWhenIgnored) {
  const Bytes false_syncs[] = {{0xFF, 0xF9, 0x90, 0x64}, {0xFF, 0xFF, 0xF0, 0x00},
                               {0xFF, 0xFB, 0x9C, 0x64}, {0xFF, 0xEB, 0x90, 0x64}};
  Bytes garbage;
  for (int round = 0; round < 4; ++round)
    for (const Bytes &bytes : false_syncs)
      garbage.insert(garbage.end(), bytes.begin(), bytes.end());
  Host host;
  host.input = stream_of({garbage, tone_frame(0), tone_frame(1)});
  host.error_flow = host.later_error_flow = AULO_FLOW_IGNORE;
  EXPECT_EQ(run(host, {.error = true}), 0);
  EXPECT_GE(host.errors.size(), 16u);
  EXPECT_EQ(host.filtered.size(), 2u) << "a frame without a valid header was filtered";
  EXPECT_EQ(host.outputs.size(), 2u) << "a frame without a valid header was played";
}

Bytes frames_of(const aulo_test::HeaderFields &fields, size_t length, size_t count) {
  Bytes frames;
  for (size_t f = 0; f < count; ++f)
    aulo_test::append(frames, aulo_test::header_frame(fields, length));
  return frames;
}

// Every frame plays, in chunks far shorter than a frame too: a free-format rate search that
// runs out of input asks for more instead of losing the frame, and a false free-format header
// (in sync inside a stream of another kind, near its end or with a false candidate for its
// next frame) costs no frame.
TEST(DecoderRun, EveryFramePlaysWhateverTheChunks) {
  const aulo_test::HeaderFields free_44100{.layer = aulo_test::LAYER_FIELD_III,
                                           .bitrate_index = 0,
                                           .samplerate_index = aulo_test::RATE_FIELD_44100};
  const aulo_test::HeaderFields at_128k{.layer = aulo_test::LAYER_FIELD_III, .bitrate_index = 9,
                                        .samplerate_index = aulo_test::RATE_FIELD_44100};
  const aulo_test::HeaderFields at_8k{.mpeg25_bit = 0, .id = 0,
                                      .layer = aulo_test::LAYER_FIELD_III, .bitrate_index = 1,
                                      .samplerate_index = aulo_test::RATE_FIELD_32000};
  const Bytes false_header = aulo_test::false_free_header();
  struct Case {
    const char *what;
    std::vector<Bytes> parts;
    size_t frames;
  };
  const Case cases[] = {
      {"free format, 626 bytes a frame", {frames_of(free_44100, 626, 8)}, 8},
      {"a false header 3 frames before the end of a 128 kbit/s stream",
       {frames_of(at_128k, 417, 37), false_header, frames_of(at_128k, 417, 3)}, 40},
      {"a false header with a false candidate at 8 kbit/s",
       {frames_of(at_8k, 72, 200), false_header, frames_of(at_8k, 72, 50),
        aulo_test::frame_with_false_candidate(at_8k, 72), frames_of(at_8k, 72, 100)},
       351},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t chunk : {size_t{256}, size_t{512}, size_t{0}}) {
      Host host;
      host.input = stream_of(c.parts);
      host.chunk = chunk;
      run(host, {});
      EXPECT_EQ(host.outputs.size(), c.frames) << "chunks of " << chunk << " bytes";
    }
  }
}

}  // namespace
