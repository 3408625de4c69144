// The road of a stream through aulo-decode: its frames from the input, decoded (or, for
// --info, only counted) and played into the output within the gapless and chosen limits.
#pragma once

#include "aulo.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"

namespace tool {

// The library's records of a run, kept from one input to the next.
struct Records {
  aulo_stream stream;
  aulo_frame frame;
  aulo_synth synth;
};

enum class Outcome { ok, failed, interrupted };

// Decodes one input into `out`, which is opened at the first frame when it is not yet open.
Outcome decode_stream(Reader &in, Output &out, const Options &options, Reporter &report,
                      Records &records);

// Walks one input's headers without decoding and prints its summary on standard output.
Outcome describe_stream(Reader &in, const Options &options, Reporter &report);

}  // namespace tool
