#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tool {

namespace {

bool starts_with(const unsigned char *data, size_t length, const char *magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return length >= at + n && std::memcmp(data + at, magic, n) == 0;
}

uint32_t le32(const unsigned char *p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool is_sync(const unsigned char *p, size_t length) {
  return length >= 2 && p[0] == 0xff && (p[1] & 0xe0) == 0xe0;
}

// Same layer, version and sample rate: the frames of one stream. The mode may change.
bool consistent(const aulo_header &a, const aulo_header &b) {
  constexpr int version = AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5;
  return a.layer == b.layer && (a.flags & version) == (b.flags & version) &&
         a.samplerate == b.samplerate;
}

// An APEv2 header or footer: the tag's length from there (a footer met first stands alone).
size_t ape_length(const unsigned char *data, size_t length) {
  if (!starts_with(data, length, "APETAGEX") || length < 32) return 0;
  const uint32_t size = le32(data + 12), flags = le32(data + 20);
  const bool is_header = flags & 0x20000000;
  return is_header ? size_t{size} + 32 : 32;
}

// Lyrics3 (version 1 or 2) ending at `end`: its length, or 0.
size_t lyrics3_before(const unsigned char *data, size_t n) {
  const unsigned char *end = data + n;
  if (n >= 15 + 11 && std::memcmp(end - 9, "LYRICS200", 9) == 0) {
    size_t size = 0;
    for (const unsigned char *p = end - 15; p < end - 9; ++p) {
      if (*p < '0' || *p > '9') return 0;
      size = size * 10 + (*p - '0');
    }
    const size_t full = size + 15;
    return full <= n && std::memcmp(end - full, "LYRICSBEGIN", 11) == 0 ? full : 0;
  }
  if (n >= 20 && std::memcmp(end - 9, "LYRICSEND", 9) == 0) {
    const size_t reach = n < 5100 + 20 ? n : 5100 + 20;
    for (size_t full = 20; full <= reach; ++full)
      if (std::memcmp(end - full, "LYRICSBEGIN", 11) == 0) return full;
  }
  return 0;
}

// A RIFF/WAVE file whose data is MPEG audio: the offset of that data, else 0.
size_t wave_mpeg_data(const unsigned char *data, size_t length) {
  if (!starts_with(data, length, "RIFF") || !starts_with(data, length, "WAVE", 8)) return 0;
  bool mpeg = false;
  for (size_t at = 12; at + 8 <= length;) {
    const uint32_t size = le32(data + at + 4);
    if (starts_with(data, length, "fmt ", at) && at + 10 <= length) {
      const unsigned tag = data[at + 8] | data[at + 9] << 8;
      mpeg = tag == 0x50 || tag == 0x55;  // MPEG Layer I/II, MPEG Layer III
    }
    if (starts_with(data, length, "data", at)) return mpeg ? at + 8 : 0;
    at += 8 + size_t{size} + (size & 1);
  }
  return 0;
}

}  // namespace

unsigned frame_samples(const aulo_header &header) {
  return static_cast<unsigned>(
      aulo_timer_count(header.duration, static_cast<aulo_units>(header.samplerate)));
}

size_t id3v2_length(const unsigned char *data, size_t length) {
  if (length < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xff || data[4] == 0xff)
    return 0;
  size_t size = 0;
  for (unsigned i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;  // sizes are 7 bits a byte
    size = size << 7 | data[i];
  }
  const bool footer = data[5] & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

size_t trailing_tags(const unsigned char *data, size_t length, const char **name) {
  size_t total = 0;
  *name = nullptr;
  for (;;) {
    const size_t n = length - total;
    const unsigned char *end = data + n;
    size_t found = 0;
    const char *what = nullptr;
    if (n >= 128 && std::memcmp(end - 128, "TAG", 3) == 0) {
      found = 128;
      what = "ID3v1";
    } else if (n >= 32 && std::memcmp(end - 32, "APETAGEX", 8) == 0) {
      const uint32_t size = le32(end - 20), flags = le32(end - 12);
      const size_t full = size_t{size} + (flags & 0x80000000u ? 32 : 0);
      if (size >= 32 && full <= n) {
        found = full;
        what = "APEv2";
      }
    } else if ((found = lyrics3_before(data, n)) != 0) {
      what = "Lyrics3";
    }
    if (!found) return total;
    total += found;
    *name = what;
  }
}

const char *container_name(const unsigned char *data, size_t length) {
  static const struct {
    const char *magic;
    size_t at;
    const char *second;
    size_t second_at;
    const char *name;
  } kinds[] = {
      {"RIFF", 0, "WAVE", 8, "RIFF/WAVE"},
      {"RIFF", 0, "AVI ", 8, "RIFF/AVI"},
      {"RIFF", 0, nullptr, 0, "RIFF"},
      {"RIFX", 0, nullptr, 0, "RIFF"},
      {"RF64", 0, nullptr, 0, "RF64/WAVE"},
      {"FORM", 0, "AIFF", 8, "AIFF"},
      {"FORM", 0, "AIFC", 8, "AIFF"},
      {"OggS", 0, nullptr, 0, "Ogg"},
      {"fLaC", 0, nullptr, 0, "FLAC"},
      {"ftyp", 4, nullptr, 0, "MP4"},
      {"\x30\x26\xb2\x75\x8e\x66\xcf\x11", 0, nullptr, 0, "ASF (WMA)"},
      {"\x1a\x45\xdf\xa3", 0, nullptr, 0, "Matroska/WebM"},
      {"#!AMR", 0, nullptr, 0, "AMR"},
      {"MThd", 0, nullptr, 0, "MIDI"},
      {".snd", 0, nullptr, 0, "Sun/NeXT audio"},
      {"wvpk", 0, nullptr, 0, "WavPack"},
      {"MAC ", 0, nullptr, 0, "Monkey's Audio"},
  };
  for (const auto &k : kinds)
    if (starts_with(data, length, k.magic, k.at) &&
        (!k.second || starts_with(data, length, k.second, k.second_at)))
      return k.name;
  // AAC in ADTS frames: a 12-bit sync with the layer bits 00.
  if (length >= 2 && data[0] == 0xff && (data[1] & 0xf6) == 0xf0) return "AAC (ADTS)";
  return nullptr;
}

// ---- Scanner ------------------------------------------------------------------------------

Scanner::Check Scanner::probe(const unsigned char *data, size_t length, bool at_end,
                              aulo_header &header, size_t &frame_length) {
  if (!is_sync(data, length)) return length < 2 && !at_end ? Check::more : Check::not_frame;
  aulo_stream stream;
  aulo_stream_init(&stream);
  stream.free_rate = free_rate_;
  aulo_stream_buffer(&stream, data, length + (at_end ? AULO_BUFFER_GUARD : 0));
  aulo_header_init(&header);
  const int result = aulo_header_decode(&header, &stream);
  aulo_stream_finish(&stream);
  if (result == -1) return stream.error == AULO_ERROR_BUFFER_SHORT ? Check::more : Check::not_frame;
  frame_length = static_cast<size_t>(stream.next_frame - stream.this_frame);
  return Check::frame;
}

Scanner::Check Scanner::accept(const unsigned char *data, size_t length, bool at_end,
                               aulo_header &header, size_t &frame_length) {
  const Check check = probe(data, length, at_end, header, frame_length);
  if (check != Check::frame) return check;
  if (locked_ && consistent(header, format_)) return Check::frame;

  size_t at = frame_length;
  const unsigned needed = at_start_ ? 1 : confirmations;
  for (unsigned i = 0; i < needed; ++i) {
    const char *name;
    if ((at_end && at == length) || tag_at(data + at, length - at, at_end, &name))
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

size_t Scanner::tag_at(const unsigned char *data, size_t length, bool at_end, const char **name) {
  if (size_t n = id3v2_length(data, length)) {
    *name = "ID3v2";
    return n;
  }
  if (size_t n = ape_length(data, length)) {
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

Item Scanner::next(const unsigned char *data, size_t length, bool at_end) {
  Item item;
  if (length == 0) {
    item.kind = at_end ? Found::end : Found::more;
    return item;
  }
  if (!looked_for_container_ && !id3v2_length(data, length)) {
    if (length < 64 && !at_end) {
      item.kind = Found::more;
      return item;
    }
    looked_for_container_ = true;
    if (size_t at = wave_mpeg_data(data, length)) {
      item = {Found::tag, at, {}, "RIFF/WAVE header"};
      return item;
    }
    if ((item.name = container_name(data, length))) {
      item.kind = Found::container;
      return item;
    }
  }

  // At the end of the input, the tags there bound the audio.
  size_t audio = length;
  if (at_end) {
    const char *name;
    audio -= trailing_tags(data, length, &name);
    if (audio == 0) return {Found::tag, length, {}, name};
  }
  if ((item.length = tag_at(data, audio, at_end, &item.name))) {
    item.kind = Found::tag;
    return item;
  }
  switch (accept(data, audio, at_end, item.header, item.length)) {
    case Check::frame:
      locked_ = true;
      at_start_ = false;
      format_ = item.header;
      if (item.header.flags & AULO_FLAG_FREE_FORMAT) free_rate_ = item.header.bitrate;
      item.kind = Found::frame;
      return item;
    case Check::more:
      if (!at_end) return {Found::more, 0, {}, nullptr};
      // A cut last frame, when it follows the stream; a header alone at the end is junk.
      if (locked_) return {Found::truncated, audio, item.header, nullptr};
      break;
    case Check::not_frame: break;
  }

  // Junk, up to the next tag or confirmed frame.
  locked_ = false;
  at_start_ = false;
  item.kind = Found::junk;
  for (size_t at = 1; at < audio; ++at) {
    const char *name;
    if (tag_at(data + at, audio - at, at_end, &name)) {
      // The items of an APEv2 tag without a header come before its footer.
      if (ape_length(data + at, audio - at) == 32 && le32(data + at + 12) == at + 32)
        return {Found::tag, at + 32, {}, name};
      item.length = at;
      return item;
    }
    if (data[at] != 0xff) continue;
    aulo_header header;
    size_t frame_length;
    const Check check = accept(data + at, audio - at, at_end, header, frame_length);
    if (check == Check::frame) {
      item.length = at;
      return item;
    }
    if (check == Check::more && !at_end) return {Found::more, at, {}, nullptr};
  }
  if (at_end) {
    item.length = audio;
    return item;
  }
  // Short of the end, what follows decides (a tag may end here, or begin in the last bytes);
  // a caller that can give no more takes all but the last bytes as junk.
  constexpr size_t keep = 10;
  return {Found::more, audio > keep ? audio - keep : 0, {}, nullptr};
}

// ---- Reader -------------------------------------------------------------------------------

bool Reader::open(const char *name, Reporter &report) {
  report_ = &report;
  start_ = read_total_ = size_ = 0;
  pos_ = end_ = 0;
  at_end_ = failed_ = false;
  if (std::strcmp(name, "-") == 0) {
    name_ = "standard input";
    fd_ = STDIN_FILENO;
  } else {
    name_ = name;
    fd_ = ::open(name, O_RDONLY);
    if (fd_ < 0) {
      report.error("cannot open '%s': %s", name, std::strerror(errno));
      return false;
    }
  }
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void Reader::close() {
  if (fd_ > STDIN_FILENO) ::close(fd_);
  fd_ = -1;
}

// A file is read until the buffer is full or the file ends, so that its end is known with its
// last bytes; a pipe gives its bytes as they come.
bool Reader::read_some(size_t &length) {
  while (length < chunk) {
    const ssize_t n = read(fd_, buffer_ + length, chunk - length);
    if (n < 0) {
      if (errno == EINTR && !interrupted()) continue;
      if (!interrupted()) report_->error("cannot read '%s': %s", name_, std::strerror(errno));
      failed_ = !interrupted();
      return false;
    }
    if (n == 0) {
      at_end_ = true;
      break;
    }
    length += static_cast<size_t>(n);
    read_total_ += static_cast<uint64_t>(n);
    if (size_ == 0) break;
  }
  return true;
}

void Reader::refill() {
  if (at_end_ || failed_) return;
  const size_t keep = end_ - pos_;
  std::memmove(buffer_, buffer_ + pos_, keep);
  start_ += pos_;
  pos_ = 0;
  end_ = keep;
  read_some(end_);
  if (at_end_) std::memset(buffer_ + end_, 0, AULO_BUFFER_GUARD);
}

void Reader::consume(uint64_t n) {
  if (n <= available()) {
    pos_ += static_cast<size_t>(n);
    return;
  }
  // Past the buffer: read on and drop what is read.
  uint64_t skip = n - available();
  start_ += end_;
  pos_ = end_ = 0;
  while (skip > 0 && !at_end_) {
    size_t length = 0;
    if (!read_some(length)) return;
    if (skip >= length) {
      start_ += length;
      skip -= length;
      continue;
    }
    pos_ = static_cast<size_t>(skip);
    end_ = length;
    skip = 0;
  }
  if (at_end_) std::memset(buffer_ + end_, 0, AULO_BUFFER_GUARD);
}

}  // namespace tool
