// The tags of a file (ID3v2, ID3v1, APEv2) as UTF-8 values by key, and its first picture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aulo {

// How firmly a tag's value holds its key: a later tag's value replaces one of a lower rank, and
// of the same rank the first stays. ID3v1 holds copies cut to 30 bytes, so it only fills keys
// that no other tag gives; an empty value (a frame of no text) yields to any text.
enum class Rank : unsigned char { empty, truncated, whole };

class Tags {
 public:
  Tags() = default;
  Tags(const Tags &) = delete;
  Tags &operator=(const Tags &) = delete;
  ~Tags() { clear(); }
  void clear();

  // The value of key, or null.
  const char *get(const char *key) const;
  // Gives key the value of n bytes (UTF-8, cut at a zero byte; a byte that starts no sequence
  // becomes U+FFFD) unless it has one of the same rank or higher. Blanks at the end are no
  // text; an ID3v1 field of no text gives nothing.
  void put(const char *key, const char *value, size_t n, Rank rank = Rank::whole);
  void put_picture(int type, const char *mime, const unsigned char *data, size_t n);
  // The keys and the picture of `other` that this has not.
  void add_missing(const Tags &other);
  bool picture(int &type, const char *&mime, const unsigned char *&data, size_t &n) const;
  // Entry i in the order given; false past the last.
  bool entry(size_t i, const char *&key, const char *&value) const;

 private:
  struct Entry {
    char *key, *value;
    Rank rank;
  };
  Entry *find(const char *key) const;
  Entry *entries_ = nullptr;
  size_t count_ = 0, room_ = 0;
  unsigned char *picture_ = nullptr;
  size_t picture_size_ = 0;
  int picture_type_ = 0;
  char mime_[64] = {};
};

// An ID3v2 tag (versions 2.2 to 2.4) from its first byte; `length` bytes are at hand, which may
// be fewer than the tag holds: nothing beyond them, nor beyond the tag, is read.
void read_id3v2(const unsigned char *data, size_t length, Tags &tags);
// An ID3v1 or ID3v1.1 tag (128 bytes from "TAG").
void read_id3v1(const unsigned char *data, Tags &tags);
// An APEv2 tag ending in its footer at data + length (its header, if any, before the items).
void read_ape(const unsigned char *data, size_t length, Tags &tags);
// The tag the scanner names ("ID3v2", "ID3v1", "APEv2"; others hold no values) in its
// `length` bytes at data.
void read_tag(const char *name, const unsigned char *data, size_t length, Tags &tags);

// The name of ID3v1 genre number n, or null.
const char *genre_name(unsigned n);

}  // namespace aulo
