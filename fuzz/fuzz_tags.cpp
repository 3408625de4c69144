// The tag parsers on their own, each on an exact-size copy of the input (the first byte picks
// ID3v2, ID3v1 or APEv2), and aulo_reader_tag over a reader that reads the input through. Every
// value must be UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF) ending in a zero
// byte, with no blank at its end (a frame of no text gives an empty one); a key has one value.
#include <cstdlib>
#include <cstring>

#include "reader_host.h"
#include "tags.h"

using namespace aulo_fuzz;

namespace {

bool utf8(const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    const unsigned c = *p;
    unsigned n;
    uint32_t code, least;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, code = c & 0x1f, least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, code = c & 0x0f, least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    for (unsigned i = 1; i <= n; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return false;
    p += n + 1;
  }
  return true;
}

void check_value(const char *value) {
  require(value != nullptr, "a value");
  const size_t n = std::strlen(value);
  require(n == 0 || value[n - 1] != ' ', "a value has no blank at its end");
  require(utf8(value), "a value is UTF-8");
}

void check_tags(const aulo::Tags &tags) {
  const char *key, *value;
  for (size_t i = 0; tags.entry(i, key, value); ++i) {
    require(*key != 0, "a key has a name");
    check_value(value);
    require(tags.get(key) == value, "a key has one value");
  }
  int type;
  const char *mime;
  const unsigned char *data;
  size_t size;
  if (tags.picture(type, mime, data, size))
    require(size > 0 && std::strlen(mime) < 64 && data != nullptr, "a picture has bytes");
}

// A copy of exactly n bytes, the input's first and zeros after them.
unsigned char *exact_copy(const uint8_t *data, size_t size, size_t n) {
  auto *copy = static_cast<unsigned char *>(std::malloc(n ? n : 1));
  std::memcpy(copy, data, size < n ? size : n);
  if (size < n) std::memset(copy + size, 0, n - size);
  return copy;
}

// The reader read through, so that tags between frames are read too; then its keys: the
// common ones and every text frame id that the input holds.
void check_reader(const uint8_t *data, size_t size) {
  aulo_reader *reader = aulo_reader_open_memory(data, size, 0, nullptr);
  if (!reader) return;
  static std::vector<unsigned char> pcm(2 * 4 * 4096);
  while (aulo_reader_read(reader, pcm.data(), 4096, AULO_PCM_S16) > 0) {
  }
  static const char *const common[] = {"title", "artist", "album", "year",
                                       "track", "genre",  "comment"};
  for (const char *key : common)
    if (const char *value = aulo_reader_tag(reader, key)) check_value(value);
  for (size_t i = 0; i + 4 <= size; ++i) {
    const auto id = [&](size_t k) {
      const uint8_t c = data[i + k];
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (data[i] != 'T' || !id(1) || !id(2) || !id(3)) continue;
    const char key[5] = {'T', static_cast<char>(data[i + 1]), static_cast<char>(data[i + 2]),
                         static_cast<char>(data[i + 3]), 0};
    if (const char *value = aulo_reader_tag(reader, key)) check_value(value);
  }
  int type;
  const char *mime;
  const unsigned char *picture;
  size_t bytes;
  if (aulo_reader_picture(reader, &type, &mime, &picture, &bytes) == 0)
    require(bytes > 0 && std::strlen(mime) < 64, "a picture has bytes");
  aulo_reader_close(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned which = data[0] & 3;
  ++data;
  --size;
  if (which == 3) {
    check_reader(data, size);
    return 0;
  }
  aulo::Tags tags;
  const size_t n = which == 1 ? 128 : size;
  unsigned char *copy = exact_copy(data, size, n);
  if (which == 0) aulo::read_id3v2(copy, n, tags);
  if (which == 1) aulo::read_id3v1(copy, tags);
  if (which == 2) aulo::read_ape(copy, n, tags);
  std::free(copy);
  check_tags(tags);
  return 0;
}
