#include "scan.h"

#include <cstring>

namespace aulo {

namespace {

bool starts_with(const unsigned char *data, size_t length, const char *magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return length >= at + n && std::memcmp(data + at, magic, n) == 0;
}

uint32_t le32(const unsigned char *p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bytes that decide what follows a frame, short of the end: an ID3v1 tag and what follows it (a
// sync, or a tag's head up to an APEv2 footer's 32 bytes).
constexpr size_t decide_bytes = 128 + 32;

bool is_sync(const unsigned char *p, size_t length) {
  return length >= 2 && p[0] == 0xff && (p[1] & 0xe0) == 0xe0;
}

// Same layer, version and sample rate: the frames of one stream. The mode may change.
bool consistent(const aulo_header &a, const aulo_header &b) {
  constexpr int version = AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5;
  return a.layer == b.layer && (a.flags & version) == (b.flags & version) &&
         a.samplerate == b.samplerate;
}

// ---- APEv2 ----------------------------------------------------------------------------------

constexpr uint32_t ape_has_header = 0x80000000u, ape_is_header = 0x20000000u;

// The items of an APE tag fill `n` bytes exactly, `count` of them: 4 bytes of value length, 4 of
// flags, a key of printable ASCII ended by a zero byte, the value.
bool ape_items_fill(const unsigned char *p, uint64_t n, uint32_t count) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (n - at < 10) return false;
    const uint64_t value = le32(p + at);
    uint64_t key = at + 8;
    while (key < n && p[key] >= 0x20 && p[key] < 0x7f) ++key;
    if (key == n || p[key] != 0 || key == at + 8) return false;
    if (value > n - key - 1) return false;
    at = key + 1 + value;
  }
  return at == n;
}

// An APEv2 header whose tag reaches beyond the bytes at hand short of the end: only its footer
// decides, so the scanner asks for more (what a window holds must not decide the item).
bool ape_undecided(const unsigned char *data, size_t length, bool at_end) {
  return !at_end && starts_with(data, length, "APETAGEX") && length >= 32 &&
         (le32(data + 20) & ape_is_header) && le32(data + 12) >= 32 &&
         uint64_t{le32(data + 12)} + 32 > length;
}

// An APEv2 header at data: the whole tag's length when its footer is at hand and agrees; 0
// otherwise. A footer met first stands for the items before it (see junk()), so alone it is 32
// bytes.
uint64_t ape_length(const unsigned char *data, size_t length) {
  if (!starts_with(data, length, "APETAGEX") || length < 32) return 0;
  const uint64_t size = le32(data + 12);
  if (!(le32(data + 20) & ape_is_header)) return 32;
  if (size < 32) return 0;
  const uint64_t full = size + 32;
  if (full > length) return 0;
  const unsigned char *footer = data + full - 32;
  return starts_with(footer, 32, "APETAGEX") && le32(footer + 12) == size ? full : 0;
}

// An APEv2 tag whose footer ends data[0..n): its length, when the header (if it has one) or its
// items agree with the footer's size.
uint64_t ape_before(const unsigned char *data, size_t n) {
  if (n < 32 || std::memcmp(data + n - 32, "APETAGEX", 8) != 0) return 0;
  const unsigned char *footer = data + n - 32;
  const uint64_t size = le32(footer + 12), count = le32(footer + 16), flags = le32(footer + 20);
  if (size < 32 || (flags & ape_is_header)) return 0;
  const uint64_t full = size + (flags & ape_has_header ? 32 : 0);
  if (full > n) return 0;
  const unsigned char *start = data + n - full;
  if (flags & ape_has_header)
    return std::memcmp(start, "APETAGEX", 8) == 0 && le32(start + 12) == size ? full : 0;
  return ape_items_fill(start, size - 32, static_cast<uint32_t>(count)) ? full : 0;
}

// ---- Lyrics3, ID3v1 ---------------------------------------------------------------------------

// Lyrics3 (version 1 or 2) ending data[0..n): its length, or 0.
uint64_t lyrics3_before(const unsigned char *data, size_t n) {
  const unsigned char *end = data + n;
  if (n >= 15 + 11 && std::memcmp(end - 9, "LYRICS200", 9) == 0) {
    uint64_t size = 0;
    for (const unsigned char *p = end - 15; p < end - 9; ++p) {
      if (*p < '0' || *p > '9') return 0;
      size = size * 10 + (*p - '0');
    }
    const uint64_t full = size + 15;
    return full <= n && std::memcmp(end - full, "LYRICSBEGIN", 11) == 0 ? full : 0;
  }
  if (n >= 20 && std::memcmp(end - 9, "LYRICSEND", 9) == 0) {
    const size_t reach = n < 5100 + 20 ? n : 5100 + 20;
    for (size_t full = 20; full <= reach; ++full)
      if (std::memcmp(end - full, "LYRICSBEGIN", 11) == 0) return full;
  }
  return 0;
}

// An ID3v2 tag with a footer ("3DI", as ID3v2.4 appends one) ending data[0..n): its length,
// when its header agrees, or 0.
uint64_t id3v2_before(const unsigned char *data, size_t n) {
  if (n < 20 || std::memcmp(data + n - 10, "3DI", 3) != 0) return 0;
  const unsigned char *footer = data + n - 10;
  uint64_t size = 0;
  for (unsigned i = 6; i < 10; ++i) {
    if (footer[i] & 0x80) return 0;
    size = size << 7 | footer[i];
  }
  const uint64_t full = size + 20;
  if (full > n) return 0;
  const unsigned char *start = data + n - full;
  return std::memcmp(start + 3, footer + 3, 7) == 0 && id3v2_length(start, full) == full ? full
                                                                                           : 0;
}

// The one tag that ends data[0..n): its length and name, or 0.
uint64_t trailing_tag(const unsigned char *data, size_t n, const char **name) {
  uint64_t found = 0;
  *name = nullptr;
  if ((found = id3v2_before(data, n)) != 0) {
    *name = "ID3v2";
  } else if (n >= 128 && std::memcmp(data + n - 128, "TAG", 3) == 0) {
    found = 128;
    *name = "ID3v1";
  } else if ((found = ape_before(data, n)) != 0) {
    *name = "APEv2";
  } else if ((found = lyrics3_before(data, n)) != 0) {
    *name = "Lyrics3";
  }
  return found;
}

// ---- Tags that may end an input whose end is not known yet ----------------------------------

constexpr uint64_t undecided = UINT64_MAX;

// The n bytes at data begin as magic does (n may be fewer than magic's).
bool begins_as(const unsigned char *data, size_t n, const char *magic) {
  const size_t m = std::strlen(magic);
  return std::memcmp(data, magic, n < m ? n : m) == 0;
}

// A tag at data (n > 0 bytes at hand) that trailing_tags() could take as the first of the run
// ending the input: its length, 0 when none can begin there, `undecided` when these bytes do
// not tell. Each head begins with its own letter, so only one kind can stand there.
uint64_t end_tag_at(const unsigned char *data, size_t n) {
  if (begins_as(data, n, "TAG")) return n < 3 ? undecided : 128;
  if (begins_as(data, n, "ID3")) {
    if (n < 10) return undecided;
    const uint64_t full = id3v2_length(data, n);
    if (full == 0 || !(data[5] & 0x10)) return 0;  // only a footer shows it from the end
    return full > n || id3v2_before(data, static_cast<size_t>(full)) == full ? full : 0;
  }
  if (begins_as(data, n, "APETAGEX")) {
    if (n < 32) return undecided;
    const uint64_t size = le32(data + 12);
    if (!(le32(data + 20) & ape_is_header) || size < 32) return 0;
    const uint64_t full = size + 32;
    return full > n || ape_before(data, static_cast<size_t>(full)) == full ? full : 0;
  }
  // Lyrics3 gives its length only at its end.
  if (begins_as(data, n, "LYRICSBEGIN")) return undecided;
  return 0;
}

// The run of tags from data on may reach the end of the input: each tag is followed by another,
// up to or beyond the n bytes at hand.
bool run_may_end(const unsigned char *data, size_t n) {
  for (uint64_t at = 0;;) {
    const uint64_t tag = end_tag_at(data + at, static_cast<size_t>(n - at));
    if (tag == 0) return false;
    if (tag == undecided || tag >= n - at) return true;
    at += tag;
  }
}

// A tag's head at data that the bytes at hand, short of the end, are too few to decide on: as
// many as decide an item at the start of a window, so that junk ends where it would however
// the window was cut.
bool tag_undecided(const unsigned char *data, size_t length, bool at_end) {
  if (at_end || length >= decide_bytes) return false;
  return begins_as(data, length, "TAG") || begins_as(data, length, "ID3") ||
         begins_as(data, length, "APETAGEX");
}

// Only a frame's sync or a tag's first letter (ID3, APETAGEX, TAG) can begin an item.
bool may_begin(unsigned char c) { return c == 0xff || c == 'I' || c == 'A' || c == 'T'; }

// A tag that may lie between frames, at data; its length and name, or 0.
uint64_t tag_at(const unsigned char *data, size_t length, bool at_end, const char **name) {
  if (uint64_t n = id3v2_length(data, length)) {
    *name = "ID3v2";
    return n;
  }
  if (uint64_t n = ape_length(data, length)) {
    *name = "APEv2";
    return n;
  }
  // An ID3v1 tag within the stream (files joined): what follows it must be a frame or a tag.
  if (starts_with(data, length, "TAG") && length >= 128) {
    const unsigned char *after = data + 128;
    const size_t rest = length - 128;
    if ((at_end && rest == 0) || is_sync(after, rest) || id3v2_length(after, rest) ||
        ape_length(after, rest) || starts_with(after, rest, "TAG")) {
      *name = "ID3v1";
      return 128;
    }
  }
  return 0;
}

}  // namespace

unsigned frame_samples(const aulo_header &header) {
  return static_cast<unsigned>(
      aulo_timer_count(header.duration, static_cast<aulo_units>(header.samplerate)));
}

uint64_t id3v2_length(const unsigned char *data, size_t length) {
  if (length < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xff || data[4] == 0xff)
    return 0;
  uint64_t size = 0;
  for (unsigned i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;  // sizes are 7 bits a byte
    size = size << 7 | data[i];
  }
  const bool footer = data[5] & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

size_t end_tags_may_begin(const unsigned char *data, size_t length, size_t from) {
  for (size_t at = from; at < length; ++at) {
    const unsigned char c = data[at];
    if ((c == 'T' || c == 'I' || c == 'A' || c == 'L') && run_may_end(data + at, length - at))
      return at;
  }
  return length;
}

uint64_t trailing_tags(const unsigned char *data, size_t length, const char **name,
                       void (*each)(const EndTag &tag, void *context), void *context) {
  uint64_t total = 0;
  *name = nullptr;
  for (;;) {
    const char *what;
    const auto n = static_cast<size_t>(length - total);
    const uint64_t found = trailing_tag(data, n, &what);
    if (!found) return total;
    if (each) each({what, data + n - found, static_cast<size_t>(found)}, context);
    total += found;
    *name = what;
  }
}

int container_error(const unsigned char *data, size_t length) {
  static const struct {
    const char *magic;
    size_t at;
    const char *second;
    size_t second_at;
    int error;
  } kinds[] = {
      {"RIFF", 0, "WAVE", 8, AULO_ERROR_FORMAT_RIFF_WAVE},
      {"RIFF", 0, "AVI ", 8, AULO_ERROR_FORMAT_RIFF_AVI},
      {"RIFF", 0, nullptr, 0, AULO_ERROR_FORMAT_RIFF},
      {"RIFX", 0, nullptr, 0, AULO_ERROR_FORMAT_RIFF},
      {"RF64", 0, nullptr, 0, AULO_ERROR_FORMAT_RF64},
      {"FORM", 0, "AIFF", 8, AULO_ERROR_FORMAT_AIFF},
      {"FORM", 0, "AIFC", 8, AULO_ERROR_FORMAT_AIFF},
      {"OggS", 0, nullptr, 0, AULO_ERROR_FORMAT_OGG},
      {"fLaC", 0, nullptr, 0, AULO_ERROR_FORMAT_FLAC},
      {"ftyp", 4, nullptr, 0, AULO_ERROR_FORMAT_MP4},
      {"\x30\x26\xb2\x75\x8e\x66\xcf\x11", 0, nullptr, 0, AULO_ERROR_FORMAT_ASF},
      {"\x1a\x45\xdf\xa3", 0, nullptr, 0, AULO_ERROR_FORMAT_MATROSKA},
      {"#!AMR", 0, nullptr, 0, AULO_ERROR_FORMAT_AMR},
      {"MThd", 0, nullptr, 0, AULO_ERROR_FORMAT_MIDI},
      {".snd", 0, nullptr, 0, AULO_ERROR_FORMAT_SUN_AU},
      {"wvpk", 0, nullptr, 0, AULO_ERROR_FORMAT_WAVPACK},
      {"MAC ", 0, nullptr, 0, AULO_ERROR_FORMAT_MONKEYS_AUDIO},
  };
  for (const auto &k : kinds)
    if (starts_with(data, length, k.magic, k.at) &&
        (!k.second || starts_with(data, length, k.second, k.second_at)))
      return k.error;
  // AAC in ADTS frames: a 12-bit sync with the layer bits 00.
  if (length >= 2 && data[0] == 0xff && (data[1] & 0xf6) == 0xf0) return AULO_ERROR_FORMAT_AAC_ADTS;
  return 0;
}

// ---- Scanner ------------------------------------------------------------------------------

Scanner::Check Scanner::probe(const unsigned char *data, size_t length, bool at_end,
                              aulo_header &header, size_t &frame_length) const {
  if (!is_sync(data, length)) return length < 2 && !at_end ? Check::more : Check::not_frame;
  aulo_stream stream;
  aulo_stream_init(&stream);
  aulo_stream_buffer(&stream, data, length + (at_end ? AULO_BUFFER_GUARD : 0));
  // At the end a free-format header whose next one never comes is no frame; a frame of a
  // standard rate cut short there is the truncated last one.
  // (At the end the guard bytes follow, so the third byte is there to read.)
  if (at_end && (data[2] >> 4) == 0) aulo_stream_end(&stream);
  // The learned rate serves only frames of its own layer and sample rate.
  stream.free_rate = free_rate_;
  stream.free_layer = free_rate_ ? static_cast<int>(format_.layer) : 0;
  stream.free_samplerate = free_rate_ ? format_.samplerate : 0;
  aulo_header_init(&header);
  const int result = aulo_header_decode(&header, &stream);
  aulo_stream_finish(&stream);
  if (result == -1) return stream.error == AULO_ERROR_BUFFER_SHORT ? Check::more : Check::not_frame;
  frame_length = static_cast<size_t>(stream.next_frame - stream.this_frame);
  return Check::frame;
}

Scanner::Check Scanner::accept(const unsigned char *data, size_t length, bool at_end,
                               aulo_header &header, size_t &frame_length) const {
  const Check check = probe(data, length, at_end, header, frame_length);
  if (check != Check::frame) return check;
  if (locked_ && consistent(header, format_)) {
    // Short of the end, the bytes after the frame must be at hand to tell an ID3v1 tag that
    // ends the input (and bounds the audio) from more audio.
    return at_end || length - frame_length >= decide_bytes ? Check::frame : Check::more;
  }

  size_t at = frame_length;
  const unsigned needed = at_start_ ? 1 : confirmations;
  for (unsigned i = 0; i < needed; ++i) {
    const char *name;
    // What follows is decided on as many bytes in any window (a tag's header, ID3v1's 128 and
    // the sync after it); an APEv2 header confirms whatever its footer says.
    if (!at_end && length - at < decide_bytes) return Check::more;
    // Fewer bytes than a header at the end cannot deny the frame (a cut next frame).
    if ((at_end && length - at < 4) || tag_at(data + at, length - at, at_end, &name) ||
        starts_with(data + at, length - at, "APETAGEX"))
      return Check::frame;
    aulo_header next;
    size_t next_length;
    switch (probe(data + at, length - at, at_end, next, next_length)) {
      case Check::more: return at_end ? Check::frame : Check::more;  // a cut last frame
      case Check::not_frame: return Check::not_frame;
      case Check::frame: break;
    }
    if (!consistent(next, header)) return Check::not_frame;
    at += next_length;
  }
  return Check::frame;
}

void Scanner::resume_after(const aulo_header &header) {
  looked_for_container_ = true;
  in_riff_ = false;
  at_start_ = false;
  locked_ = true;
  format_ = header;
  free_rate_ = header.flags & AULO_FLAG_FREE_FORMAT ? header.bitrate : 0;
}

// A RIFF/WAVE file holding MPEG audio is walked chunk by chunk, each skipped as a tag, up to its
// data chunk; sizes are 64-bit sums, so no chunk size can wrap the walk around.
Item Scanner::riff_chunk(const unsigned char *data, size_t length, bool at_end) {
  if (length < 8) {
    if (!at_end) return {Found::more, 0, {}, nullptr, 0};
    in_riff_ = false;
    return {Found::container, 0, {}, nullptr, AULO_ERROR_FORMAT_RIFF_WAVE};
  }
  const uint64_t size = le32(data + 4);
  if (starts_with(data, length, "data")) {
    in_riff_ = false;
    if (!riff_mpeg_) return {Found::container, 0, {}, nullptr, AULO_ERROR_FORMAT_RIFF_WAVE};
    return {Found::tag, 8, {}, "RIFF/WAVE header", 0};
  }
  if (starts_with(data, length, "fmt ")) {
    if (length < 10) return {Found::more, 0, {}, nullptr, 0};
    const unsigned tag = data[8] | data[9] << 8;
    riff_mpeg_ = tag == 0x50 || tag == 0x55;  // MPEG Layer I/II, MPEG Layer III
    if (!riff_mpeg_) {
      in_riff_ = false;
      return {Found::container, 0, {}, nullptr, AULO_ERROR_FORMAT_RIFF_WAVE};
    }
  }
  return {Found::tag, 8 + size + (size & 1), {}, "RIFF/WAVE header", 0};
}

Item Scanner::next(const unsigned char *data, size_t length, bool at_end) {
  if (length == 0) return {at_end ? Found::end : Found::more, 0, {}, nullptr, 0};
  if (in_riff_) return riff_chunk(data, length, at_end);
  if (!at_end && length < decide_bytes) return {Found::more, 0, {}, nullptr, 0};
  if (!looked_for_container_ && !id3v2_length(data, length)) {
    if (length < 64 && !at_end) return {Found::more, 0, {}, nullptr, 0};
    looked_for_container_ = true;
    if (starts_with(data, length, "RIFF") && starts_with(data, length, "WAVE", 8)) {
      in_riff_ = true;
      return {Found::tag, 12, {}, "RIFF/WAVE header", 0};
    }
    if (const int error = container_error(data, length))
      return {Found::container, 0, {}, nullptr, error};
  }

  // At the end of the input, the tags there bound the audio.
  size_t audio = length;
  if (at_end) {
    const char *name;
    audio -= static_cast<size_t>(trailing_tags(data, length, &name));
    if (audio == 0) return {Found::tag, length, {}, name, 0};
  }
  if (ape_undecided(data, audio, at_end)) return {Found::more, 0, {}, nullptr, 0};
  Item item;
  if ((item.length = tag_at(data, audio, at_end, &item.name))) {
    item.kind = Found::tag;
    return item;
  }
  size_t frame_length = 0;
  switch (accept(data, audio, at_end, item.header, frame_length)) {
    case Check::frame:
      locked_ = true;
      at_start_ = false;
      format_ = item.header;
      free_rate_ = item.header.flags & AULO_FLAG_FREE_FORMAT ? item.header.bitrate : 0;
      item.kind = Found::frame;
      item.length = frame_length;
      return item;
    case Check::more:
      if (!at_end) return {Found::more, 0, {}, nullptr, 0};
      // A cut last frame, when it follows the stream; a header alone at the end is junk.
      if (locked_) return {Found::truncated, audio, item.header, nullptr, 0};
      break;
    case Check::not_frame: break;
  }
  // Junk, unless the bytes at hand do not decide: then the next call starts as this one did.
  const bool locked = locked_, at_start = at_start_;
  locked_ = at_start_ = false;
  const Item item_junk = junk(data, audio, at_end);
  if (item_junk.kind == Found::more) locked_ = locked, at_start_ = at_start;
  return item_junk;
}

// Junk, up to the next tag or confirmed frame.
Item Scanner::junk(const unsigned char *data, size_t audio, bool at_end) const {
  for (size_t at = 1; at < audio; ++at) {
    if (!may_begin(data[at])) continue;
    const char *name;
    const size_t rest = audio - at;
    if (ape_undecided(data + at, rest, at_end) || tag_undecided(data + at, rest, at_end))
      return {Found::more, at, {}, nullptr, 0};
    if (tag_at(data + at, rest, at_end, &name)) {
      // The items of an APEv2 tag without a header come before its footer.
      if (ape_length(data + at, rest) == 32 && le32(data + at + 12) == at + 32 &&
          ape_items_fill(data, at, le32(data + at + 16)))
        return {Found::tag, at + 32, {}, name, 0};
      return {Found::junk, at, {}, nullptr, 0};
    }
    if (data[at] != 0xff) continue;
    aulo_header header;
    size_t frame_length;
    const Check check = accept(data + at, rest, at_end, header, frame_length);
    if (check == Check::frame) return {Found::junk, at, {}, nullptr, 0};
    if (check == Check::more && !at_end) return {Found::more, at, {}, nullptr, 0};
  }
  if (at_end) return {Found::junk, audio, {}, nullptr, 0};
  // Short of the end, what follows decides (a tag may end here, or begin in the last bytes);
  // a caller that can give no more takes all but the last bytes as junk.
  constexpr size_t keep = 10;
  return {Found::more, audio > keep ? audio - keep : 0, {}, nullptr, 0};
}

}  // namespace aulo
