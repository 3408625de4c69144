// aulo-decode's input layer: the scanner walks the input through windows of a size from the
// first byte, as the tool's reader hands them over, and every frame, tag and container it names
// goes through the reader of that kind. Each window is an exact-size allocation, with the guard
// bytes behind it only at the true end.
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "infoframe.h"
#include "scan.h"
#include "tags.h"

using namespace aulo_fuzz;

namespace {

void read_item(const aulo::Item &item, const unsigned char *data, size_t available) {
  if (item.kind == aulo::Found::frame) {
    aulo::InfoFrame info;
    if (aulo::find_info_frame(item.header, data, data + item.length, info))
      require(info.kind[4] == 0 && info.encoder[9] == 0, "tag texts end within their fields");
  } else if (item.kind == aulo::Found::tag) {
    aulo::Tags tags;
    aulo::read_id3v2(data, item.length < available ? item.length : available, tags);
    if (available >= 128) aulo::read_id3v1(data, tags);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t first_window = 16 + size_t{data[0]} * 32;
  size_t window = first_window;
  ++data;
  --size;

  aulo::Scanner scanner;
  size_t pos = 0;
  for (size_t calls = 0;; ++calls) {
    require(calls <= 2 * size + 16, "the scanner moves on");
    const size_t available = size - pos < window ? size - pos : window;
    const bool at_end = pos + available == size;
    auto *bytes = static_cast<unsigned char *>(
        std::malloc(available + (at_end ? AULO_BUFFER_GUARD : 0) + 1));
    std::memcpy(bytes, data + pos, available);
    if (at_end) std::memset(bytes + available, 0, AULO_BUFFER_GUARD);

    const aulo::Item item = scanner.next(bytes, available, at_end);
    size_t step = item.length;
    switch (item.kind) {
      case aulo::Found::end:
        require(at_end, "the input ends only at its end");
        std::free(bytes);
        return 0;
      case aulo::Found::more:
        require(!at_end || available == 0, "at the end the bytes at hand decide");
        // The reader reads on behind the bytes at hand; a full window that still decides
        // nothing is junk, its first byte at least, as the tool takes it.
        step = 0;
        if (window < 65536)
          window *= 2;
        else
          step = item.length ? item.length : 1;
        break;
      case aulo::Found::container:
        require(AULO_ERROR_IS_FORMAT(item.error), "a container has a name");
        std::free(bytes);
        return 0;
      case aulo::Found::frame:
        require(item.length > 0 && item.length <= available, "a frame lies in the window");
        break;
      default:
        require(item.length > 0, "every item takes bytes");
        break;
    }
    read_item(item, bytes, available);
    std::free(bytes);
    if (step) window = first_window;
    pos += step < size - pos ? step : size - pos;
  }
}
