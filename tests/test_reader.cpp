// The reader over streams of every kind (encoders' files, the bundled samples, tagged, joined,
// damaged and cut ones): the whole decode against the staged calls, callbacks against memory,
// the length against what is read, and exact seeks, in the decoder's own values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "aulo.h"
#include "tool_fixtures.h"

namespace {

using aulo_test::append;
using aulo_test::Bytes;
using Samples = std::vector<aulo_fixed_t>;

Bytes read_file(const std::string &name) {
  Bytes bytes;
  if (FILE *f = std::fopen(name.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

Bytes data(const char *name) { return read_file(std::string(AULO_READER_DATA_DIR "/") + name); }
Bytes sample(const char *name) { return read_file(std::string(AULO_SAMPLES_DIR "/") + name); }

struct Reader {
  aulo_reader *r = nullptr;
  explicit Reader(aulo_reader *reader) : r(reader) {}
  ~Reader() { aulo_reader_close(r); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
};

unsigned channels(aulo_reader *r) {
  struct aulo_reader_info info;
  aulo_reader_info(r, &info);
  return info.channels;
}

// Everything a reader gives from where it is, in blocks of `block` samples.
Samples read_all(aulo_reader *r, unsigned long block = 1000, size_t limit = SIZE_MAX) {
  Samples out;
  std::vector<aulo_fixed_t> buffer(2 * block);
  size_t samples = 0;
  while (samples < limit) {
    const unsigned n = channels(r);
    const long got = aulo_reader_read(r, buffer.data(), block, AULO_PCM_FIXED);
    EXPECT_GE(got, 0) << "error " << aulo_reader_error(r);
    if (got <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got * n);
    samples += static_cast<size_t>(got);
  }
  return out;
}

// A host's input in memory, given in random short pieces; seekable or not.
struct Pieces {
  const Bytes *bytes;
  size_t at = 0;
  std::mt19937 random{5};

  static long read(void *handle, void *buffer, unsigned long size) {
    auto &p = *static_cast<Pieces *>(handle);
    const size_t left = p.bytes->size() - p.at;
    size_t n = std::uniform_int_distribution<size_t>(1, 5000)(p.random);
    n = std::min({n, left, static_cast<size_t>(size)});
    std::copy_n(p.bytes->begin() + static_cast<long>(p.at), n, static_cast<uint8_t *>(buffer));
    p.at += n;
    return static_cast<long>(n);
  }
  static int seek(void *handle, int64_t offset) {
    auto &p = *static_cast<Pieces *>(handle);
    if (offset < 0 || static_cast<uint64_t>(offset) > p.bytes->size()) return -1;
    p.at = static_cast<size_t>(offset);
    return 0;
  }
  static int64_t size(void *handle) {
    return static_cast<int64_t>(static_cast<Pieces *>(handle)->bytes->size());
  }
};

// The staged calls over the whole stream, every frame's PCM interleaved: the reference of a
// clean stream, which the reader gives after dropping the information frame and trimming.
Samples staged(const Bytes &bytes, int options, bool drop_first) {
  Bytes buffer = bytes;
  buffer.resize(buffer.size() + AULO_BUFFER_GUARD, 0);
  aulo_stream stream;
  aulo_frame frame;
  static aulo_synth synth;
  aulo_stream_init(&stream);
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  stream.options = options;
  aulo_stream_buffer(&stream, buffer.data(), buffer.size());
  Samples out;
  for (bool first = true;; first = false) {
    if (aulo_frame_decode(&frame, &stream) == -1) {
      if (!AULO_RECOVERABLE(stream.error)) break;
      continue;
    }
    if (first && drop_first) continue;
    aulo_synth_frame(&synth, &frame);
    for (unsigned i = 0; i < synth.pcm.length; ++i)
      for (unsigned ch = 0; ch < synth.pcm.channels; ++ch) out.push_back(synth.pcm.samples[ch][i]);
  }
  aulo_frame_finish(&frame);
  aulo_stream_finish(&stream);
  return out;
}

// Where each frame of a clean stream starts.
std::vector<size_t> frame_starts(const Bytes &bytes) {
  Bytes buffer = bytes;
  buffer.resize(buffer.size() + AULO_BUFFER_GUARD, 0);
  aulo_stream stream;
  aulo_header header;
  aulo_stream_init(&stream);
  aulo_header_init(&header);
  aulo_stream_buffer(&stream, buffer.data(), buffer.size());
  std::vector<size_t> starts;
  while (aulo_header_decode(&header, &stream) == 0)
    starts.push_back(static_cast<size_t>(stream.this_frame - buffer.data()));
  aulo_stream_finish(&stream);
  return starts;
}

size_t last_frame_start(const Bytes &bytes) { return frame_starts(bytes).back(); }

// The main_data_begin of the Layer III frame at `at`.
unsigned main_data_begin(const Bytes &b, size_t at) {
  const size_t p = at + ((b[at + 1] & 1) ? 4 : 6);
  return (b[at + 1] & 0x08) ? (b[p] << 1 | b[p + 1] >> 7) : b[p];
}

// A frame well inside the stream whose main data begins in the frames before it: junk or
// damage just before it shows whether the reservoir held on.
size_t reaching_frame(const Bytes &b, const std::vector<size_t> &starts) {
  for (size_t i = 4; i + 1 < starts.size(); ++i)
    if (main_data_begin(b, starts[i]) > 0) return i;
  return 0;
}

Bytes with_junk(const Bytes &b, size_t at, const Bytes &junk) {
  Bytes out(b.begin(), b.begin() + static_cast<long>(at));
  append(out, junk);
  out.insert(out.end(), b.begin() + static_cast<long>(at), b.end());
  return out;
}

struct Kind {
  const char *what;
  Bytes bytes;
  bool clean;  // no tags, junk or damage: the staged calls are its reference
  bool damaged = false;  // a frame fails to decode: seeks are exact only away from it
};

std::vector<Kind> kinds() {
  std::vector<Kind> k = {
      {"CBR with an Info tag", data("cbr-128.mp3"), true},
      {"VBR with a LAME tag", sample("sample.mp3"), true},
      {"LSF, VBR", data("lsf-vbr.mp3"), true},
      {"MPEG 2.5 at 8 kHz", data("mpeg25-8k.mp3"), true},
      {"mono with CRC", data("mono-crc.mp3"), true},
      {"Layer I with CRC", sample("sample.mp1"), true},
      {"Layer II", data("layer2.mp2"), true},
      {"free-format Layer II", data("free-layer2.mp2"), true},
      {"free-format Layer III", data("free-layer3.mp3"), true},
  };
  Bytes joined = aulo_test::id3v2_tag(u"First");
  append(joined, data("cbr-128.mp3"));
  append(joined, aulo_test::id3v1_tag("Second", "Artist", "Album", "1999", 2));
  append(joined, aulo_test::id3v2_tag(u"Third"));
  append(joined, data("cbr-128.mp3"));
  append(joined, aulo_test::ape_tag(true));
  k.push_back({"joined tagged files", joined, false});
  Bytes damaged = data("cbr-128.mp3");
  for (size_t at = damaged.size() / 3; at < damaged.size() / 3 + 300; ++at) damaged[at] = 0x55;
  damaged[damaged.size() / 2] ^= 0x40;
  k.push_back({"damaged", damaged, false, true});
  // The last frame follows junk, holds four small frames that chain, and is followed by two
  // bytes and an ID3v1 tag: only the end of the input tells that those bytes cannot deny it,
  // so a pipe must wait for the end before it takes the frames inside instead.
  Bytes last_after_junk = data("layer2.mp2");
  const size_t last = last_frame_start(last_after_junk);
  const Bytes small = data("mpeg25-8k.mp3");
  std::copy_n(small.begin(), 4 * 144, last_after_junk.begin() + static_cast<long>(last + 8));
  const Bytes junk = aulo_test::junk(300);
  last_after_junk.insert(last_after_junk.begin() + static_cast<long>(last), junk.begin(),
                         junk.end());
  append(last_after_junk, {0x20, 0x20});
  append(last_after_junk, aulo_test::id3v1_tag("Last", "Artist", "Album", "2001", 3));
  k.push_back({"a frame after junk, then two bytes and ID3v1", last_after_junk, false, true});
  // A few bytes between frames, often: the reservoir holds on across each, in a seek's pre-roll
  // as in the linear decode, wherever a window of input read in chunks is cut.
  Bytes stray = sample("sample.mp3");
  append(stray, sample("sample.mp3"));
  append(stray, sample("sample.mp3"));
  const std::vector<size_t> starts = frame_starts(stray);
  for (size_t i = starts.size() - 2; i > 0; i -= std::min<size_t>(i, 7))
    stray = with_junk(stray, starts[i], aulo_test::junk(1 + i % 5, static_cast<unsigned>(i)));
  k.push_back({"stray bytes between frames", stray, false});
  // Junk behind a frame that ends just before the first 64 KiB window of a file or host input
  // does: the frame after it lies beyond that window, yet is found as in memory.
  Bytes near_window_end = sample("sample.mp3");
  append(near_window_end, sample("sample.mp3"));
  const std::vector<size_t> near = frame_starts(near_window_end);
  const size_t before = *(std::upper_bound(near.begin(), near.end(), (64u << 10) - 150) - 1);
  near_window_end = with_junk(near_window_end, before, Bytes(200, 0));
  k.push_back({"junk behind a frame at a window's end", near_window_end, false});
  Bytes truncated = data("layer2.mp2");
  truncated.resize(truncated.size() * 2 / 3);
  k.push_back({"truncated", truncated, false});
  return k;
}

constexpr int option_sets[] = {0, AULO_OPTION_NO_GAPLESS, AULO_OPTION_HALFSAMPLERATE};

std::string label(const Kind &k, int options) {
  return std::string(k.what) + (options == AULO_OPTION_NO_GAPLESS       ? ", no gapless"
                                : options == AULO_OPTION_HALFSAMPLERATE ? ", half rate"
                                                                        : "");
}

TEST(Reader, WholeDecodeEqualsTheStagedCallsAfterTrimming) {
  for (const Kind &k : kinds()) {
    if (!k.clean) continue;
    ASSERT_FALSE(k.bytes.empty()) << k.what << ": fixture missing";
    for (int options : option_sets) {
      int error = -1;
      Reader r(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), options, &error));
      ASSERT_NE(r.r, nullptr) << label(k, options) << ": error " << error;
      struct aulo_reader_info info;
      aulo_reader_info(r.r, &info);
      const unsigned n = info.channels;
      const Samples whole = read_all(r.r);
      Samples want = staged(k.bytes, options & AULO_OPTION_HALFSAMPLERATE, info.info_kind[0] != 0);
      const bool trims = info.info_frames && !(options & AULO_OPTION_NO_GAPLESS);
      if (trims) {
        const unsigned shift = options & AULO_OPTION_HALFSAMPLERATE ? 1 : 0;
        const size_t spf = info.samples_per_frame << shift;
        const size_t begin = (info.delay + 529) >> shift;
        const size_t end = (info.info_frames * spf + 529 - info.padding) >> shift;
        ASSERT_LE(end * n, want.size()) << label(k, options);
        want = Samples(want.begin() + static_cast<long>(begin * n),
                       want.begin() + static_cast<long>(end * n));
      }
      EXPECT_EQ(whole.size(), want.size()) << label(k, options);
      EXPECT_TRUE(whole == want) << label(k, options) << ": not the staged calls' samples";
    }
  }
}

TEST(Reader, CallbacksFileAndMemoryGiveTheSameSamplesAndLength) {
  const std::string path = testing::TempDir() + "reader-input.mp3";
  for (const Kind &k : kinds())
    for (int options : option_sets) {
      Reader memory(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), options, nullptr));
      ASSERT_NE(memory.r, nullptr) << label(k, options);
      const int64_t length = aulo_reader_length(memory.r);
      const Samples whole = read_all(memory.r, 777);
      EXPECT_EQ(static_cast<size_t>(length) * channels(memory.r), whole.size())
          << label(k, options) << ": the length is not what is read";
      // A pipe, an input that seeks but tells no size (its end tags are found at its end), and
      // one that does both.
      constexpr std::tuple<bool, bool, const char *> inputs[] = {
          {false, false, "a pipe"}, {true, false, "no size"}, {true, true, "seekable"}};
      for (const auto &[seek, size, what] : inputs) {
        Pieces pieces{&k.bytes};
        if (seek) pieces.at = k.bytes.size() / 2;  // a seekable input starts at offset 0
        const aulo_io io{Pieces::read, seek ? Pieces::seek : nullptr,
                         size ? Pieces::size : nullptr};
        Reader host(aulo_reader_open_io(&io, &pieces, options, nullptr));
        ASSERT_NE(host.r, nullptr) << label(k, options);
        EXPECT_EQ(aulo_reader_length(host.r), seek ? length : -1) << label(k, options) << what;
        EXPECT_TRUE(read_all(host.r, 1152) == whole) << label(k, options) << ", " << what
                                                     << ": not memory's";
        // Back one second from the end (found by reading when no size is told): the same end.
        if (!seek) continue;
        struct aulo_reader_info info;
        aulo_reader_info(host.r, &info);
        const int64_t back = std::max<int64_t>(0, aulo_reader_tell(host.r) - info.samplerate);
        ASSERT_EQ(aulo_reader_seek(host.r, back), 0) << label(k, options) << ", " << what;
        EXPECT_TRUE(read_all(host.r, 1152) ==
                    Samples(whole.begin() + static_cast<long>(back * channels(memory.r)),
                            whole.end()))
            << label(k, options) << ", " << what << ": not the same end after a seek back";
      }
      FILE *f = std::fopen(path.c_str(), "wb");
      std::fwrite(k.bytes.data(), 1, k.bytes.size(), f);
      std::fclose(f);
      Reader file(aulo_reader_open_file(path.c_str(), options, nullptr));
      ASSERT_NE(file.r, nullptr) << label(k, options);
      EXPECT_EQ(aulo_reader_length(file.r), length) << label(k, options);
      EXPECT_TRUE(read_all(file.r, 4096) == whole) << label(k, options) << ": a file, not memory's";
    }
  std::remove(path.c_str());
}

TEST(Reader, SeeksGiveTheSamplesOfTheWholeDecode) {
  std::mt19937 random(3);
  for (const Kind &k : kinds()) {
    if (k.damaged) continue;
    for (int options : option_sets) {
      Reader r(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), options, nullptr));
      ASSERT_NE(r.r, nullptr) << label(k, options);
      const Samples whole = read_all(r.r);
      const int64_t length = aulo_reader_length(r.r);
      const unsigned n = channels(r.r);
      std::vector<int64_t> targets = {0, 1, length - 1, length, length + 5};
      for (int i = 0; i < 12; ++i)
        targets.push_back(std::uniform_int_distribution<int64_t>(0, length)(random));
      for (int64_t target : targets) {
        ASSERT_EQ(aulo_reader_seek(r.r, target), 0) << label(k, options) << " to " << target;
        EXPECT_EQ(aulo_reader_tell(r.r), std::min(target, length)) << label(k, options);
        const Samples part = read_all(r.r, 500, 3000);
        const size_t from = static_cast<size_t>(std::min(target, length)) * n;
        const size_t count = std::min(part.size(), whole.size() - from);
        EXPECT_EQ(part.size(), std::min<size_t>(whole.size() - from, 3000 * n))
            << label(k, options) << " at " << target;
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(count),
                               whole.begin() + static_cast<long>(from)))
            << label(k, options) << ": seek to " << target << " is not exact";
        aulo_reader_notice notice;
        while (aulo_reader_notice_get(r.r, &notice))
          EXPECT_NE(notice.kind, AULO_NOTICE_DAMAGE)
              << label(k, options) << ": the pre-roll of a seek to " << target << " told damage";
      }
    }
  }
}

// Junk between two whole frames that no run of frames could fill leaves the decode as it was,
// bit for bit, though the frame after it takes main data from the frames before it.
TEST(Reader, JunkBetweenWholeFramesChangesNothing) {
  const Bytes one = {0x00};
  const Bytes false_free_format = {0xff, 0xe5, 0x08, 0x00};  // MPEG 2.5 Layer II at 8000 Hz
  for (const char *name : {"cbr-128.mp3", "lsf-vbr.mp3", "mpeg25-8k.mp3", "mono-crc.mp3",
                           "free-layer3.mp3"}) {
    const Bytes clean = data(name);
    const std::vector<size_t> starts = frame_starts(clean);
    const size_t j = reaching_frame(clean, starts);
    ASSERT_NE(j, 0u) << name << ": no frame takes main data from the frames before it";
    // A false header of the stream's own kind inside the junk, which no frame follows.
    Bytes own_kind(20, 0x33);
    std::copy_n(clean.begin() + static_cast<long>(starts[j]), 4, own_kind.begin() + 3);
    const struct {
      const char *what;
      Bytes junk;
    } cases[] = {{"one byte", one},
                 {"a false free-format header", false_free_format},
                 {"a false header of the stream's kind", own_kind}};
    Reader reference(aulo_reader_open_memory(clean.data(), clean.size(), 0, nullptr));
    ASSERT_NE(reference.r, nullptr) << name;
    const Samples want = read_all(reference.r);
    for (const auto &c : cases) {
      const Bytes bytes = with_junk(clean, starts[j], c.junk);
      Reader r(aulo_reader_open_memory(bytes.data(), bytes.size(), 0, nullptr));
      ASSERT_NE(r.r, nullptr) << name << ", " << c.what;
      EXPECT_TRUE(read_all(r.r) == want) << name << ", " << c.what << ": not the clean decode";
      int junk = 0, damage = 0;
      aulo_reader_notice notice;
      while (aulo_reader_notice_get(r.r, &notice)) {
        junk += notice.kind == AULO_NOTICE_JUNK;
        damage += notice.kind == AULO_NOTICE_DAMAGE;
      }
      EXPECT_EQ(junk, 1) << name << ", " << c.what;
      EXPECT_EQ(damage, 0) << name << ", " << c.what;
    }
  }
}

// A frame whose header is lost leaves its body as junk as long as a frame: the frame after it,
// whose main data begins there, is silence (its main data is not found), never the bytes of the
// frames before decoded as its own.
TEST(Reader, ALostHeaderSilencesTheFrameThatReachesIntoIt) {
  for (const char *name : {"cbr-128.mp3", "lsf-vbr.mp3", "mpeg25-8k.mp3", "free-layer3.mp3"}) {
    Bytes bytes = data(name);
    const std::vector<size_t> starts = frame_starts(bytes);
    const size_t j = reaching_frame(bytes, starts);
    ASSERT_NE(j, 0u) << name;
    std::fill_n(bytes.begin() + static_cast<long>(starts[j - 1]), 4, 0);
    Reader r(aulo_reader_open_memory(bytes.data(), bytes.size(), 0, nullptr));
    ASSERT_NE(r.r, nullptr) << name;
    read_all(r.r);
    std::vector<std::tuple<int, int, int64_t>> told;
    aulo_reader_notice notice;
    while (aulo_reader_notice_get(r.r, &notice))
      told.emplace_back(notice.kind, notice.code, notice.offset);
    // The frame after it may begin its main data there too.
    std::vector<std::tuple<int, int, int64_t>> want = {
        {AULO_NOTICE_JUNK, AULO_ERROR_LOST_SYNC, starts[j - 1]},
        {AULO_NOTICE_DAMAGE, AULO_ERROR_MAIN_DATA_BEGIN, starts[j]},
        {AULO_NOTICE_DAMAGE, AULO_ERROR_MAIN_DATA_BEGIN, starts[j + 1]}};
    if (told.size() == 2) want.pop_back();
    EXPECT_EQ(told, want) << name;
  }
}

// A failed CRC replays the last good frame once: a second failure in a row is silence, and a
// failure after a good frame replays again.
TEST(Reader, CrcFailuresReplayOnceInARow) {
  const std::pair<const char *, Bytes> streams[] = {{"Layer I", sample("sample.mp1")},
                                                    {"Layer III", data("mono-crc.mp3")}};
  for (auto [name, bytes] : streams) {
    const std::vector<size_t> starts = frame_starts(bytes);
    ASSERT_GT(starts.size(), 8u) << name;
    constexpr size_t failing[] = {5, 6, 8};
    for (size_t i : failing) bytes[starts[i] + 4] ^= 0x01;  // the CRC word
    Reader r(aulo_reader_open_memory(bytes.data(), bytes.size(), 0, nullptr));
    ASSERT_NE(r.r, nullptr) << name;
    read_all(r.r);
    std::vector<std::tuple<int, int64_t, int>> told;
    aulo_reader_notice notice;
    while (aulo_reader_notice_get(r.r, &notice)) {
      EXPECT_EQ(notice.code, AULO_ERROR_CRC) << name;
      told.emplace_back(notice.kind, notice.offset, notice.replayed);
    }
    const std::vector<std::tuple<int, int64_t, int>> want = {
        {AULO_NOTICE_DAMAGE, starts[5], 1},
        {AULO_NOTICE_DAMAGE, starts[6], 0},
        {AULO_NOTICE_DAMAGE, starts[8], 1}};
    EXPECT_EQ(told, want) << name;
  }
}

TEST(Reader, AFormatChangeEndsARead) {
  Bytes joined = data("cbr-128.mp3");
  append(joined, data("mono-crc.mp3"));
  append(joined, data("lsf-vbr.mp3"));
  Reader r(aulo_reader_open_memory(joined.data(), joined.size(), 0, nullptr));
  ASSERT_NE(r.r, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> formats;
  std::vector<aulo_fixed_t> buffer(2 * 100000);
  for (;;) {
    struct aulo_reader_info info;
    aulo_reader_info(r.r, &info);
    const long got = aulo_reader_read(r.r, buffer.data(), 100000, AULO_PCM_FIXED);
    if (got <= 0) break;
    formats.push_back({info.samplerate, info.channels});
  }
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{44100, 2}, {44100, 1}, {22050, 2}};
  EXPECT_EQ(formats, want);
}

// The end tags are found before the first frame (no frame may take their bytes for its own),
// but the tags before that frame still give their keys first, whether the input can seek or not.
TEST(Reader, TheTagsBeforeTheFirstFrameGiveKeysFirst) {
  Bytes bytes = aulo_test::id3v2_tag(u"Front");
  append(bytes, data("layer2.mp2"));
  append(bytes, aulo_test::id3v1_tag("Back", "Artist", "Album", "2001", 3));
  for (bool seekable : {true, false}) {
    Pieces pieces{&bytes};
    const aulo_io io{Pieces::read, seekable ? Pieces::seek : nullptr,
                     seekable ? Pieces::size : nullptr};
    Reader r(aulo_reader_open_io(&io, &pieces, 0, nullptr));
    ASSERT_NE(r.r, nullptr);
    EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "Front") << (seekable ? "seekable" : "a pipe");
    EXPECT_STREQ(aulo_reader_tag(r.r, "artist"), "Artist") << (seekable ? "seekable" : "a pipe");
  }
}

TEST(Reader, TagsNoticesAndErrors) {
  const Kind joined = kinds()[9];
  Reader r(aulo_reader_open_memory(joined.bytes.data(), joined.bytes.size(), 0, nullptr));
  ASSERT_NE(r.r, nullptr);
  EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "First") << "the first tag wins";
  EXPECT_STREQ(aulo_reader_tag(r.r, "APE:Title"), "Hello") << "the tags at the end are read at open";
  EXPECT_EQ(aulo_reader_tag(r.r, "artist"), nullptr) << "a tag between files is read when met";
  read_all(r.r);
  EXPECT_STREQ(aulo_reader_tag(r.r, "artist"), "Artist");
  std::vector<std::string> tags;
  aulo_reader_notice notice;
  while (aulo_reader_notice_get(r.r, &notice))
    if (notice.kind == AULO_NOTICE_TAG) tags.push_back(notice.name);
  const std::vector<std::string> want = {"ID3v2", "ID3v1", "ID3v2", "APEv2"};
  EXPECT_EQ(tags, want);

  struct Case {
    const char *what;
    Bytes bytes;
    int error;
  } cases[] = {
      {"junk", aulo_test::junk(5000), AULO_ERROR_NOT_MPEG},
      {"empty", {}, AULO_ERROR_NOT_MPEG},
      {"a WAV file", aulo_test::wave_file(2000), AULO_ERROR_FORMAT_RIFF_WAVE},
  };
  for (const Case &c : cases) {
    int error = 0;
    EXPECT_EQ(aulo_reader_open_memory(c.bytes.data(), c.bytes.size(), 0, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    aulo_stream probe;
    probe.error = static_cast<aulo_error>(error);
    EXPECT_NE(aulo_stream_errorstr(&probe), nullptr) << c.what;
  }
  int error = 0;
  EXPECT_EQ(aulo_reader_open_file("/nonexistent/file.mp3", 0, &error), nullptr);
  EXPECT_EQ(error, AULO_ERROR_OPEN);

  // A pipe seeks forward by decoding, and not back.
  const Bytes cbr = data("cbr-128.mp3");
  Pieces pieces{&cbr};
  const aulo_io io{Pieces::read, nullptr, nullptr};
  Reader pipe(aulo_reader_open_io(&io, &pieces, 0, nullptr));
  ASSERT_NE(pipe.r, nullptr);
  EXPECT_EQ(aulo_reader_seek(pipe.r, 5000), 0);
  EXPECT_EQ(aulo_reader_tell(pipe.r), 5000);
  EXPECT_EQ(aulo_reader_seek(pipe.r, 10), -1);
  EXPECT_EQ(aulo_reader_error(pipe.r), AULO_ERROR_SEEK_BACKWARD);
  aulo_fixed_t one[2];
  EXPECT_EQ(aulo_reader_read(pipe.r, one, 1, AULO_PCM_FIXED), 1) << "a refused seek ends nothing";
  EXPECT_EQ(aulo_reader_read(pipe.r, one, 1, 99), -1);
  EXPECT_EQ(aulo_reader_error(pipe.r), AULO_ERROR_ARGUMENT);
}

}  // namespace
