/*
 * Fills title, artist, album, year and track from ID3v2 and ID3v1 tags held in memory, as UTF-8
 * cut to the room of each field. read_id3v2() copies the tag body, walks its frames and passes the
 * text of the known ones to read_text(), which decodes by the encoding byte. read_id3v1() fills
 * only fields that are still empty, so calling it after read_id3v2() lets the longer ID3v2 texts
 * win. Both leave fields they find nothing for as they were.
 */
#include "tags.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

// Appends whole UTF-8 characters while they fit, keeping the text terminated.
class Utf8 {
 public:
  explicit Utf8(TagText &to) : to_(to) { to_.text[0] = 0; }
  void put(uint32_t c) {
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      // The lead byte takes the bits above the low six: 0xE9 becomes 0xC3 0xA9.
      bytes[0] = static_cast<char>(0xc0 | c >> 6);
      bytes[1] = static_cast<char>(0x80 | (c & 0x3f));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xe0 | c >> 12);
      bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3f));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3f));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xf0 | c >> 18);
      bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3f));
      bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3f));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3f));
      n = 4;
    }
    // The >= keeps a byte for the terminator. full_ stays set, so a shorter character that would
    // still fit is not appended after one that was dropped, which would leave a gap in the text.
    if (full_ || used_ + n >= sizeof to_.text) {
      full_ = true;
      return;
    }
    std::memcpy(to_.text + used_, bytes, n);
    used_ += n;
    to_.text[used_] = 0;
  }

 private:
  TagText &to_;
  size_t used_ = 0;
  bool full_ = false;
};

void latin1(const unsigned char *p, size_t n, Utf8 &out) {
  for (size_t i = 0; i < n && p[i]; ++i) out.put(p[i]);
}

// UTF-16 up to a zero unit; big-endian unless a byte-order mark says otherwise.
void utf16(const unsigned char *p, size_t n, bool big, Utf8 &out) {
  size_t i = 0;
  if (n >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
    big = p[0] == 0xfe;
    i = 2;
  }
  auto unit = [&](size_t at) -> uint32_t {
    return big ? uint32_t{p[at]} << 8 | p[at + 1] : uint32_t{p[at + 1]} << 8 | p[at];
  };
  // An odd byte at the end is ignored, since a unit needs two.
  for (; i + 1 < n; i += 2) {
    uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < n) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        // Each half of a surrogate pair carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The second unit is skipped here, the first by the loop.
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    out.put(c);
  }
}

// Blanks at the end are no text.
void trim(TagText &field) {
  for (size_t n = std::strlen(field.text); n > 0 && field.text[n - 1] == ' '; --n)
    field.text[n - 1] = 0;
}

// A text frame's first string: an encoding byte, then the text.
void read_text(const unsigned char *p, size_t n, TagText &field) {
  // Constructing this empties the field, so a later frame for the same field replaces the earlier
  // text, even when it has no bytes.
  Utf8 out(field);
  if (n == 0) return;
  switch (p[0]) {
    case 0: latin1(p + 1, n - 1, out); break;
    case 1: utf16(p + 1, n - 1, false, out); break;
    case 2: utf16(p + 1, n - 1, true, out); break;
    default: {  // UTF-8, copied as it is, cut before a character that does not fit
      size_t length = 0;
      while (1 + length < n && p[1 + length]) ++length;
      if (length >= sizeof field.text) {
        // p[1 + length] is the first byte left out. While it is a continuation byte the cut lies
        // inside a character, so it moves back to that character's lead byte.
        length = sizeof field.text - 1;
        while (length > 0 && (p[1 + length] & 0xc0) == 0x80) --length;
      }
      std::memcpy(field.text, p + 1, length);
      field.text[length] = 0;
    }
  }
  trim(field);
}

// Undoes the unsynchronisation in place (every 0xFF 0x00 stands for 0xFF); the new length.
size_t resync(unsigned char *p, size_t n) {
  size_t to = 0;
  for (size_t i = 0; i < n; ++i) {
    // `to` never passes `i`, so no byte is overwritten before it is read. FF 00 E0 becomes FF E0.
    p[to++] = p[i];
    if (p[i] == 0xff && i + 1 < n && p[i + 1] == 0) ++i;
  }
  return to;
}

// Big-endian number. Seven bits a byte reads the sizes ID3v2 stores with the top bit clear: 00 00
// 02 01 is 2 * 128 + 1 = 257.
uint32_t be(const unsigned char *p, unsigned bytes, unsigned bits_per_byte) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << bits_per_byte | p[i];
  return value;
}

TagText *field_of(Tags &tags, const char *id) {
  static const struct {
    const char *id;
    TagText Tags::*field;
  } fields[] = {{"TIT2", &Tags::title}, {"TT2", &Tags::title},  {"TPE1", &Tags::artist},
                {"TP1", &Tags::artist}, {"TALB", &Tags::album}, {"TAL", &Tags::album},
                {"TYER", &Tags::year},  {"TYE", &Tags::year},   {"TDRC", &Tags::year},
                {"TRCK", &Tags::track}, {"TRK", &Tags::track}};
  for (const auto &f : fields)
    if (std::strcmp(id, f.id) == 0) return &(tags.*f.field);
  return nullptr;
}

// The frames of a tag body (a copy, so unsynchronised frames are undone in place).
void read_frames(unsigned char *body, size_t size, unsigned version, unsigned flags, Tags &tags) {
  size_t at = 0;
  // Skips the extended header. Its size leaves out its own four bytes in version 3 but counts the
  // whole header in version 4. A size past the body just keeps the loop from running.
  if ((flags & 0x40) && version >= 3 && size >= 4)
    at = version == 3 ? 4 + be(body, 4, 8) : be(body, 4, 7);
  const unsigned id_length = version == 2 ? 3 : 4, head = version == 2 ? 6 : 10;
  while (at + head <= size) {
    unsigned char *frame = body + at;
    if (frame[0] == 0) break;  // padding
    char id[5] = {};
    std::memcpy(id, frame, id_length);
    const size_t frame_size = version == 2   ? be(frame + 3, 3, 8)
                              : version == 3 ? be(frame + 4, 4, 8)
                                             : be(frame + 4, 4, 7);
    // The loop condition guarantees at + head <= size, so the subtraction cannot wrap. A frame
    // running past the body ends the walk, and the fields read before it are kept.
    if (frame_size > size - at - head) break;
    const unsigned frame_flags = version == 2 ? 0 : frame[8] << 8 | frame[9];
    // Compressed or encrypted frames are not read.
    const bool unreadable = version == 3 ? (frame_flags & 0xc0) : (frame_flags & 0x0c);
    TagText *field = field_of(tags, id);
    if (field && !unreadable) {
      unsigned char *p = frame + head;
      size_t n = frame_size;
      if (version == 3 && (frame_flags & 0x20) && n > 0) ++p, --n;         // group byte
      if (version == 4 && (frame_flags & 0x40) && n > 0) ++p, --n;         // group byte
      if (version == 4 && (frame_flags & 0x01) && n >= 4) p += 4, n -= 4;  // data length
      // Version 4 sizes count the bytes as stored, so this is undone frame by frame, after the
      // extra bytes are skipped. The shorter result stays inside the frame, and the step to the
      // next one still uses frame_size.
      if (version == 4 && ((frame_flags & 0x02) || (flags & 0x80))) n = resync(p, n);
      read_text(p, n, *field);
    }
    at += head + frame_size;
  }
}

}  // namespace

void read_id3v2(const unsigned char *data, size_t length, Tags &tags) {
  if (length < 10) return;
  const unsigned version = data[3], flags = data[5];
  if (version < 2 || version > 4) return;
  const size_t size = be(data + 6, 4, 7);
  // A tag cut short by the buffer is read as far as its whole frames go.
  size_t body_length = size < length - 10 ? size : length - 10;
  auto *body = static_cast<unsigned char *>(std::malloc(body_length ? body_length : 1));
  if (!body) return;
  std::memcpy(body, data + 10, body_length);
  // Before version 4 the frame sizes count bytes with the unsynchronisation already undone, so the
  // whole body is restored before any frame header is read.
  if ((flags & 0x80) && version < 4) body_length = resync(body, body_length);
  read_frames(body, body_length, version, flags, tags);
  std::free(body);
}

// `data` must hold the tag from its first byte through at least index 126, as the fields are read
// at fixed offsets without a length check. A field of blanks alone is trimmed to empty.
void read_id3v1(const unsigned char *data, Tags &tags) {
  auto fill = [](TagText &field, const unsigned char *p, size_t n) {
    if (!field.empty()) return;
    Utf8 out(field);
    latin1(p, n, out);
    trim(field);
  };
  fill(tags.title, data + 3, 30);
  fill(tags.artist, data + 33, 30);
  fill(tags.album, data + 63, 30);
  fill(tags.year, data + 93, 4);
  // ID3v1.1: a zero byte, then the track number, ends the comment.
  if (tags.track.empty() && data[125] == 0 && data[126] != 0)
    std::snprintf(tags.track.text, sizeof tags.track.text, "%u", data[126]);
}

}  // namespace tool
