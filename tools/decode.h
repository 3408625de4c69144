// The road of an input through aulo-decode: the library's reader plays it into the output
// within the chosen limits, or (--info) describes it.
#pragma once

#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"

namespace tool {

enum class Outcome { ok, failed, interrupted };

// Decodes one input into `out`, which is opened with the input's format when not yet open.
Outcome decode_stream(Input &in, Output &out, const Options &options, Reporter &report);

// Prints one input's summary on standard output; it reads the headers only.
Outcome describe_stream(Input &in, const Options &options, Reporter &report);

}  // namespace tool
