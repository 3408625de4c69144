// Byte fixtures of the files people have around MPEG audio, built in code for the tool's
// tests: ID3v2 (with UTF-16 text), ID3v1, APEv2 and Lyrics3 tags, junk, and a RIFF/WAVE file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace aulo_test {

using Bytes = std::vector<uint8_t>;

// Byte by byte: gcc 12 warns falsely about the bounds of a range insert into a small vector.
inline void append(Bytes &to, const Bytes &from) {
  for (uint8_t b : from) to.push_back(b);
}

inline void append_le32(Bytes &b, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An ID3v2.3 tag with a UTF-16 title (byte-order mark ff fe, as lame and others write it:
// "ff fe 54 00" for a title starting with T looks like a Layer I header) and padding.
inline Bytes id3v2_tag(const std::u16string &title, size_t padding = 64) {
  Bytes text = {1, 0xff, 0xfe};
  for (char16_t c : title) {
    text.push_back(static_cast<uint8_t>(c));
    text.push_back(static_cast<uint8_t>(c >> 8));
  }
  text.insert(text.end(), {0, 0});
  Bytes body = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(text.size()), 0, 0};
  append(body, text);
  body.resize(body.size() + padding, 0);
  const size_t n = body.size();
  Bytes tag = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>(n >> 21 & 0x7f),
               static_cast<uint8_t>(n >> 14 & 0x7f), static_cast<uint8_t>(n >> 7 & 0x7f),
               static_cast<uint8_t>(n & 0x7f)};
  append(tag, body);
  return tag;
}

// 128 bytes: title, artist, album, year, comment with track (ID3v1.1), genre.
inline Bytes id3v1_tag(const char *title, const char *artist, const char *album,
                       const char *year, uint8_t track) {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title, std::strlen(title));
  std::memcpy(tag.data() + 33, artist, std::strlen(artist));
  std::memcpy(tag.data() + 63, album, std::strlen(album));
  std::memcpy(tag.data() + 93, year, 4);
  tag[126] = track;
  tag[127] = 12;
  return tag;
}

// An APEv2 tag with one item, with a header or with its footer only.
inline Bytes ape_tag(bool with_header) {
  Bytes items;
  append_le32(items, 5);
  append_le32(items, 0);
  for (char c : std::string("Title")) items.push_back(static_cast<uint8_t>(c));
  items.push_back(0);
  for (char c : std::string("Hello")) items.push_back(static_cast<uint8_t>(c));
  auto head = [&](uint32_t flags) {
    Bytes h = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    append_le32(h, 2000);
    append_le32(h, static_cast<uint32_t>(items.size() + 32));
    append_le32(h, 1);
    append_le32(h, flags);
    h.resize(32, 0);
    return h;
  };
  Bytes tag;
  if (with_header) append(tag, head(0xa0000000u));
  append(tag, items);
  append(tag, head(with_header ? 0x80000000u : 0));
  return tag;
}

// Lyrics3 version 2: LYRICSBEGIN, a field, the 6-digit size and LYRICS200.
inline Bytes lyrics3_tag() {
  const std::string body = "LYRICSBEGININD00002" "11" "LYR00005hello";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  const std::string tag = body + size + "LYRICS200";
  return Bytes(tag.begin(), tag.end());
}

// Bytes that are no MPEG audio but hold sync words: random, with a fake header of another
// rate (the UTF-16 mark and "T") and a fake Layer III header every 97 bytes.
inline Bytes junk(size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes b(length);
  for (uint8_t &x : b) x = static_cast<uint8_t>(random());
  for (size_t at = 10; at + 4 <= length; at += 97) {
    const uint8_t fake[2][4] = {{0xff, 0xfe, 0x54, 0x00}, {0xff, 0xfb, 0x90, 0x44}};
    std::memcpy(b.data() + at, fake[at / 97 % 2], 4);
  }
  return b;
}

// A RIFF/WAVE file of `frames` 16-bit stereo sample frames, or with format tag 0x55 (MPEG
// Layer III) around `mpeg` as its data.
inline Bytes wave_file(size_t frames, const Bytes *mpeg = nullptr) {
  const Bytes data = mpeg ? *mpeg : junk(frames * 4, 7);
  Bytes b = {'R', 'I', 'F', 'F'};
  append_le32(b, static_cast<uint32_t>(36 + data.size()));
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  append_le32(b, 16);
  const uint16_t tag = mpeg ? 0x55 : 1;
  b.insert(b.end(), {static_cast<uint8_t>(tag), 0, 2, 0});
  append_le32(b, 44100);
  append_le32(b, 44100 * 4);
  b.insert(b.end(), {4, 0, 16, 0});
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  append_le32(b, static_cast<uint32_t>(data.size()));
  append(b, data);
  return b;
}

}  // namespace aulo_test
