// The decoder object: a synchronous run loop over one stream, frame and synthesis record,
// steered by the host's callbacks.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// The records of one run, allocated as one block, and the kernels they take when it starts.
struct working_set {
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
  const aulo::kernel_table *kernels;
};

// Where the loop goes after a step.
enum class next {
  go_on,       // the next step of this frame
  next_frame,  // the next pass of the frame steps
  need_input,  // the end-of-input test
  stop,        // end the run successfully
  fail         // end the run with failure
};

// STOP and BREAK end the run wherever a callback returns them; what IGNORE and every other
// value mean depends on the step, so the caller says. A callback may return any int.
next after(aulo_flow result, next on_ignore, next otherwise) {
  switch (aulo::int_value(result)) {
    case AULO_FLOW_STOP: return next::stop;
    case AULO_FLOW_BREAK: return next::fail;
    case AULO_FLOW_IGNORE: return on_ignore;
    default: return otherwise;
  }
}

// The built-in error policy: a frame that fails its CRC is still played with the subband
// samples the frame record holds (those of the last good frame), but a second CRC failure with
// no good frame between is muted; every other error drops its frame.
aulo_flow error_default(void *data, aulo_stream *stream, aulo_frame *frame) {
  int *const last_crc_failed = static_cast<int *>(data);
  if (aulo::int_value(stream->error) != AULO_ERROR_CRC) return AULO_FLOW_CONTINUE;
  if (*last_crc_failed)
    aulo_frame_mute(frame);
  else
    *last_crc_failed = 1;
  return AULO_FLOW_IGNORE;
}

struct run_state {
  const aulo_decoder &decoder;
  aulo_stream &stream;
  aulo_frame &frame;
  aulo_synth &synth;
  const aulo::kernel_table &kernels;
  aulo_error_func on_error;
  void *error_data;
  int last_crc_failed;
};

// An error the host must act on (more input, or none to give) ends the frame steps; a
// recoverable one goes to the error handler.
next on_decode_error(run_state &run, next on_ignore) {
  if (!AULO_RECOVERABLE(aulo::int_value(run.stream.error))) return next::need_input;
  return after(run.on_error(run.error_data, &run.stream, &run.frame), on_ignore,
               next::next_frame);
}

// One pass of the frame steps: header, frame, filter, synthesis, output.
next decode_one(run_state &run) {
  const aulo_decoder &decoder = run.decoder;

  // A failure with no valid header has nothing to play: even IGNORE drops it.
  if (aulo_header_decode(&run.frame.header, &run.stream) == -1)
    return on_decode_error(run, next::next_frame);
  if (decoder.on_header) {
    const next step = after(decoder.on_header(decoder.user_data, &run.frame.header),
                            next::next_frame, next::go_on);
    if (step != next::go_on) return step;
  }

  if (aulo::frame_decode(&run.frame, &run.stream, run.kernels) == -1) {
    const next step = on_decode_error(run, next::go_on);
    if (step != next::go_on) return step;
  } else {
    run.last_crc_failed = 0;
  }

  if (decoder.on_filter) {
    const next step = after(decoder.on_filter(decoder.user_data, &run.stream, &run.frame),
                            next::next_frame, next::go_on);
    if (step != next::go_on) return step;
  }

  aulo::synth_frame(&run.synth, &run.frame, run.kernels);

  if (decoder.on_output)
    return after(decoder.on_output(decoder.user_data, &run.frame.header, &run.synth.pcm),
                 next::next_frame, next::next_frame);
  return next::next_frame;
}

// Asks for input and decodes what it gives until the host stops or decoding cannot go on.
bool decode_all(run_state &run) {
  const aulo_decoder &decoder = run.decoder;
  for (;;) {
    next step = after(decoder.on_input(decoder.user_data, &run.stream), next::need_input,
                      next::next_frame);
    while (step == next::next_frame) step = decode_one(run);

    if (step == next::stop) return true;
    if (step == next::fail) return false;
    // need_input: only a short buffer asks for more; anything else ends the run (the input
    // callback may have stored any int there).
    if (aulo::int_value(run.stream.error) != AULO_ERROR_BUFFER_SHORT) return false;
  }
}

int run_sync(aulo_decoder &decoder, working_set &set) {
  if (!decoder.on_input) return 0;

  set.kernels = &aulo::kernels();
  run_state run{decoder,          set.stream,        set.frame, set.synth, *set.kernels,
                decoder.on_error, decoder.user_data, 0};
  if (!decoder.on_error) {
    run.on_error = error_default;
    run.error_data = &run.last_crc_failed;
  }

  aulo_stream_init(&set.stream);
  aulo_frame_init(&set.frame);
  aulo_synth_init(&set.synth);
  set.stream.options = decoder.options;

  const int result = decode_all(run) ? 0 : -1;

  aulo_frame_finish(&set.frame);
  aulo_stream_finish(&set.stream);
  return result;
}

}  // namespace

extern "C" void aulo_decoder_init(aulo_decoder *decoder, void *user_data,
                                  aulo_input_func on_input, aulo_header_func on_header,
                                  aulo_filter_func on_filter, aulo_output_func on_output,
                                  aulo_error_func on_error, aulo_message_func on_message) {
  decoder->mode = AULO_DECODER_MODE_NONE;
  decoder->options = 0;
  decoder->async_reserved_0 = 0;
  decoder->async_reserved_1 = -1;
  decoder->async_reserved_2 = -1;
  decoder->working_set = nullptr;
  decoder->user_data = user_data;
  decoder->on_input = on_input;
  decoder->on_header = on_header;
  decoder->on_filter = on_filter;
  decoder->on_output = on_output;
  decoder->on_error = on_error;
  decoder->on_message = on_message;
}

extern "C" int aulo_decoder_run(aulo_decoder *decoder, aulo_decoder_mode mode) {
  // Any int may come as the mode: it is kept as it came and compared as an int.
  std::memcpy(&decoder->mode, &mode, sizeof mode);
  if (aulo::int_value(mode) != AULO_DECODER_MODE_SYNC) return -1;

  auto *const set = static_cast<working_set *>(std::malloc(sizeof(working_set)));
  if (!set) return -1;
  decoder->working_set = set;

  const int result = run_sync(*decoder, *set);

  std::free(set);
  decoder->working_set = nullptr;
  return result;
}

extern "C" int aulo_decoder_finish(aulo_decoder *) { return 0; }

extern "C" int aulo_decoder_message(aulo_decoder *, void *, unsigned int *) { return -1; }
