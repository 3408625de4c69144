/*
 * Turns the bytes of ID3v2, ID3v1 and APEv2 tags into UTF-8 key and value pairs and one picture,
 * all copied into a Tags store. read_tag picks the reader by the tag's name; the reader splits the
 * tag into fields and hands their text to Tags::put. There the rank settles which value a key
 * keeps, and between equal ranks the first stays, so the order in which tags are read matters.
 * ID3v2 and APE text is kept under the tag's own id and, where one exists, a common key such as
 * "title". When memory runs out, the item at hand is dropped without an error.
 */
#include "tags.h"

#include <cstdlib>
#include <cstring>

namespace aulo {

// ---- The store --------------------------------------------------------------------------------

namespace {

// dest = prefix and at most `length` bytes of text (up to a NUL), cut to fit `room`: snprintf's
// "%s%.*s", without the formatting machinery (a large part of a WebAssembly module).
template <size_t room>
void put_joined(char (&dest)[room], const char *prefix, const char *text, size_t length) {
  // Both loops stop at room - 1, which keeps the last byte for the terminator.
  size_t at = 0;
  for (; *prefix && at + 1 < room; ++prefix) dest[at++] = *prefix;
  for (size_t i = 0; i < length && text[i] && at + 1 < room; ++i) dest[at++] = text[i];
  dest[at] = 0;
}

// n leaves out the terminator, which is added here, so text itself need not have one. The caller
// frees the copy.
char *copy_text(const char *text, size_t n) {
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// The length of the UTF-8 sequence at p[0..n) in its shortest form, short of the surrogates and
// U+10FFFF; 0 when none starts there.
size_t utf8_sequence(const unsigned char *p, size_t n) {
  // n must be at least 1, as the first byte is read unchecked.
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upwards would pass U+10FFFF; they all get 0.
  const size_t length = c >= 0xc2 && c < 0xe0   ? 2
                        : c >= 0xe0 && c < 0xf0 ? 3
                        : c >= 0xf0 && c < 0xf5 ? 4
                                                : 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the reads below
  // within n.
  if (length == 0 || length > n) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  const unsigned second = p[1];
  // 0xE0 0x9F would encode a value below U+0800, 0xED 0xA0 begins at U+D800, 0xF0 0x8F stays below
  // U+10000 and 0xF4 0x90 begins at U+110000.
  if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) ||
      (c == 0xf0 && second < 0x90) || (c == 0xf4 && second >= 0x90))
    return 0;
  return length;
}

// n bytes of text as UTF-8: each byte that starts no sequence becomes U+FFFD.
char *copy_utf8(const char *text, size_t n) {
  // The worst case is that every byte is replaced, and U+FFFD takes three bytes.
  char *copy = static_cast<char *>(std::malloc(3 * n + 1));
  if (!copy) return nullptr;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t to = 0;
  for (size_t i = 0; i < n;) {
    const size_t length = utf8_sequence(p + i, n - i);
    if (length) {
      std::memcpy(copy + to, p + i, length);
      to += length;
      i += length;
    } else {
      // One byte is passed, not the length its lead byte announced, so the next one gets its own
      // chance: 0xE2 0x41 becomes U+FFFD and then "A".
      std::memcpy(copy + to, "\xef\xbf\xbd", 3);
      to += 3;
      ++i;
    }
  }
  copy[to] = 0;
  return copy;
}

// Folds the case of ASCII letters alone, whatever the locale; other bytes must be equal.
bool same_key(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    const char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
  }
  // Both strings must end together, so "TIT" does not match "TIT2".
  return *a == *b;
}

}  // namespace

// Leaves the store empty and ready for use again. The picture's type and MIME text keep old
// values, which picture() does not give out while picture_ is null.
void Tags::clear() {
  for (size_t i = 0; i < count_; ++i) {
    std::free(entries_[i].key);
    std::free(entries_[i].value);
  }
  std::free(entries_);
  std::free(picture_);
  entries_ = nullptr;
  picture_ = nullptr;
  count_ = room_ = picture_size_ = 0;
}

// The pointer leads into entries_, so it holds until put() grows the array or clear() frees it.
Tags::Entry *Tags::find(const char *key) const {
  for (size_t i = 0; i < count_; ++i)
    if (same_key(entries_[i].key, key)) return &entries_[i];
  return nullptr;
}

// The text stays the store's; it lasts until a higher rank replaces it or the store is cleared.
const char *Tags::get(const char *key) const {
  const Entry *entry = find(key);
  return entry ? entry->value : nullptr;
}

// The value may lack a terminator: it ends at n bytes or at a NUL before that. Trailing spaces,
// the padding of fixed fields, are cut.
void Tags::put(const char *key, const char *value, size_t n, Rank rank) {
  n = strnlen(value, n);
  while (n > 0 && value[n - 1] == ' ') --n;
  // An empty field of rank truncated leaves no entry at all. Any other empty value is entered, but
  // under Rank::empty, whatever rank the caller gave.
  if (n == 0) {
    if (rank == Rank::truncated) return;
    rank = Rank::empty;
  }
  Entry *held = find(key);
  // A held value gives way only to a higher rank; between equals the first one stays.
  if (held && held->rank >= rank) return;
  // Copied before the held value is freed, so running out of memory leaves the old value in place.
  char *text = copy_utf8(value, n);
  if (!text) return;
  if (held) {
    std::free(held->value);
    held->value = text;
    held->rank = rank;
    return;
  }
  if (count_ == room_) {
    // Grows to 16 entries, then 32, 64 and so on. The array may move, but the strings its entries
    // point to do not, so a value taken from get() stays valid while other keys are added;
    // read_frame relies on this.
    const size_t room = room_ ? 2 * room_ : 16;
    auto *grown = static_cast<Entry *>(std::realloc(entries_, room * sizeof(Entry)));
    if (!grown) {
      std::free(text);
      return;
    }
    entries_ = grown;
    room_ = room;
  }
  Entry entry{copy_text(key, std::strlen(key)), text, rank};
  // The entry joins the array after both copies exist, so find() and clear() do not meet one with
  // a null key.
  if (!entry.key) {
    std::free(entry.value);
    return;
  }
  entries_[count_++] = entry;
}

// The first picture with any bytes is kept and later ones are ignored. If its allocation fails,
// picture_ stays null and a later picture may still be taken.
void Tags::put_picture(int type, const char *mime, const unsigned char *data, size_t n) {
  if (picture_ || n == 0) return;
  picture_ = static_cast<unsigned char *>(std::malloc(n));
  if (!picture_) return;
  std::memcpy(picture_, data, n);
  picture_size_ = n;
  picture_type_ = type;
  put_joined(mime_, "", mime, sizeof mime_);
}

// Each value passes through put() with its own rank, so it fills a missing key and also replaces a
// held value of lower rank. Values of equal rank already here stay.
void Tags::add_missing(const Tags &other) {
  for (size_t i = 0; i < other.count_; ++i)
    put(other.entries_[i].key, other.entries_[i].value, std::strlen(other.entries_[i].value),
        other.entries_[i].rank);
  if (other.picture_)
    put_picture(other.picture_type_, other.mime_, other.picture_, other.picture_size_);
}

// The pointers given out belong to the store. On false the arguments are left as they were.
bool Tags::picture(int &type, const char *&mime, const unsigned char *&data, size_t &n) const {
  if (!picture_) return false;
  type = picture_type_;
  mime = mime_;
  data = picture_;
  n = picture_size_;
  return true;
}

// Entries come in the order their keys were first put; a replaced value keeps its place. Counting
// i up from 0 until this gives false visits them all.
bool Tags::entry(size_t i, const char *&key, const char *&value) const {
  if (i >= count_) return false;
  key = entries_[i].key;
  value = entries_[i].value;
  return true;
}

// ---- Text -------------------------------------------------------------------------------------

namespace {

// UTF-8 text built in a buffer of its own, which grows as text is put; a failed growth keeps
// what was put before it.
class Text {
 public:
  // Three bytes of room per input byte cover every encoding: a Latin-1 byte needs at most two, a
  // UTF-16 unit of two bytes at most three. The extra four are there because put() asks for four
  // bytes whatever the character takes.
  explicit Text(size_t room) : text_(static_cast<char *>(std::malloc(room * 3 + 4))) {
    room_ = text_ ? room * 3 + 4 : 0;
  }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text() { std::free(text_); }
  bool ok() const { return text_ != nullptr; }
  const char *text() const { return text_; }
  size_t length() const { return used_; }
  void put(uint32_t c) {
    if (!room_for(4)) return;
    if (c < 0x80) {
      text_[used_++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text_[used_++] = static_cast<char>(0xc0 | c >> 6);
      text_[used_++] = static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      // U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is 0xE2 0x82 0xAC.
      text_[used_++] = static_cast<char>(0xe0 | c >> 12);
      text_[used_++] = static_cast<char>(0x80 | (c >> 6 & 0x3f));
      text_[used_++] = static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text_[used_++] = static_cast<char>(0xf0 | c >> 18);
      text_[used_++] = static_cast<char>(0x80 | (c >> 12 & 0x3f));
      text_[used_++] = static_cast<char>(0x80 | (c >> 6 & 0x3f));
      text_[used_++] = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  void put_bytes(const void *p, size_t n) {
    if (!room_for(n)) return;
    std::memcpy(text_ + used_, p, n);
    used_ += n;
  }

 private:
  // used_ does not pass room_, so the subtraction cannot wrap. When realloc fails the old block is
  // still valid and still owned.
  bool room_for(size_t n) {
    if (room_ - used_ >= n) return true;
    const size_t room = 2 * room_ + n;
    auto *grown = static_cast<char *>(std::realloc(text_, room));
    if (!grown) return false;
    text_ = grown;
    room_ = room;
    return true;
  }

  char *text_;
  size_t used_ = 0, room_ = 0;
};

// The end of a string in `encoding` that starts at p: its length in bytes (without the
// terminator) and, in `next`, where what follows it starts.
size_t string_end(const unsigned char *p, size_t n, unsigned encoding, size_t &next) {
  // The UTF-16 terminator is a zero unit at an even offset. In 41 00 00 00 the zeros at bytes 1
  // and 2 belong to different units; the string is 2 bytes long and next is 4.
  if (encoding == 1 || encoding == 2) {
    size_t i = 0;
    while (i + 1 < n && (p[i] || p[i + 1])) i += 2;
    // Without a terminator next is n, which also passes an odd last byte. For n above 0 it is at
    // least 1, so a loop that steps by it moves on.
    next = i + 2 <= n ? i + 2 : n;
    return i < n ? i : n;
  }
  size_t i = 0;
  while (i < n && p[i]) ++i;
  next = i < n ? i + 1 : n;
  return i;
}

// UTF-16 to a zero unit; big-endian unless a byte-order mark says otherwise.
void utf16(const unsigned char *p, size_t n, bool big, Text &out) {
  size_t i = 0;
  // The mark is looked for in both UTF-16 encodings and is not passed on as text. It overrides the
  // caller's byte order.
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
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600.
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < n) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    // A surrogate without its partner goes out as three bytes that are not valid UTF-8; copy_utf8
    // later turns each of them into U+FFFD.
    out.put(c);
  }
}

// The string at p[0..length) in an ID3v2 encoding (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE,
// 3 UTF-8), appended to out.
void decode_string(unsigned encoding, const unsigned char *p, size_t length, Text &out) {
  // UTF-8 is taken as it stands, since Tags::put mends bad bytes. An encoding above 3 is read as
  // Latin-1, where each byte is its own code point.
  if (encoding == 1 || encoding == 2)
    utf16(p, length, encoding == 2, out);
  else if (encoding == 3)
    out.put_bytes(p, length);
  else
    for (size_t i = 0; i < length; ++i) out.put(p[i]);
}

// The values that ID3v2.4 text frames separate by terminators are given as one, joined.
constexpr char value_separator[] = "; ";

// The text of n bytes in an ID3v2 encoding: up to its first terminator, or with `all`, every
// string of it (empty ones left out), each first passed through `map` (text, length, out).
template <typename Map>
void put_strings(Tags &tags, const char *key, unsigned encoding, const unsigned char *p, size_t n,
                 bool all, Map map) {
  Text text(n);
  if (!text.ok()) return;
  // With `all`, "Rock", an empty string and "Pop" become "Rock; Pop". Each string is decoded by
  // itself because in UTF-16 each may carry its own byte-order mark.
  for (size_t at = 0, next; at < n; at += next) {
    const size_t length = string_end(p + at, n - at, encoding, next);
    if (length > 0) {
      Text value(length);
      if (!value.ok()) return;
      decode_string(encoding, p + at, length, value);
      if (text.length()) text.put_bytes(value_separator, sizeof value_separator - 1);
      map(value.text(), value.length(), text);
    }
    // Without `all` the first string decides, even when it is empty and text follows it.
    if (!all) break;
  }
  tags.put(key, text.text(), text.length());
}

void put_encoded(Tags &tags, const char *key, unsigned encoding, const unsigned char *p, size_t n,
                 bool all = false) {
  put_strings(tags, key, encoding, p, n, all,
              [](const char *value, size_t length, Text &out) { out.put_bytes(value, length); });
}

}  // namespace

// ---- ID3v2 ------------------------------------------------------------------------------------

namespace {

// Tag sizes often use 7 bits of each byte: 00 00 02 01 is then 2 * 128 + 1 = 257, where 8 bits per
// byte give 513.
uint64_t be(const unsigned char *p, unsigned bytes, unsigned bits_per_byte) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << bits_per_byte | p[i];
  return value;
}

// Undoes the unsynchronisation in place (every 0xFF 0x00 stands for 0xFF); the new length.
size_t resync(unsigned char *p, size_t n) {
  // The write position does not pass the read position, so the bytes can be moved in place. One
  // zero is dropped after each 0xFF: FF 00 00 becomes FF 00.
  size_t to = 0;
  for (size_t i = 0; i < n; ++i) {
    p[to++] = p[i];
    if (p[i] == 0xff && i + 1 < n && p[i + 1] == 0) ++i;
  }
  return to;
}

// ID3v2.2's three-letter ids under their ID3v2.3 names.
const char *v23_id(const char *id) {
  // Every name on the right has four letters, which lets frame_head copy five bytes with the
  // terminator. An id not listed is given back itself and stays three letters long.
  static const char *const pairs[][2] = {
      {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
      {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TRK", "TRCK"},
      {"TCO", "TCON"}, {"TCM", "TCOM"}, {"TPA", "TPOS"}, {"TEN", "TENC"}, {"TBP", "TBPM"},
      {"TCR", "TCOP"}, {"TPB", "TPUB"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TXT", "TEXT"},
      {"TSS", "TSSE"}, {"TKE", "TKEY"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOR", "TORY"},
      {"TRC", "TSRC"}, {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TXX", "TXXX"}, {"COM", "COMM"},
      {"PIC", "APIC"}};
  for (const auto &pair : pairs)
    if (std::strcmp(id, pair[0]) == 0) return pair[1];
  return id;
}

// The common keys that ID3v2 frames give; TDRC gives "year" and "date" of its own.
const char *common_key(const char *id) {
  // TCON is not here because its "genre" has to go through genre_of first.
  static const char *const pairs[][2] = {
      {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"},
      {"TYER", "year"},  {"TRCK", "track"}};
  for (const auto &pair : pairs)
    if (std::strcmp(id, pair[0]) == 0) return pair[1];
  return nullptr;
}

// A TCON value by name: "(13)" or "13" is genre 13's, "(13)Text" is Text, "(RX)" or "RX"
// Remix and "(CR)" or "CR" Cover; anything else is itself.
void genre_of(const char *value, size_t n, Text &out) {
  const bool paren = n > 0 && value[0] == '(';
  const char *p = value + (paren ? 1 : 0), *end = value + n;
  // The end of the part to judge: the closing parenthesis, or the end of the value when none was
  // opened. An opening one that is not closed gives null, and the value then goes out unchanged.
  const char *close = paren ? static_cast<const char *>(std::memchr(p, ')', n - 1)) : end;
  auto is = [&](const char *word) {
    return close && static_cast<size_t>(close - p) == std::strlen(word) &&
           std::memcmp(p, word, close - p) == 0;
  };
  const char *name = is("RX") ? "Remix" : is("CR") ? "Cover" : nullptr;
  unsigned number = 0;
  const char *digits = p;
  // Three digits at most, so the number stays below 1000. In "1234" or "80s" p stops short of
  // close and the value is kept as text.
  while (p < end && *p >= '0' && *p <= '9' && p - digits < 3)
    number = number * 10 + static_cast<unsigned>(*p++ - '0');
  if (!name && p != digits && p == close) name = genre_name(number);
  // p == close also lets a number without a name give way to the text: "(200)Text" is "Text",
  // while "(200)" alone stays as it is.
  if (paren && close && close + 1 < end && (name || p == close))
    return out.put_bytes(close + 1, static_cast<size_t>(end - close - 1));  // "(13)Text"
  if (name) return out.put_bytes(name, std::strlen(name));
  out.put_bytes(value, n);
}

// TDRC, a time stamp ("2001-05-06T10:00"): "date" is all of it, "year" its year.
void put_date(Tags &tags, const char *value) {
  const size_t n = std::strlen(value);
  size_t digits = 0;
  while (digits < n && value[digits] >= '0' && value[digits] <= '9') ++digits;
  tags.put("date", value, n);
  // Exactly four leading digits are taken for the year: "2001-05-06" gives "2001", while
  // "20010506" has eight and is given whole.
  tags.put("year", value, digits == 4 ? 4 : n);
}

// TXXX: a description, then the value: "TXXX:description".
void put_user_text(Tags &tags, const unsigned char *p, size_t n, bool all) {
  if (n < 1) return;
  const unsigned encoding = p[0];
  size_t next;
  const size_t length = string_end(p + 1, n - 1, encoding, next);
  Text description(length);
  if (!description.ok()) return;
  decode_string(encoding, p + 1, length, description);
  // Room for the prefix, 127 bytes of description and the terminator; a longer description is cut.
  char key[5 + 128];
  put_joined(key, "TXXX:", description.text(), description.length());
  // One encoding byte serves both strings. next stands after the description's terminator, or at
  // the end of the frame, where the value comes out empty.
  put_encoded(tags, key, encoding, p + 1 + next, n - 1 - next, all);
}

// COMM: an encoding, a language, a short description, the text. The comment is the one
// without a description; the others ("iTunNORM", ...) are "COMM:description".
void put_comment(Tags &tags, const unsigned char *p, size_t n) {
  // One byte of encoding and three of language come first; the language is skipped.
  if (n < 4) return;
  const unsigned encoding = p[0];
  size_t next;
  const size_t length = string_end(p + 4, n - 4, encoding, next);
  Text description(length);
  if (!description.ok()) return;
  decode_string(encoding, p + 4, length, description);
  char key[5 + 128] = "comment";
  if (description.length())
    put_joined(key, "COMM:", description.text(), description.length());
  put_encoded(tags, key, encoding, p + 4 + next, n - 4 - next);
}

// APIC: an encoding, a MIME type, the picture type, a description, the bytes. ID3v2.2's PIC has
// a three-letter image format in place of the MIME type.
void put_apic(Tags &tags, const unsigned char *p, size_t n, bool v22) {
  if (n < 2) return;
  const unsigned encoding = p[0];
  char mime[64];
  size_t at = 1;
  if (v22) {
    // The picture type is at p[4], behind the encoding and the three letters. A format other than
    // JPG and PNG leaves the type as "image/".
    if (n < 5) return;
    const bool jpeg = std::memcmp(p + 1, "JPG", 3) == 0;
    const bool png = std::memcmp(p + 1, "PNG", 3) == 0;
    put_joined(mime, "image/", jpeg ? "jpeg" : png ? "png" : "", 4);
    at = 4;
  } else {
    size_t next;
    // The MIME type is read as single bytes whatever the frame's encoding, which applies to the
    // description alone.
    const size_t length = string_end(p + 1, n - 1, 0, next);
    put_joined(mime, "", reinterpret_cast<const char *>(p + 1), length < 63 ? length : 63);
    at = 1 + next;
  }
  if (at >= n) return;
  const int type = p[at++];
  size_t next;
  // The description is measured just to find where the picture begins. If nothing is left after
  // it, put_picture ignores the empty picture.
  string_end(p + at, n - at, encoding, next);
  at += next;
  tags.put_picture(type, mime, p + at, n - at);
}

void read_frame(Tags &tags, const char *id, unsigned char *p, size_t n, unsigned version) {
  // For other versions than 2.4, text after the first terminator is ignored.
  const bool all = version == 4;  // values separated by terminators
  if (std::strcmp(id, "TXXX") == 0) return put_user_text(tags, p, n, all);
  if (std::strcmp(id, "COMM") == 0) return put_comment(tags, p, n);
  if (std::strcmp(id, "APIC") == 0) return put_apic(tags, p, n, version == 2);
  if (id[0] != 'T' || n < 1) return;
  put_encoded(tags, id, p[0], p + 1, n - 1, all);
  if (std::strcmp(id, "TCON") == 0) put_strings(tags, "genre", p[0], p + 1, n - 1, all, genre_of);
  // Read back from the store to have it decoded and trimmed. If an earlier frame already set this
  // id, its value is the one that comes back, so the common key follows the first frame as well.
  const char *value = tags.get(id);
  if (!value) return;
  if (std::strcmp(id, "TDRC") == 0) put_date(tags, value);
  if (const char *key = common_key(id)) tags.put(key, value, std::strlen(value));
}

// A frame's header: its id (under its ID3v2.3 name), body size and flags.
struct FrameHead {
  // The fifth byte holds the terminator that strcmp needs.
  char id[5] = {};
  uint64_t size = 0;
  unsigned flags = 0;
};

// The caller makes sure that 6 bytes (version 2) or 10 are there.
FrameHead frame_head(const unsigned char *frame, unsigned version) {
  FrameHead head;
  std::memcpy(head.id, frame, version == 2 ? 3 : 4);
  std::memcpy(head.id, v23_id(head.id), 5);
  head.size = version == 2   ? be(frame + 3, 3, 8)
              : version == 3 ? be(frame + 4, 4, 8)
                             : be(frame + 4, 4, 7);
  head.flags = version == 2 ? 0 : frame[8] << 8 | frame[9];
  return head;
}

// The frames of a tag body (a copy, so unsynchronised frames are undone in place).
void read_frames(unsigned char *body, size_t size, unsigned version, unsigned flags, Tags &tags) {
  // 64 bits wide, so that a large extended header size cannot wrap the sums below; the loop then
  // does not run. Version 2.3 leaves the size field's own 4 bytes out of that size, while 2.4
  // counts them.
  uint64_t at = 0;
  if ((flags & 0x40) && version >= 3 && size >= 4)
    at = version == 3 ? 4 + be(body, 4, 8) : be(body, 4, 7);
  const unsigned head_size = version == 2 ? 6 : 10;
  while (at + head_size <= size) {
    unsigned char *frame = body + at;
    if (frame[0] == 0) break;  // padding
    const FrameHead head = frame_head(frame, version);
    // The loop's condition keeps the subtraction from wrapping. A frame that claims more than is
    // left ends the reading, since no later frame could be found.
    if (head.size > size - at - head_size) break;
    // Compressed or encrypted frames are not read.
    const bool unreadable = version == 3 ? (head.flags & 0xc0) : (head.flags & 0x0c);
    unsigned char *p = frame + head_size;
    size_t n = static_cast<size_t>(head.size);
    // What the flags add stands in front of the content and is counted in the frame's size, so it
    // is cut off here: the group byte first, then the 4 bytes of data length.
    if (version == 3 && (head.flags & 0x20) && n > 0) ++p, --n;         // group byte
    if (version == 4 && (head.flags & 0x40) && n > 0) ++p, --n;         // group byte
    if (version == 4 && (head.flags & 0x01) && n >= 4) p += 4, n -= 4;  // data length
    // Version 2.4 sizes count the bytes as stored, so each frame is undone by itself and the next
    // one stays where it is.
    if (version == 4 && ((head.flags & 0x02) || (flags & 0x80))) n = resync(p, n);
    if (!unreadable) read_frame(tags, head.id, p, n, version);
    // Steps by the stored size, not by n, which the lines above may have made smaller.
    at += head_size + head.size;
  }
}

}  // namespace

void read_id3v2(const unsigned char *data, size_t length, Tags &tags) {
  if (length < 10) return;
  const unsigned version = data[3], flags = data[5];
  if (version < 2 || version > 4) return;
  const uint64_t size = be(data + 6, 4, 7);
  // A tag with fewer bytes at hand than it claims is read as far as they go.
  size_t body_length = size < length - 10 ? static_cast<size_t>(size) : length - 10;
  // One byte at least, as malloc(0) may give null and look like a failure.
  auto *body = static_cast<unsigned char *>(std::malloc(body_length ? body_length : 1));
  if (!body) return;
  std::memcpy(body, data + 10, body_length);
  // Before 2.4 the whole body is undone at once, ahead of the walk, because the frame sizes count
  // the bytes after it.
  if ((flags & 0x80) && version < 4) body_length = resync(body, body_length);
  read_frames(body, body_length, version, flags, tags);
  std::free(body);
}

// ---- ID3v1 ------------------------------------------------------------------------------------

void read_id3v1(const unsigned char *data, Tags &tags) {
  // A field ends at a NUL or at its full width. The rank marks that longer text may have been cut
  // to fit.
  auto latin1 = [&](const char *key, const unsigned char *p, size_t n) {
    Text text(n);
    if (!text.ok()) return;
    for (size_t i = 0; i < n && p[i]; ++i) text.put(p[i]);
    tags.put(key, text.text(), text.length(), Rank::truncated);
  };
  latin1("title", data + 3, 30);
  latin1("artist", data + 33, 30);
  latin1("album", data + 63, 30);
  latin1("year", data + 93, 4);
  // ID3v1.1: a zero byte, then the track number, ends the comment.
  const bool v11 = data[125] == 0 && data[126] != 0;
  // 97 + 28 = 125, where the zero byte before the track number stands.
  latin1("comment", data + 97, v11 ? 28 : 30);
  if (v11) {
    // The digits are written from the back: 12 puts '2' last and '1' before it. A byte has at most
    // three digits, and no terminator is written, so the length goes along.
    char track[4], *digit = track + sizeof track;
    for (unsigned number = data[126]; digit == track + sizeof track || number; number /= 10)
      *--digit = static_cast<char>('0' + number % 10);
    tags.put("track", digit, static_cast<size_t>(track + sizeof track - digit), Rank::truncated);
  }
  // A number beyond the list, such as 255, leaves no entry.
  if (const char *genre = genre_name(data[127]))
    tags.put("genre", genre, std::strlen(genre), Rank::truncated);
}

// ---- APEv2 ------------------------------------------------------------------------------------

namespace {

uint32_t le32(const unsigned char *p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// An APE key under the common name it stands for, or null.
const char *ape_common_key(const char *key) {
  static const char *const pairs[][2] = {{"Title", "title"}, {"Artist", "artist"},
                                         {"Album", "album"}, {"Year", "year"},
                                         {"Track", "track"}, {"Genre", "genre"},
                                         {"Comment", "comment"}};
  for (const auto &pair : pairs)
    if (same_key(key, pair[0])) return pair[1];
  return nullptr;
}

}  // namespace

void read_ape(const unsigned char *data, size_t length, Tags &tags) {
  if (length < 32 || std::memcmp(data + length - 32, "APETAGEX", 8) != 0) return;
  const unsigned char *footer = data + length - 32;
  const uint64_t size = le32(footer + 12), count = le32(footer + 16);
  // The size counts the items and the footer but not a header, so the items begin size - 32 bytes
  // before the footer. The check against length keeps that start within data.
  if (size < 32 || size > length) return;
  const unsigned char *p = footer - (size - 32);
  const uint64_t n = size - 32;
  uint64_t at = 0;
  // 10 bytes are the least an item takes: two 4-byte numbers, a key of one letter and its
  // terminator. at does not pass n, so the subtraction cannot wrap.
  for (uint64_t i = 0; i < count && n - at >= 10; ++i) {
    const uint64_t value = le32(p + at), flags = le32(p + at + 4);
    const uint64_t key = at + 8;
    const size_t key_length = strnlen(reinterpret_cast<const char *>(p + key), n - key);
    // A key without a terminator, a value running past the items or a key over 255 bytes ends the
    // reading, while the items before it stay stored.
    if (key + key_length >= n || value > n - key - key_length - 1 || key_length > 255) return;
    const unsigned char *text = p + key + key_length + 1;
    if ((flags & 6) == 0) {  // UTF-8 text
      // Fits the prefix, the longest key accepted above and the terminator exactly: 4 + 255 + 1 =
      // 260.
      char name[4 + 256];
      put_joined(name, "APE:", reinterpret_cast<const char *>(p + key), key_length);
      tags.put(name, reinterpret_cast<const char *>(text), static_cast<size_t>(value));
      if (const char *common = ape_common_key(name + 4))
        tags.put(common, reinterpret_cast<const char *>(text), static_cast<size_t>(value));
    }
    // Items that are not text are passed over in the same way, by their size.
    at = key + key_length + 1 + value;
  }
}

// Other names, "Lyrics3" among them, are ignored. read_id3v1 has no length argument, so its 128
// bytes are checked here.
void read_tag(const char *name, const unsigned char *data, size_t length, Tags &tags) {
  if (std::strcmp(name, "ID3v2") == 0) read_id3v2(data, length, tags);
  if (std::strcmp(name, "ID3v1") == 0 && length >= 128) read_id3v1(data, tags);
  if (std::strcmp(name, "APEv2") == 0) read_ape(data, length, tags);
}

// ---- Genres -----------------------------------------------------------------------------------

const char *genre_name(unsigned n) {
  // The place in the list is the genre's number, so names may be added at the end but not moved or
  // removed.
  static const char *const names[] = {
      "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
      "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
      "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
      "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical",
      "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
      "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
      "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
      "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap",
      "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
      "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
      "Musical", "Rock & Roll", "Hard Rock",
      // Winamp's extensions
      "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
      "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
      "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
      "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
      "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
      "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
      "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
      "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
      "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
      "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
      "JPop", "Synthpop"};
  return n < sizeof names / sizeof names[0] ? names[n] : nullptr;
}

}  // namespace aulo
