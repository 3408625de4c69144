#include "tags.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tool {

namespace {

void append_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::string latin1(const unsigned char *p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && p[i]; ++i) append_utf8(out, p[i]);
  return out;
}

// UTF-16 up to a zero unit; `big` unless a byte-order mark says otherwise.
std::string utf16(const unsigned char *p, size_t n, bool big) {
  std::string out;
  size_t i = 0;
  if (n >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
    big = p[0] == 0xfe;
    i = 2;
  }
  auto unit = [&](size_t at) -> uint32_t {
    return big ? uint32_t{p[at]} << 8 | p[at + 1] : uint32_t{p[at + 1]} << 8 | p[at];
  };
  for (; i + 1 < n; i += 2) {
    uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < n) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

// A text frame's first string: an encoding byte, then the text.
std::string text_of(const unsigned char *p, size_t n) {
  if (n == 0) return {};
  switch (p[0]) {
    case 0: return latin1(p + 1, n - 1);
    case 1: return utf16(p + 1, n - 1, false);
    case 2: return utf16(p + 1, n - 1, true);
    default: {
      const unsigned char *end = static_cast<const unsigned char *>(std::memchr(p + 1, 0, n - 1));
      return std::string(reinterpret_cast<const char *>(p + 1), end ? end - (p + 1) : n - 1);
    }
  }
}

// Undoes the unsynchronisation: every 0xFF 0x00 stands for 0xFF.
std::vector<unsigned char> resync(const unsigned char *p, size_t n) {
  std::vector<unsigned char> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    if (p[i] == 0xff && i + 1 < n && p[i + 1] == 0) ++i;
  }
  return out;
}

uint32_t be(const unsigned char *p, unsigned bytes, unsigned bits_per_byte) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << bits_per_byte | p[i];
  return value;
}

std::string *field_of(Tags &tags, const char *id) {
  static const struct {
    const char *id;
    std::string Tags::*field;
  } fields[] = {{"TIT2", &Tags::title}, {"TT2", &Tags::title},  {"TPE1", &Tags::artist},
                {"TP1", &Tags::artist}, {"TALB", &Tags::album}, {"TAL", &Tags::album},
                {"TYER", &Tags::year},  {"TYE", &Tags::year},   {"TDRC", &Tags::year},
                {"TRCK", &Tags::track}, {"TRK", &Tags::track}};
  for (const auto &f : fields)
    if (std::strcmp(id, f.id) == 0) return &(tags.*f.field);
  return nullptr;
}

void trim(std::string &s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
}

}  // namespace

void read_id3v2(const unsigned char *data, size_t length, Tags &tags) {
  if (length < 10) return;
  const unsigned version = data[3], flags = data[5];
  if (version < 2 || version > 4) return;
  const size_t size = be(data + 6, 4, 7);
  const size_t body_length = size < length - 10 ? size : length - 10;
  std::vector<unsigned char> body(data + 10, data + 10 + body_length);
  if ((flags & 0x80) && version < 4) body = resync(body.data(), body.size());

  size_t at = 0;
  if ((flags & 0x40) && version >= 3 && body.size() >= 4)
    at = version == 3 ? 4 + be(body.data(), 4, 8) : be(body.data(), 4, 7);
  const unsigned id_length = version == 2 ? 3 : 4, head = version == 2 ? 6 : 10;
  while (at + head <= body.size()) {
    const unsigned char *frame = body.data() + at;
    if (frame[0] == 0) break;  // padding
    char id[5] = {};
    std::memcpy(id, frame, id_length);
    const size_t frame_size = version == 2   ? be(frame + 3, 3, 8)
                              : version == 3 ? be(frame + 4, 4, 8)
                                             : be(frame + 4, 4, 7);
    const unsigned frame_flags = version == 2 ? 0 : frame[8] << 8 | frame[9];
    const size_t end = at + head + frame_size;
    if (frame_size > body.size() - at - head) break;
    std::string *field = field_of(tags, id);
    const bool unreadable = version == 3 ? (frame_flags & 0xc0) : (frame_flags & 0x0c);
    if (field && !unreadable) {
      const unsigned char *p = frame + head;
      size_t n = frame_size;
      if (version == 3 && (frame_flags & 0x20) && n > 0) ++p, --n;          // group byte
      if (version == 4 && (frame_flags & 0x40) && n > 0) ++p, --n;          // group byte
      if (version == 4 && (frame_flags & 0x01) && n >= 4) p += 4, n -= 4;  // data length
      std::vector<unsigned char> plain;
      if (version == 4 && ((frame_flags & 0x02) || (flags & 0x80))) {
        plain = resync(p, n);
        p = plain.data();
        n = plain.size();
      }
      *field = text_of(p, n);
      trim(*field);
    }
    at = end;
  }
}

void read_id3v1(const unsigned char *data, Tags &tags) {
  auto fill = [](std::string &field, const unsigned char *p, size_t n) {
    if (!field.empty()) return;
    field = latin1(p, n);
    trim(field);
  };
  fill(tags.title, data + 3, 30);
  fill(tags.artist, data + 33, 30);
  fill(tags.album, data + 63, 30);
  fill(tags.year, data + 93, 4);
  // ID3v1.1: a zero byte, then the track number, ends the comment.
  if (tags.track.empty() && data[125] == 0 && data[126] != 0)
    tags.track = std::to_string(data[126]);
}

}  // namespace tool
