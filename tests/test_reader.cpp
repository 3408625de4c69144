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

// A file that can't be opened gives an empty vector and no error, so a caller that depends on the
// contents has to check for emptiness itself.
Bytes read_file(const std::string &name) {
  Bytes bytes;
  if (FILE *f = std::fopen(name.c_str(), "rb")) {
    // c has to be an int: EOF lies outside the range of a byte, so a 0xFF in the data, which every
    // MPEG sync word starts with, doesn't end the loop early.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// The directory macro must expand to a string literal, because the "/" is joined to it by literal
// concatenation at compile time.
Bytes data(const char *name) { return read_file(std::string(AULO_READER_DATA_DIR "/") + name); }
Bytes sample(const char *name) { return read_file(std::string(AULO_SAMPLES_DIR "/") + name); }

// Owns the handle and closes it at the end of the scope, also when a failed ASSERT returns from
// the test early. Copying is deleted because two owners would close the same handle twice.
struct Reader {
  aulo_reader *r = nullptr;
  explicit Reader(aulo_reader *reader) : r(reader) {}
  ~Reader() { aulo_reader_close(r); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
};

// Tells the count at the reader's present position. Callers ask again after moving on, since
// joined streams can change from stereo to mono.
unsigned channels(aulo_reader *r) {
  struct aulo_reader_info info;
  aulo_reader_info(r, &info);
  return info.channels;
}

// Everything a reader gives from where it is, in blocks of `block` samples.
Samples read_all(aulo_reader *r, unsigned long block = 1000, size_t limit = SIZE_MAX) {
  Samples out;
  // Block counts samples per channel, so the buffer has room for two channels of each.
  std::vector<aulo_fixed_t> buffer(2 * block);
  size_t samples = 0;
  while (samples < limit) {
    // Asked before the read because it describes the samples about to come. A read ends at a
    // format change, so one count fits the whole block.
    const unsigned n = channels(r);
    // The result counts samples per channel: 0 is the end of the stream and a negative value an
    // error. 1000 samples of stereo put 2000 values in the buffer.
    const long got = aulo_reader_read(r, buffer.data(), block, AULO_PCM_FIXED);
    EXPECT_GE(got, 0) << "error " << aulo_reader_error(r);
    if (got <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got * n);
    // The limit is tested between reads and doesn't shorten a block, so the total lands on it
    // exactly when the blocks come back full: a limit of 3000 in blocks of 500 is six reads.
    samples += static_cast<size_t>(got);
  }
  return out;
}

// A host's input in memory, given in random short pieces; seekable or not.
struct Pieces {
  // Borrowed, not copied: the bytes must outlive both this object and the reader that uses it as
  // its handle.
  const Bytes *bytes;
  size_t at = 0;
  // The fixed seed gives each new object the same sequence of piece lengths, so a failure can be
  // repeated.
  std::mt19937 random{5};

  static long read(void *handle, void *buffer, unsigned long size) {
    auto &p = *static_cast<Pieces *>(handle);
    const size_t left = p.bytes->size() - p.at;
    // At least one byte is drawn, then the piece is cut to what is left and to what was asked for.
    // With 300 bytes left and 4000 drawn, 300 are given; the call after that gives 0, which is the
    // end of the input.
    size_t n = std::uniform_int_distribution<size_t>(1, 5000)(p.random);
    n = std::min({n, left, static_cast<size_t>(size)});
    std::copy_n(p.bytes->begin() + static_cast<long>(p.at), n, static_cast<uint8_t *>(buffer));
    p.at += n;
    return static_cast<long>(n);
  }
  static int seek(void *handle, int64_t offset) {
    auto &p = *static_cast<Pieces *>(handle);
    // An offset equal to the size is accepted: it stands at the end, where the next read gives 0.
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
  // The zero bytes are registered along with the stream, so its last frame still has
  // AULO_BUFFER_GUARD bytes behind it in the buffer.
  buffer.resize(buffer.size() + AULO_BUFFER_GUARD, 0);
  aulo_stream stream;
  aulo_frame frame;
  // Static storage keeps its contents from one call to the next, so aulo_synth_init below must run
  // on every call, or the filter state of one stream would reach the samples of the following one.
  static aulo_synth synth;
  aulo_stream_init(&stream);
  aulo_frame_init(&frame);
  aulo_synth_init(&synth);
  // Set after aulo_stream_init, which resets the options to 0.
  stream.options = options;
  aulo_stream_buffer(&stream, buffer.data(), buffer.size());
  Samples out;
  // A continue still runs the loop's last expression, so first is true for the first attempt
  // alone, whether that attempt decodes or fails.
  for (bool first = true;; first = false) {
    if (aulo_frame_decode(&frame, &stream) == -1) {
      // Running out of input is an unrecoverable code too, so this is also the normal way out.
      // After a recoverable error the loop goes on with the next frame.
      if (!AULO_RECOVERABLE(stream.error)) break;
      continue;
    }
    // The information frame is decoded but not synthesised, so it adds no samples and leaves the
    // synthesis state as it was for the first audio frame.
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

// The last frame follows junk, holds four small frames that chain, and is followed by two
// bytes and `end` (tags): only the end of the input tells that those bytes cannot deny it, so a
// pipe must wait for the end before it takes the frames inside instead, and tags longer than the
// bytes that decide what follows a frame must not be judged as audio.
Bytes last_after_junk(const Bytes &end) {
  Bytes bytes = data("layer2.mp2");
  const size_t last = last_frame_start(bytes);
  const Bytes small = data("mpeg25-8k.mp3");
  std::copy_n(small.begin(), 4 * 144, bytes.begin() + static_cast<long>(last + 8));
  bytes = with_junk(bytes, last, aulo_test::junk(300));
  append(bytes, {0x20, 0x20});
  append(bytes, end);
  return bytes;
}

// The two flags aren't opposites. The joined and truncated inputs have neither set: they are left
// out of the comparison with the staged calls, yet their seeks must be exact.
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
  const Bytes v1 = aulo_test::id3v1_tag("Last", "Artist", "Album", "2001", 3);
  k.push_back({"a frame after junk, then two bytes and ID3v1", last_after_junk(v1), false, true});
  Bytes two = v1;
  append(two, v1);
  k.push_back({"a frame after junk, then two bytes and two ID3v1 tags", last_after_junk(two),
               false, true});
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
  // After the last frame a block that reads as an ID3v1 tag followed by a sync word, but whose
  // bytes hold the start of the ID3v1 tag that ends the input: only the end tells which.
  Bytes overlapped = data("layer2.mp2");
  Bytes block = aulo_test::id3v1_tag("TAG", "Artist", "Album", "2001", 3);
  append(overlapped, block);
  append(overlapped, {0xff, 0xfd, 0x00});
  k.push_back({"a tag-like block overlapping the end tag", overlapped, false});
  // Junk at a frame's start and in one's middle: lost syncs, a muted frame.
  Bytes junk_between = data("cbr-128.mp3");
  const Bytes noise = aulo_test::junk(700);
  for (const size_t at : {junk_between.size() / 2, junk_between.size() / 4 + 417 * 3 + 4 + 417})
    junk_between.insert(junk_between.begin() + static_cast<long>(at), noise.begin(), noise.end());
  k.push_back({"junk between frames", junk_between, false, true});
  return k;
}

// Inputs without MPEG audio, and the code that tells so.
struct NotMpeg {
  const char *what;
  Bytes bytes;
  int error;
};

std::vector<NotMpeg> not_mpeg() {
  return {{"junk", aulo_test::junk(5000), AULO_ERROR_NOT_MPEG},
          {"empty", {}, AULO_ERROR_NOT_MPEG},
          {"a WAV file", aulo_test::wave_file(2000), AULO_ERROR_FORMAT_RIFF_WAVE}};
}

// The options are tried one at a time and not combined, which is why label can compare for
// equality instead of testing bits.
constexpr int option_sets[] = {0, AULO_OPTION_NO_GAPLESS, AULO_OPTION_HALFSAMPLERATE};

std::string label(const Kind &k, int options) {
  return std::string(k.what) + (options == AULO_OPTION_NO_GAPLESS       ? ", no gapless"
                                : options == AULO_OPTION_HALFSAMPLERATE ? ", half rate"
                                                                        : "");
}

TEST(Reader, WholeDecodeEqualsTheStagedCallsAfterTrimming) {
  for (const Kind &k : kinds()) {
    if (!k.clean) continue;
    // Catches a fixture that couldn't be read, which arrives here as an empty vector.
    ASSERT_FALSE(k.bytes.empty()) << k.what << ": fixture missing";
    for (int options : option_sets) {
      int error = -1;
      Reader r(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), options, &error));
      ASSERT_NE(r.r, nullptr) << label(k, options) << ": error " << error;
      struct aulo_reader_info info;
      aulo_reader_info(r.r, &info);
      const unsigned n = info.channels;
      const Samples whole = read_all(r.r);
      // The staged calls get the half-rate bit alone, because trimming is done by hand below. A
      // non-empty info_kind says that the stream begins with an information frame, which is then
      // dropped.
      Samples want = staged(k.bytes, options & AULO_OPTION_HALFSAMPLERATE, info.info_kind[0] != 0);
      const bool trims = info.info_frames && !(options & AULO_OPTION_NO_GAPLESS);
      if (trims) {
        const unsigned shift = options & AULO_OPTION_HALFSAMPLERATE ? 1 : 0;
        // At half rate the reader reports half the samples per frame, so 576 is shifted back to
        // 1152 and the sums below are made at the full rate.
        const size_t spf = info.samples_per_frame << shift;
        // Halved after the addition, since halving the terms would round differently: a delay of
        // 577 gives 1106 >> 1 = 553, whereas 288 + 264 is 552.
        const size_t begin = (info.delay + 529) >> shift;
        // With 100 frames of 1152 samples and a padding of 1000, the end is 115200 + 529 - 1000 =
        // 114729, or 57364 at half rate.
        const size_t end = (info.info_frames * spf + 529 - info.padding) >> shift;
        // Must stop the test before the slice, whose iterators would otherwise run past the end of
        // the staged samples.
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
      // Reading to the end first means that the seek to 0 goes backward over the whole stream.
      const Samples whole = read_all(r.r);
      const int64_t length = aulo_reader_length(r.r);
      const unsigned n = channels(r.r);
      // The edges are the first two samples, the last one, the end and a place beyond it. Both
      // length and length + 5 must land on the end and read nothing.
      std::vector<int64_t> targets = {0, 1, length - 1, length, length + 5};
      for (int i = 0; i < 12; ++i)
        targets.push_back(std::uniform_int_distribution<int64_t>(0, length)(random));
      // One reader serves all the targets in turn, so each seek starts from wherever the previous
      // read stopped and goes forward or backward.
      for (int64_t target : targets) {
        ASSERT_EQ(aulo_reader_seek(r.r, target), 0) << label(k, options) << " to " << target;
        EXPECT_EQ(aulo_reader_tell(r.r), std::min(target, length)) << label(k, options);
        const Samples part = read_all(r.r, 500, 3000);
        const size_t from = static_cast<size_t>(std::min(target, length)) * n;
        // Keeps the comparison inside both vectors even when the size check below has failed,
        // since that check doesn't stop the test.
        const size_t count = std::min(part.size(), whole.size() - from);
        EXPECT_EQ(part.size(), std::min<size_t>(whole.size() - from, 3000 * n))
            << label(k, options) << " at " << target;
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(count),
                               whole.begin() + static_cast<long>(from)))
            << label(k, options) << ": seek to " << target << " is not exact";
        aulo_reader_notice notice;
        // Emptied after each target, so a damage notice is blamed on the seek that caused it. The
        // first round also takes those left by the whole decode.
        while (aulo_reader_notice_get(r.r, &notice))
          EXPECT_NE(notice.kind, AULO_NOTICE_DAMAGE)
              << label(k, options) << ": the pre-roll of a seek to " << target << " told damage";
      }
    }
  }
}

// ---- The fed reader ------------------------------------------------------------------------

using Notice = std::tuple<int, int, int64_t, int64_t, int64_t, std::string, int, uint32_t>;

std::vector<Notice> notices(aulo_reader *r) {
  std::vector<Notice> out;
  aulo_reader_notice n;
  while (aulo_reader_notice_get(r, &n))
    out.emplace_back(n.kind, n.code, n.offset, n.sample, n.length, n.name ? n.name : "",
                     n.replayed, n.dropped);
  return out;
}

// Reads what the bytes fed so far give; the error that stopped it: NEED_INPUT, or NONE at the
// end.
int drain(aulo_reader *r, Samples &out) {
  std::vector<aulo_fixed_t> buffer(2 * 1000);
  for (;;) {
    struct aulo_reader_info info;
    if (aulo_reader_info(r, &info) != 0) {
      const int error = aulo_reader_error(r);
      EXPECT_NE(error, AULO_ERROR_NONE) << "a failed info leaves a code";
      EXPECT_EQ(aulo_reader_read(r, buffer.data(), 1000, AULO_PCM_FIXED), -1)
          << "no samples before the first frame";
      return error;
    }
    const long got = aulo_reader_read(r, buffer.data(), 1000, AULO_PCM_FIXED);
    if (got <= 0) return got == 0 ? AULO_ERROR_NONE : aulo_reader_error(r);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got * info.channels);
  }
}

// The pieces a host feeds: the cuts of the input (each the end of a piece).
std::vector<size_t> cuts(const Kind &k, const char *how) {
  const size_t size = k.bytes.size();
  std::vector<size_t> at;
  if (std::string(how) == "one byte at a time") {
    for (size_t i = 1; i <= size; ++i) at.push_back(i);
  } else if (std::string(how) == "random 1..5000") {
    std::mt19937 random(static_cast<unsigned>(size));
    for (size_t i = 0; i < size;)
      at.push_back(i = std::min(size, i + std::uniform_int_distribution<size_t>(1, 5000)(random)));
  } else if (std::string(how) == "frame by frame") {
    Reader r(aulo_reader_open_memory(k.bytes.data(), size, 0, nullptr));
    aulo_header h;
    int64_t offset;
    for (int64_t i = 1; aulo_reader_frame(r.r, i, &h, &offset) == 0; ++i)
      at.push_back(static_cast<size_t>(offset));
    at.push_back(size);
  } else {
    at.push_back(size);
  }
  return at;
}

TEST(Reader, AFedReaderGivesMemorysSamplesAndNoticesWhateverTheCuts) {
  constexpr const char *ways[] = {"one byte at a time", "random 1..5000", "frame by frame",
                                  "whole"};
  for (const Kind &k : kinds())
    for (int options : option_sets) {
      Reader memory(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), options, nullptr));
      ASSERT_NE(memory.r, nullptr) << label(k, options);
      const Samples whole = read_all(memory.r);
      const std::vector<Notice> told = notices(memory.r);
      // A fed reader decides a frame once the header after it (and what may end the input)
      // is in hand: no later than the third audio frame's header and the bytes that decide
      // what follows a frame.
      aulo_header h;
      int64_t third = 0;
      const size_t bound = aulo_reader_frame(memory.r, 2, &h, &third) == 0
                               ? static_cast<size_t>(third) + 4 + 160 + 1
                               : k.bytes.size();
      for (const char *how : ways) {
        SCOPED_TRACE(label(k, options) + ", " + how);
        int error = -1;
        Reader fed(aulo_reader_open_feed(options, &error));
        ASSERT_NE(fed.r, nullptr);
        EXPECT_EQ(error, AULO_ERROR_NONE);
        Samples got;
        size_t from = 0, first_sample_after = 0;
        for (const size_t to : cuts(k, how)) {
          ASSERT_EQ(aulo_reader_feed(fed.r, k.bytes.data() + from, to - from), 0);
          from = to;
          ASSERT_EQ(drain(fed.r, got), AULO_ERROR_NEED_INPUT) << "at byte " << to;
          if (!first_sample_after && !got.empty()) first_sample_after = to;
        }
        ASSERT_EQ(aulo_reader_feed_end(fed.r), 0);
        EXPECT_EQ(drain(fed.r, got), AULO_ERROR_NONE);
        EXPECT_EQ(got.size(), whole.size());
        EXPECT_TRUE(got == whole) << "not memory's samples";
        EXPECT_EQ(notices(fed.r), told);
        EXPECT_EQ(aulo_reader_length(fed.r), -1);
        if (options == AULO_OPTION_NO_GAPLESS && std::string(how) == "one byte at a time") {
          EXPECT_LE(first_sample_after, bound) << "bytes fed before the first sample";
        }
      }
    }
}

// A pipe that gives one byte a read: an open reads only what decides the first frame (its
// tags, the frame and the header after it), and the reading plays memory's samples.
TEST(Reader, AnOpenReadsOnlyWhatDecidesTheFirstFrame) {
  struct Trickle {
    const Bytes *bytes;
    size_t at = 0;
    static long read(void *handle, void *buffer, unsigned long) {
      auto &t = *static_cast<Trickle *>(handle);
      if (t.at == t.bytes->size()) return 0;
      *static_cast<uint8_t *>(buffer) = (*t.bytes)[t.at++];
      return 1;
    }
  };
  for (const Kind &k : kinds()) {
    Reader memory(aulo_reader_open_memory(k.bytes.data(), k.bytes.size(), 0, nullptr));
    ASSERT_NE(memory.r, nullptr) << k.what;
    aulo_header h;
    int64_t third = 0;
    const size_t bound = aulo_reader_frame(memory.r, 2, &h, &third) == 0
                             ? static_cast<size_t>(third) + 4 + 160 + 1
                             : k.bytes.size();
    Trickle pipe{&k.bytes};
    const aulo_io io{Trickle::read, nullptr, nullptr};
    Reader r(aulo_reader_open_io(&io, &pipe, 0, nullptr));
    ASSERT_NE(r.r, nullptr) << k.what;
    EXPECT_LE(pipe.at, bound) << k.what << ": bytes read before the open returned";
    EXPECT_TRUE(read_all(r.r) == read_all(memory.r)) << k.what << ": not memory's samples";
  }
}

// A host whose reads fail once half the input has passed, and whose seeks there fail, while it
// is broken: each call that meets it fails with AULO_ERROR_IO, never an end or a length, and
// leaves the reader where it was; once the host mends, the same calls give memory's answers.
TEST(Reader, AFailedHostReadOrSeekFailsTheCallAndLeavesTheReaderWhereItWas) {
  struct Flaky {
    const Bytes *bytes;
    size_t at = 0;
    bool broken = false;
    size_t half() const { return bytes->size() / 2; }
    static long read(void *handle, void *buffer, unsigned long size) {
      auto &f = *static_cast<Flaky *>(handle);
      if (f.broken && f.at >= f.half()) return -1;
      const size_t n = std::min<size_t>(size, (f.broken ? f.half() : f.bytes->size()) - f.at);
      std::copy_n(f.bytes->begin() + static_cast<long>(f.at), n, static_cast<uint8_t *>(buffer));
      f.at += n;
      return static_cast<long>(n);
    }
    static int seek(void *handle, int64_t offset) {
      auto &f = *static_cast<Flaky *>(handle);
      if (f.broken && static_cast<size_t>(offset) > f.half()) {
        f.at = 0;  // a failed seek may leave the position anywhere
        return -1;
      }
      f.at = static_cast<size_t>(offset);
      return 0;
    }
    static int64_t size(void *handle) {
      return static_cast<int64_t>(static_cast<Flaky *>(handle)->bytes->size());
    }
  };
  const Bytes input = sample("sample.mp1");  // longer than the reader's window
  Reader memory(aulo_reader_open_memory(input.data(), input.size(), 0, nullptr));
  const Samples whole = read_all(memory.r);
  const int64_t length = aulo_reader_length(memory.r);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "a pipe");
    Flaky host{&input};
    const aulo_io io{Flaky::read, seekable ? Flaky::seek : nullptr,
                     seekable ? Flaky::size : nullptr};
    Reader r(aulo_reader_open_io(&io, &host, 0, nullptr));
    ASSERT_NE(r.r, nullptr);
    Samples got = read_all(r.r, 384, 3 * 384);
    host.broken = true;
    aulo_fixed_t pcm[2 * 1152];
    long n;
    while ((n = aulo_reader_read(r.r, pcm, 1152, AULO_PCM_FIXED)) > 0)
      got.insert(got.end(), pcm, pcm + 2 * n);
    const int64_t at = aulo_reader_tell(r.r);
    EXPECT_EQ(n, -1) << "a failed read is no end";
    EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_IO);
    EXPECT_EQ(aulo_reader_read(r.r, pcm, 1152, AULO_PCM_FIXED), -1) << "nor on a second call";
    EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_IO);
    struct aulo_reader_info info;
    EXPECT_EQ(aulo_reader_info(r.r, &info), -1) << "the next format is not known";
    if (seekable) {
      EXPECT_EQ(aulo_reader_length(r.r), -1) << "a failed scan is no length";
      EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_IO);
      EXPECT_EQ(aulo_reader_seek(r.r, 576), -1);
      EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_IO);
    }
    EXPECT_EQ(aulo_reader_tell(r.r), at) << "the failed calls moved the reader";
    host.broken = false;
    const Samples rest = read_all(r.r);
    EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_NONE) << "a read that succeeds clears it";
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == whole) << "the reading went on where it was";
    if (!seekable) continue;
    EXPECT_EQ(aulo_reader_length(r.r), length);
    ASSERT_EQ(aulo_reader_seek(r.r, 576), 0);
    EXPECT_EQ(aulo_reader_tell(r.r), 576);
    EXPECT_TRUE(read_all(r.r) == Samples(whole.begin() + 2 * 576, whole.end()));
  }
}

TEST(Reader, AFedReaderTellsWhatItNeedsAndWhatStopsIt) {
  const Bytes cbr = data("cbr-128.mp3");
  Reader r(aulo_reader_open_feed(0, nullptr));
  ASSERT_NE(r.r, nullptr);
  struct aulo_reader_info info;
  aulo_fixed_t pcm[2 * 1152];
  EXPECT_EQ(aulo_reader_info(r.r, &info), -1) << "no frame is known yet";
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_NEED_INPUT);
  EXPECT_EQ(aulo_reader_read(r.r, pcm, 1152, AULO_PCM_FIXED), -1);
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_NEED_INPUT);
  ASSERT_EQ(aulo_reader_feed(r.r, cbr.data(), 3000), 0);
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_NONE) << "feeding clears NEED_INPUT";
  ASSERT_EQ(aulo_reader_info(r.r, &info), 0);
  EXPECT_EQ(info.samplerate, 44100u);
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_NONE);
  // A seek forward is done as the bytes come; back, never.
  EXPECT_EQ(aulo_reader_seek(r.r, 5000), 0);
  EXPECT_EQ(aulo_reader_tell(r.r), 5000);
  EXPECT_EQ(aulo_reader_seek(r.r, 10), -1);
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_SEEK_BACKWARD);
  ASSERT_EQ(aulo_reader_feed(r.r, cbr.data() + 3000, cbr.size() - 3000), 0);
  ASSERT_EQ(aulo_reader_feed_end(r.r), 0);
  EXPECT_EQ(aulo_reader_read(r.r, pcm, 1, AULO_PCM_FIXED), 1);
  EXPECT_EQ(aulo_reader_tell(r.r), 5001);
  EXPECT_EQ(aulo_reader_feed(r.r, cbr.data(), 1), -1) << "nothing is fed after the end";
  EXPECT_EQ(aulo_reader_error(r.r), AULO_ERROR_ARGUMENT);

  for (const NotMpeg &c : not_mpeg()) {
    Reader fed(aulo_reader_open_feed(0, nullptr));
    ASSERT_EQ(aulo_reader_feed(fed.r, c.bytes.data(), c.bytes.size()), 0) << c.what;
    ASSERT_EQ(aulo_reader_feed_end(fed.r), 0);
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(aulo_reader_read(fed.r, pcm, 1, AULO_PCM_FIXED), -1) << c.what;
      EXPECT_EQ(aulo_reader_error(fed.r), c.error) << c.what;
    }
    EXPECT_EQ(aulo_reader_info(fed.r, &info), -1) << c.what;
    EXPECT_EQ(aulo_reader_error(fed.r), c.error) << c.what;
  }
  Reader file(aulo_reader_open_memory(cbr.data(), cbr.size(), 0, nullptr));
  EXPECT_EQ(aulo_reader_feed(file.r, cbr.data(), 1), -1) << "only a fed reader is fed";
  EXPECT_EQ(aulo_reader_error(file.r), AULO_ERROR_ARGUMENT);
}

// Junk between two whole frames that no run of frames could fill leaves the decode as it was,
// bit for bit, though the frame after it takes main data from the frames before it.
// The tags that end an input are no audio, whatever their kinds and number: with them a stream
// gives the samples it gives without them, from memory, a pipe, an input that seeks but tells
// no size and a fed reader, though its last frame stands only if they are not taken for what
// follows it.
TEST(Reader, TheTagsThatEndAnInputChangeNoSample) {
  const Bytes v1 = aulo_test::id3v1_tag("Last", "Artist", "Album", "2001", 3);
  const Bytes footed = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 1, 0,
                        '3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 1};
  const auto run = [](std::initializer_list<Bytes> tags) {
    Bytes out;
    for (const Bytes &t : tags) append(out, t);
    return out;
  };
  const struct {
    const char *what;
    Bytes tags;
  } cases[] = {{"ID3v1", v1},
               {"two ID3v1 tags", run({v1, v1})},
               {"three ID3v1 tags", run({v1, v1, v1})},
               {"APEv2 and ID3v1", run({aulo_test::ape_tag(true), v1})},
               {"Lyrics3 and ID3v1", run({aulo_test::lyrics3_tag(), v1})},
               {"ID3v2 with a footer and ID3v1", run({footed, v1})}};
  const Bytes bare = last_after_junk({});
  Reader reference(aulo_reader_open_memory(bare.data(), bare.size(), 0, nullptr));
  ASSERT_NE(reference.r, nullptr);
  const Samples want = read_all(reference.r);
  for (const auto &c : cases) {
    const Bytes bytes = last_after_junk(c.tags);
    Reader memory(aulo_reader_open_memory(bytes.data(), bytes.size(), 0, nullptr));
    ASSERT_NE(memory.r, nullptr) << c.what;
    EXPECT_TRUE(read_all(memory.r) == want) << c.what << ": memory";
    for (const bool seek : {false, true}) {
      Pieces pieces{&bytes};
      const aulo_io io{Pieces::read, seek ? Pieces::seek : nullptr, nullptr};
      Reader host(aulo_reader_open_io(&io, &pieces, 0, nullptr));
      ASSERT_NE(host.r, nullptr) << c.what;
      EXPECT_TRUE(read_all(host.r) == want) << c.what << (seek ? ": no size" : ": a pipe");
    }
    Reader fed(aulo_reader_open_feed(0, nullptr));
    Samples got;
    ASSERT_EQ(aulo_reader_feed(fed.r, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(drain(fed.r, got), AULO_ERROR_NEED_INPUT) << c.what;
    ASSERT_EQ(aulo_reader_feed_end(fed.r), 0);
    EXPECT_EQ(drain(fed.r, got), AULO_ERROR_NONE) << c.what;
    EXPECT_TRUE(got == want) << c.what << ": fed";
  }
}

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
  // Each file must fit into one read of 100000 samples, or its format would be listed twice.
  std::vector<aulo_fixed_t> buffer(2 * 100000);
  for (;;) {
    struct aulo_reader_info info;
    // Asked before the read: once a read has stopped at a change, this must already describe the
    // next file.
    aulo_reader_info(r.r, &info);
    const long got = aulo_reader_read(r.r, buffer.data(), 100000, AULO_PCM_FIXED);
    if (got <= 0) break;
    formats.push_back({info.samplerate, info.channels});
  }
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{44100, 2}, {44100, 1}, {22050, 2}};
  EXPECT_EQ(formats, want);
}

// Files of other layers, rates and channel counts joined: a linear decode starts the stages
// afresh at each change, so a seek into any frame after one, the first ones too, gives the
// samples of the linear decode, with the format of what it reads; each seek follows a read at
// the end, which must leave nothing of the last frame's format behind.
TEST(Reader, SeeksAcrossChangesOfFormatAreExact) {
  const struct Case {
    const char *what;
    std::vector<const char *> parts;
  } cases[] = {
      {"Layer II, then Layer III", {"layer2.mp2", "cbr-128.mp3"}},
      {"Layer III, then Layer II", {"cbr-128.mp3", "layer2.mp2"}},
      {"22050 Hz, then 44100 Hz", {"lsf-vbr.mp3", "cbr-128.mp3"}},
      {"8000 Hz, then 22050 Hz mono", {"mpeg25-8k.mp3", "tone-22050-mono.mp3"}},
      {"stereo, mono, stereo", {"cbr-128.mp3", "mono-crc.mp3", "cbr-128.mp3"}},
  };
  for (const Case &c : cases) {
    Bytes joined;
    for (const char *part : c.parts) append(joined, data(part));
    Reader r(aulo_reader_open_memory(joined.data(), joined.size(), 0, nullptr));
    ASSERT_NE(r.r, nullptr) << c.what;
    // Each sample's first value in the linear decode, and its format.
    Samples whole;
    std::vector<size_t> value_of;
    std::vector<std::pair<uint32_t, unsigned>> format_of;
    std::vector<aulo_fixed_t> buffer(2 * 4096);
    for (;;) {
      struct aulo_reader_info info;
      aulo_reader_info(r.r, &info);
      const long got = aulo_reader_read(r.r, buffer.data(), 4096, AULO_PCM_FIXED);
      if (got <= 0) break;
      for (long i = 0; i < got; ++i) {
        value_of.push_back(whole.size() + static_cast<size_t>(i) * info.channels);
        format_of.push_back({info.samplerate, info.channels});
      }
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + got * info.channels);
    }
    const auto length = static_cast<int64_t>(value_of.size());
    ASSERT_EQ(aulo_reader_length(r.r), length) << c.what;
    for (int64_t target = 0; target < length; target += 96) {
      ASSERT_EQ(aulo_reader_seek(r.r, length + 5), 0) << c.what;
      EXPECT_EQ(aulo_reader_read(r.r, buffer.data(), 1, AULO_PCM_FIXED), 0) << c.what;
      ASSERT_EQ(aulo_reader_seek(r.r, target), 0) << c.what;
      struct aulo_reader_info info;
      aulo_reader_info(r.r, &info);
      const auto at = static_cast<size_t>(target);
      EXPECT_EQ(std::make_pair(info.samplerate, info.channels), format_of[at])
          << c.what << ": the info after a seek to " << target;
      const Samples part = read_all(r.r, 500, 1200);
      const size_t from = value_of[at];
      ASSERT_LE(part.size(), whole.size() - from) << c.what << " at " << target;
      EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(from)))
          << c.what << ": a seek to " << target << " is not exact";
    }
  }
}

// The end tags are found before the first frame (no frame may take their bytes for its own),
// but the tags before that frame still give their keys first, whether the input can seek or not
// (a pipe reads its end tags at its end, which an open no longer waits for).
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
    if (!seekable) read_all(r.r);
    EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "Front") << (seekable ? "seekable" : "a pipe");
    EXPECT_STREQ(aulo_reader_tag(r.r, "artist"), "Artist") << (seekable ? "seekable" : "a pipe");
  }
}

// The store holds the tags before the first frame and those that end the input: the same keys
// for every kind of input and whatever the host does first. A tag between joined files is only
// told, and neither the length scan nor a seek reads one.
TEST(Reader, TheSameBytesGiveTheSameTagsWhateverTheInputAndTheOrderOfCalls) {
  Bytes bytes = aulo_test::id3v2_tag(u"First");
  append(bytes, data("cbr-128.mp3"));
  append(bytes, aulo_test::id3v1_tag("Second", "Middle", "Between", "1999", 2));
  append(bytes, aulo_test::id3v2_tag(u"Third"));
  // More than a read chunk: a pipe meets the tag between the files long before the end.
  for (int i = 0; i < 5; ++i) append(bytes, data("cbr-128.mp3"));
  append(bytes, aulo_test::id3v1_tag("Last", "End", "Record", "2001", 3));
  const std::string path = testing::TempDir() + "reader-tags.mp3";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  enum Input { memory, file, seekable, no_size, pipe, fed };
  const struct {
    Input input;
    const char *what;
  } inputs[] = {{memory, "memory"},
                {file, "a file"},
                {seekable, "callbacks that seek"},
                {no_size, "callbacks that seek but tell no size"},
                {pipe, "a pipe"},
                {fed, "a fed reader, given all in 4 KiB pieces"}};
  enum Order { read_through, length_and_seek, seek_past_the_end };
  const struct {
    Order order;
    const char *what;
  } orders[] = {{read_through, "read to the end"},
                {length_and_seek, "the length and a seek into the second file, then read"},
                {seek_past_the_end, "a seek past the end, back to the start, then read"}};
  for (const auto &input : inputs)
    for (const auto &order : orders) {
      const std::string what = std::string(input.what) + ", " + order.what;
      Pieces pieces{&bytes};
      const aulo_io io{Pieces::read, input.input == pipe ? nullptr : Pieces::seek,
                       input.input == seekable ? Pieces::size : nullptr};
      Reader r(input.input == memory ? aulo_reader_open_memory(bytes.data(), bytes.size(), 0,
                                                               nullptr)
               : input.input == file ? aulo_reader_open_file(path.c_str(), 0, nullptr)
               : input.input == fed  ? aulo_reader_open_feed(0, nullptr)
                                     : aulo_reader_open_io(&io, &pieces, 0, nullptr));
      ASSERT_NE(r.r, nullptr) << what;
      if (input.input == fed) {
        for (size_t at = 0; at < bytes.size(); at += 4096) {
          const size_t n = std::min<size_t>(4096, bytes.size() - at);
          ASSERT_EQ(aulo_reader_feed(r.r, bytes.data() + at, n), 0) << what;
        }
        ASSERT_EQ(aulo_reader_feed_end(r.r), 0);
      } else {
        EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "First") << what << ", at open";
      }
      // The end of an input of unknown size is known once reading reaches it.
      const bool sized = input.input == memory || input.input == file || input.input == seekable;
      if (sized) {
        EXPECT_STREQ(aulo_reader_tag(r.r, "artist"), "End") << what << ", at open";
      }
      if (order.order == length_and_seek) {
        aulo_reader_length(r.r);
        EXPECT_EQ(aulo_reader_seek(r.r, 50000), 0) << what;
      }
      if (order.order == seek_past_the_end) {
        EXPECT_EQ(aulo_reader_seek(r.r, 1 << 30), 0) << what;
        aulo_fixed_t one[2];
        EXPECT_EQ(aulo_reader_read(r.r, one, 1, AULO_PCM_FIXED), 0) << what;
        EXPECT_EQ(aulo_reader_seek(r.r, 0), input.input == pipe || input.input == fed ? -1 : 0)
            << what;
      }
      read_all(r.r);
      EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "First") << what;
      EXPECT_STREQ(aulo_reader_tag(r.r, "artist"), "End") << what;
      EXPECT_STREQ(aulo_reader_tag(r.r, "album"), "Record") << what;
    }
  std::remove(path.c_str());
}

TEST(Reader, TagsNoticesAndErrors) {
  const Kind joined = kinds()[9];
  Reader r(aulo_reader_open_memory(joined.bytes.data(), joined.bytes.size(), 0, nullptr));
  ASSERT_NE(r.r, nullptr);
  EXPECT_STREQ(aulo_reader_tag(r.r, "title"), "First") << "the first tag wins";
  EXPECT_STREQ(aulo_reader_tag(r.r, "APE:Title"), "Hello") << "the tags at the end are read at open";
  read_all(r.r);
  EXPECT_EQ(aulo_reader_tag(r.r, "artist"), nullptr) << "a tag between files is told, not read";
  std::vector<std::string> tags;
  aulo_reader_notice notice;
  while (aulo_reader_notice_get(r.r, &notice))
    if (notice.kind == AULO_NOTICE_TAG) tags.push_back(notice.name);
  const std::vector<std::string> want = {"ID3v2", "ID3v1", "ID3v2", "APEv2"};
  EXPECT_EQ(tags, want);

  for (const NotMpeg &c : not_mpeg()) {
    int error = 0;
    EXPECT_EQ(aulo_reader_open_memory(c.bytes.data(), c.bytes.size(), 0, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_NE(aulo_errorstr(error), nullptr) << c.what;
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
