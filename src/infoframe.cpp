#include "infoframe.h"

#include <cstring>

#include "internal.h"

namespace aulo {

namespace {

uint32_t be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool all_zero(const unsigned char *p, const unsigned char *end) {
  for (; p < end; ++p)
    if (*p) return false;
  return true;
}

// The LAME tag: 9 bytes of encoder name (lame's, or another encoder's: mpg123 takes any that
// does not start with a zero byte), then at 21 bytes in 12 bits of delay and 12 of padding.
void read_lame(const unsigned char *lame, InfoFrame &info) {
  for (unsigned i = 0; i < 9 && lame[i]; ++i)
    info.encoder[i] = lame[i] >= 0x20 && lame[i] < 0x7f ? static_cast<char>(lame[i]) : '?';
  for (size_t n = std::strlen(info.encoder); n > 0 && info.encoder[n - 1] == ' '; --n)
    info.encoder[n - 1] = 0;
  info.delay = unsigned{lame[21]} << 4 | lame[22] >> 4;
  info.padding = (unsigned{lame[22]} & 0xf) << 8 | lame[23];
}

// The fields a Xing tag's flags announce, in their order: frames (1), bytes (2), table of
// contents (4), quality (8); a LAME tag may follow. Fields the frame cuts short are absent.
void read_xing(const unsigned char *tag, size_t length, InfoFrame &info) {
  const uint32_t flags = be32(tag + 4);
  size_t at = 8;
  if (flags & 1) {
    if (length < at + 4) return;
    info.frames = be32(tag + at);
    at += 4;
  }
  if (flags & 2) {
    if (length < at + 4) return;
    info.bytes = be32(tag + at);
    at += 4;
  }
  if (flags & 4) at += 100;
  if (flags & 8) at += 4;
  if (length >= at + 24 && tag[at] != 0) read_lame(tag + at, info);
}

// Fraunhofer's tag: version, delay and quality (2 bytes each), then bytes and frames.
void read_vbri(const unsigned char *tag, size_t length, InfoFrame &info) {
  std::memcpy(info.kind, "VBRI", 4);
  if (length < 18) return;
  info.bytes = be32(tag + 10);
  info.frames = be32(tag + 14);
}

}  // namespace

bool find_info_frame(const aulo_header &header, const unsigned char *frame,
                     const unsigned char *end, InfoFrame &info) {
  if (header.layer != AULO_LAYER_III) return false;
  const size_t length = static_cast<size_t>(end - frame);
  const size_t lame_place = 4 + III_sideinfo_length(header);
  const unsigned places = header.flags & AULO_FLAG_PROTECTION ? 2 : 1;
  for (unsigned i = 0; i < places; ++i) {
    const size_t at = lame_place + 2 * i;
    if (length < at + 8 || !all_zero(frame + 6, frame + at)) continue;
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0)
      continue;
    std::memcpy(info.kind, frame + at, 4);
    read_xing(frame + at, length - at, info);
    return true;
  }
  // Fraunhofer's tag sits 32 bytes after the header whatever the mode.
  constexpr size_t vbri_at = 4 + 32;
  if (length >= vbri_at + 4 && std::memcmp(frame + vbri_at, "VBRI", 4) == 0) {
    read_vbri(frame + vbri_at, length - vbri_at, info);
    return true;
  }
  return false;
}

Trim trim_of(const InfoFrame &info, unsigned samples_per_frame, bool half_rate) {
  Trim trim;
  if (info.frames == 0 || std::strcmp(info.kind, "VBRI") == 0) return trim;
  trim.active = true;
  trim.frames = info.frames;
  const uint64_t begin = uint64_t{info.delay} + decoder_delay;
  const uint64_t stop = uint64_t{info.frames} * samples_per_frame + decoder_delay;
  const uint64_t end = stop > info.padding ? stop - info.padding : 0;
  const unsigned shift = half_rate ? 1 : 0;
  trim.begin = begin >> shift;
  trim.end = end > begin ? end >> shift : trim.begin;
  return trim;
}

Span played_span(const Trim &trim, uint64_t index, uint64_t position, unsigned length) {
  if (!trim.active || index >= trim.frames) return {0, length};
  auto within = [&](uint64_t at) -> unsigned {
    return at <= position            ? 0
           : at - position >= length ? length
                                     : static_cast<unsigned>(at - position);
  };
  const Span span{within(trim.begin), within(trim.end)};
  return span.last > span.first ? span : Span{0, 0};
}

}  // namespace aulo
