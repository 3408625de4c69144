// Every instruction-set path the CPU runs decodes the input to the same PCM as the portable one.
#include "host.h"
#include "internal.h"

using namespace aulo_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  host_options options;
  // The mask lets through only these two option bits of the first byte; its other bits have no
  // effect, and decoding starts at the second byte.
  options.stream_options = data[0] & (AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
  ++data;
  --size;

  // The cap is set before each decode and takes no decoder, so it holds beyond this call until
  // line-end code lifts it.
  aulo::cap_kernel_isa(aulo::isa::portable);
  const outcome reference = decode(data, size, options);
  for (unsigned path = 1; path < aulo::isa_count; ++path) {
    if (!aulo::isa_available(static_cast<aulo::isa>(path))) continue;
    aulo::cap_kernel_isa(static_cast<aulo::isa>(path));
    const outcome vector = decode(data, size, options);
    // Counts are compared before the hash, so a lost frame is reported as such and not as
    // differing PCM.
    require(vector.frames == reference.frames && vector.failures == reference.failures,
            "every path decodes the same frames");
    require(vector.pcm_hash == reference.pcm_hash, "every path gives the portable PCM");
  }
  aulo::cap_kernel_isa(aulo::no_cap);
  return 0;
}
