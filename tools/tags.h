// The text of ID3v2 and ID3v1 tags that --info shows: title, artist, album, year and track,
// as UTF-8. Pure functions over a tag's bytes.
#pragma once

#include <cstddef>

namespace tool {

// One field's text, cut at a character's end when it is longer than the room.
struct TagText {
  char text[256] = {};
  bool empty() const { return text[0] == 0; }
};

struct Tags {
  TagText title, artist, album, year, track;
  bool empty() const {
    return title.empty() && artist.empty() && album.empty() && year.empty() && track.empty();
  }
};

// An ID3v2 tag (versions 2.2 to 2.4) from its first byte; `length` bytes are at hand, which may
// be fewer than the tag holds. Fields it gives replace those in `tags`.
void read_id3v2(const unsigned char *data, size_t length, Tags &tags);

// An ID3v1 tag (128 bytes from "TAG"); fills only fields still empty.
void read_id3v1(const unsigned char *data, Tags &tags);

}  // namespace tool
