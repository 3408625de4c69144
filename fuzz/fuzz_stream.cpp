// A whole stream through the staged calls: options, header-then-frame or frame alone, the
// hand-over chunk sizes, skips of bytes between frames and a host's changes to the headers it
// decoded come from the input's first four bytes. A stream that decodes without damage in one
// buffer must give the same PCM when handed over in chunks.
#include "host.h"
#include "internal.h"

using namespace aulo_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  host_options options;
  options.stream_options = data[0] & (AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
  options.header_first = data[0] & 4;
  aulo::cap_kernel_isa(static_cast<aulo::isa>((data[0] >> 3) & 3));
  options.chunk_seed = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16;
  if ((data[0] & 0xe0) == 0xe0) {  // one input in eight skips bytes now and then
    options.skip_every = 1 + data[3] % 5;
    options.skip_seed = options.chunk_seed ^ 0x5eed;
  }
  if ((data[0] & 0xe0) == 0xc0) {  // one in eight changes decoded headers' layers
    const int layers[] = {4, -1, 7, INT32_MIN};
    options.meddled_layer = layers[data[3] & 3];
  }
  data += 4;
  size -= 4;

  const outcome whole = decode(data, size, options);
  options.whole = false;
  const outcome chunked = decode(data, size, options);
  if (whole.failures == 0) {
    require(chunked.frames == whole.frames, "a clean stream gives as many frames chunked");
    require(chunked.pcm_hash == whole.pcm_hash, "a clean stream gives the same PCM chunked");
  }
  aulo::cap_kernel_isa(aulo::no_cap);
  return 0;
}
