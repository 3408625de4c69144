// The thread splitter of aulo-decode: parts of a size the test chooses, handed over in order,
// give the samples and the notices of one reader read from start to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "parallel.h"
#include "tool_fixtures.h"

namespace {

using aulo_test::Bytes;

// Samples are interleaved stereo, so `pcm` holds two values for each sample counted by the reader
// or a part.
struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<aulo_reader_notice> notices;
};

// Appends in the order of the calls, without sorting or locking: parts handed over out of order
// would show up as wrong samples, and calls must not overlap.
bool take(void *context, const tool::Part &part) {
  auto &out = *static_cast<Decoded *>(context);
  const auto *pcm = static_cast<const int16_t *>(part.pcm);
  out.pcm.insert(out.pcm.end(), pcm, pcm + 2 * part.samples);
  out.notices.insert(out.notices.end(), part.notices, part.notices + part.notice_count);
  return true;
}

// One reader from start to end.
Decoded one_reader(const std::string &path) {
  Decoded out;
  aulo_reader *r = aulo_reader_open_file(path.c_str(), 0, nullptr);
  std::vector<int16_t> block(2 * 1000);
  long n;
  // A read may return fewer than 1000 samples, so only the 2 * n values it filled are kept.
  // Notices are collected after the loop, once the whole stream has been read.
  while ((n = aulo_reader_read(r, block.data(), 1000, AULO_PCM_S16)) > 0)
    out.pcm.insert(out.pcm.end(), block.begin(), block.begin() + 2 * n);
  aulo_reader_notice notice;
  while (aulo_reader_notice_get(r, &notice)) out.notices.push_back(notice);
  aulo_reader_close(r);
  return out;
}

Decoded in_parts(const std::string &path, int64_t part_samples) {
  Decoded out;
  const int fd = open(path.c_str(), O_RDONLY);
  aulo_reader *first = aulo_reader_open_file(path.c_str(), 0, nullptr);
  // Finding the size with lseek leaves the descriptor's offset at the end of the file. A
  // `part_samples` of 0 leaves the size to the splitter.
  tool::ParallelPlan plan{fd, lseek(fd, 0, SEEK_END), 0, AULO_PCM_S16, 2, 2, 0, INT64_MAX,
                          aulo_reader_length(first), 3, take, &out, part_samples};
  int error = 0, read_errno = 0;
  // EXPECT rather than ASSERT, which cannot be used in a function returning a value; the reader
  // and descriptor are then closed on failure too.
  EXPECT_EQ(tool::play_parallel(first, plan, &error, &read_errno), tool::ParallelEnd::done);
  aulo_reader_notice notice;  // what the first reader met after its part
  // These are dropped, so `out` holds only the notices that came through `take`.
  while (aulo_reader_notice_get(first, &notice)) {
  }
  aulo_reader_close(first);
  close(fd);
  return out;
}

TEST(Parallel, PartsOfAnySizeGiveOneReadersSamplesAndNotices) {
  // Layer II, 31 frames of 1152 samples, with junk after its tenth frame: a notice there.
  const std::string path = testing::TempDir() + "parallel-input.mp2";
  Bytes bytes;
  if (FILE *f = std::fopen(AULO_READER_DATA_DIR "/layer2.mp2", "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  ASSERT_FALSE(bytes.empty());
  const size_t tenth_end = 10 * (bytes.size() / 31);
  // A sync byte here confirms that the frames are equally long and the cut falls between two of
  // them.
  ASSERT_EQ(bytes[tenth_end], 0xff);
  // The filler holds no 0xff, so no sync word can start inside it.
  bytes.insert(bytes.begin() + static_cast<long>(tenth_end), 100, 0x55);
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  const Decoded want = one_reader(path);
  ASSERT_EQ(want.pcm.size(), 2u * 31 * 1152);
  ASSERT_EQ(want.notices.size(), 1u);
  const int64_t at = want.notices[0].sample;
  // The position serves as a part size below, where 0 would mean the splitter's own choice.
  ASSERT_GT(at, 0);
  struct Case {
    const char *what;
    // Samples count from 0, so a first part of `at` samples ends just before the notice and one of
    // `at` + 1 includes it. Of 35712 samples, a part of 35711 leaves one.
    int64_t part_samples;
  } cases[] = {
      {"a part begins at the notice's sample", at},
      {"the notice on a part's last sample", at + 1},
      {"the last part holds more than a read's worth beyond the others", 10000},
      {"the last part holds one sample", 31 * 1152 - 1},
      {"the size the splitter chooses", 0},
  };
  for (const Case &c : cases) {
    const Decoded got = in_parts(path, c.part_samples);
    EXPECT_EQ(got.pcm.size(), want.pcm.size()) << c.what;
    // Compared as a bool so that a failure does not print the samples.
    EXPECT_TRUE(got.pcm == want.pcm) << c.what << ": not one reader's samples";
    // Fatal, since the checks below index the first notice.
    ASSERT_EQ(got.notices.size(), want.notices.size()) << c.what << ": the notice told "
                                                       << got.notices.size() << " times";
    EXPECT_EQ(got.notices[0].sample, at) << c.what;
    EXPECT_EQ(got.notices[0].offset, want.notices[0].offset) << c.what;
  }
  std::remove(path.c_str());
}

}  // namespace
