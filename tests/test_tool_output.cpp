// The output unit of aulo-decode: the RIFF WAVE and RF64 headers, and which a file gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads byte by byte, so the result does not depend on the machine's byte order or on alignment.
// The top byte is widened before its shift: as an int, a byte of 0x80 or more shifted by 24 would
// reach the sign bit.
uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// The low word comes first, and the high word is widened to 64 bits before the shift, which would
// otherwise be as wide as the type itself.
uint64_t le64(const unsigned char *p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

constexpr uint64_t GiB = uint64_t{1} << 30;

TEST(WavHeader, SizesAndFormatFollowTheData) {
  using tool::WavSizes;
  // Expected lengths add up from the chunks: 12 for RIFF and WAVE, 24 for fmt and 8 for the data
  // header make 44. Float adds 2 bytes to fmt and a 12-byte fact chunk, 58; reserved room adds 36,
  // giving 80 or 94. The RIFF size is length - 8 + data + pad, so 3001 bytes of s24 give 36 + 3001
  // + 1 = 3038.
  struct Case {
    const char *what;
    tool::SampleFormat format;
    unsigned channels;
    uint64_t data;
    WavSizes sizes;
    size_t length;
    const char *riff_tag, *reserved_tag;  // reserved_tag: JUNK or ds64, null for none
    uint32_t riff, data_size;
    uint16_t tag, bits;
  } cases[] = {
      {"s16 stereo", tool::SampleFormat::s16, 2, 4000, WavSizes::plain, 44, "RIFF", nullptr,
       4036, 4000, 1, 16},
      {"s24 mono, odd data padded", tool::SampleFormat::s24, 1, 3001, WavSizes::plain, 44, "RIFF",
       nullptr, 3038, 3001, 1, 24},
      {"f32 with its fact chunk", tool::SampleFormat::f32, 2, 800, WavSizes::plain, 58, "RIFF",
       nullptr, 850, 800, 3, 32},
      {"streaming", tool::SampleFormat::s16, 2, 0, WavSizes::unknown, 44, "RIFF", nullptr,
       0xffffffffu, 0xffffffffu, 1, 16},
      {"beyond 4 GiB, no room reserved", tool::SampleFormat::s32, 2, 4 * GiB, WavSizes::plain, 44,
       "RIFF", nullptr, 0xffffffffu, 0xffffffffu, 1, 32},
      {"room reserved: a JUNK chunk", tool::SampleFormat::s16, 2, 4000, WavSizes::reserved, 80,
       "RIFF", "JUNK", 4072, 4000, 1, 16},
      {"room reserved, f32", tool::SampleFormat::f32, 2, 800, WavSizes::reserved, 94, "RIFF",
       "JUNK", 886, 800, 3, 32},
      {"the most stereo s16 a RIFF header holds", tool::SampleFormat::s16, 2, 4 * GiB - 76,
       WavSizes::reserved, 80, "RIFF", "JUNK", 0xfffffffcu, 0xffffffb4u, 1, 16},
      {"a frame more: RF64", tool::SampleFormat::s16, 2, 4 * GiB - 72, WavSizes::reserved, 80,
       "RF64", "ds64", 0xffffffffu, 0xffffffffu, 1, 16},
      {"s24 mono whose RIFF size is 0xFFFFFFFF but for the pad byte: RF64",
       tool::SampleFormat::s24, 1, 0xffffffb7u, WavSizes::reserved, 80, "RF64", "ds64",
       0xffffffffu, 0xffffffffu, 1, 24},
      {"RF64 of 10 GiB, f32", tool::SampleFormat::f32, 2, 10 * GiB, WavSizes::reserved, 94,
       "RF64", "ds64", 0xffffffffu, 0xffffffffu, 3, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char h[tool::wav_header_max];
    // Fatal on a mismatch, because the checks below find the data chunk by counting back from this
    // length.
    ASSERT_EQ(tool::wav_header(h, c.format, c.channels, 44100, c.data, c.sizes), c.length);
    EXPECT_EQ(std::memcmp(h, c.riff_tag, 4), 0);
    EXPECT_EQ(le32(h + 4), c.riff);
    EXPECT_EQ(std::memcmp(h + 8, "WAVE", 4), 0);
    // The reserved chunk sits between WAVE and fmt: 8 bytes of chunk header and a 28-byte body
    // move fmt from 12 to 48.
    const size_t fmt = c.reserved_tag ? 48 : 12;
    if (c.reserved_tag) {
      EXPECT_EQ(std::memcmp(h + 12, c.reserved_tag, 4), 0);
      // The body is three 64-bit sizes and a 32-bit table length, 3 * 8 + 4 = 28. JUNK and ds64
      // share this size, so one can take the other's place without moving the samples.
      EXPECT_EQ(le32(h + 16), 28u);
      const bool rf64 = std::strcmp(c.reserved_tag, "ds64") == 0;
      // The true size in 64 bits, pad byte included. For 0xffffffb7 bytes of s24 mono, 72 + data
      // is 0xffffffff and the pad byte carries it to 2^32, which no longer fits the 32-bit field.
      const uint64_t riff = c.length - 8 + c.data + (c.data & 1);
      EXPECT_EQ(le64(h + 20), rf64 ? riff : 0) << "the RF64 size";
      EXPECT_EQ(le64(h + 28), rf64 ? c.data : 0) << "the data size";
      // Channels times bits is divided by 8 first, giving the bytes of one frame: 2 * 16 / 8 = 4
      // for stereo s16.
      EXPECT_EQ(le64(h + 36), rf64 ? c.data / (c.channels * c.bits / 8) : 0) << "the frames";
      EXPECT_EQ(le32(h + 44), 0u) << "the table length";
    }
    EXPECT_EQ(std::memcmp(h + fmt, "fmt ", 4), 0);
    EXPECT_EQ(h[fmt + 8] | h[fmt + 9] << 8, c.tag);
    EXPECT_EQ(h[fmt + 10], c.channels);
    EXPECT_EQ(le32(h + fmt + 12), 44100u);
    EXPECT_EQ(le32(h + fmt + 16), 44100u * c.channels * c.bits / 8);
    EXPECT_EQ(h[fmt + 22], c.bits);
    EXPECT_EQ(std::memcmp(h + c.length - 8, "data", 4), 0);
    // The data size leaves out the pad byte, unlike the RIFF size: 3001 stays 3001.
    EXPECT_EQ(le32(h + c.length - 4), c.data_size);
  }
}

// A temporary directory for the files an Output writes.
class OutputFile : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/aulo-output-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char *name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  tool::Reporter report_;
};

// Returns fewer than `count` bytes for a shorter file and none when it cannot be opened, so
// callers check the size before indexing.
Bytes head_of(const std::string &path, size_t count) {
  Bytes bytes(count);
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  bytes.resize(std::fread(bytes.data(), 1, count, file));
  std::fclose(file);
  return bytes;
}

// The plain 44-byte header stays for a file when the input's size says the samples cannot
// outgrow it; room for RF64 is reserved when they might, and used when they do. The data past
// 4 GiB is a hole (skip_data), not written.
TEST_F(OutputFile, HeaderHasRoomForRf64OnlyWhereTheDataMayNeedIt) {
  const std::string name = path("out.wav");
  struct Case {
    const char *what;
    // -1 stands for an unknown size. The two known sizes lie on either side of the point where
    // room gets reserved.
    int64_t input_bytes;
    uint64_t skipped;
    const char *riff_tag;
    size_t data_at;  // the data chunk's header
  } cases[] = {
      {"an input of 20 MB: 44100 Hz stereo s16 stays within 4 GiB", 20'000'000, 0, "RIFF", 36},
      {"an input of 23 MB may not", 23'000'000, 0, "RIFF", 72},
      {"an input of unknown size", -1, 0, "RIFF", 72},
      {"5 GiB of samples", -1, 5 * GiB, "RF64", 72},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tool::Output out;
    out.prepare(name.c_str(), true, tool::SampleFormat::s16, c.input_bytes);
    ASSERT_TRUE(out.open(2, 44100, report_));
    // 1152 stereo frames of s16 come to 1152 * 2 * 2 = 4608 bytes in the file, the constant part
    // of `data` below.
    const std::vector<aulo_fixed_t> silence(2 * 1152);
    ASSERT_TRUE(out.write(silence.data(), 2, 1152));
    ASSERT_TRUE(out.skip_data(c.skipped));
    // The file is examined only after close, when the header must hold the final sizes.
    ASSERT_TRUE(out.close());

    const uint64_t data = 4608 + c.skipped;
    // The file size counts the hole as well: with 5 GiB skipped it is 80 + 4608 + 5 GiB.
    EXPECT_EQ(std::filesystem::file_size(name), c.data_at + 8 + data);
    // 80 bytes cover the longer header; with the plain one the last 36 are already samples.
    const Bytes h = head_of(name, 80);
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(std::memcmp(h.data(), c.riff_tag, 4), 0);
    EXPECT_EQ(std::memcmp(h.data() + c.data_at, "data", 4), 0);
    const bool rf64 = c.skipped > 0;
    EXPECT_EQ(le32(h.data() + c.data_at + 4), rf64 ? 0xffffffffu : data);
    if (c.data_at == 72) {
      EXPECT_EQ(std::memcmp(h.data() + 12, rf64 ? "ds64" : "JUNK", 4), 0);
      EXPECT_EQ(le64(h.data() + 28), rf64 ? data : 0) << "the ds64 data size";
    }
  }
}

// A pipe cannot take the sizes past 4 GiB: that is said once, and the sizes stay "up to the
// end".
TEST_F(OutputFile, PipePastFourGiBIsToldOnce) {
  const std::string name = path("fifo");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  // The reader must exist first, as opening a FIFO for writing alone blocks until there is one.
  // O_NONBLOCK lets this open return without a writer.
  const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  tool::Output out;
  out.prepare(name.c_str(), true, tool::SampleFormat::s16, 1000);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(out.open(2, 44100, report_));
  ASSERT_TRUE(out.skip_data(3 * GiB));
  // The first skip stays below 4 GiB and the second brings the total to 6 GiB, so the limit is
  // crossed here.
  ASSERT_TRUE(out.skip_data(3 * GiB));
  ASSERT_TRUE(out.close());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("passes 4 GiB"), std::string::npos) << err;
  // The first and last match coincide only if the text occurs once. Both would be npos if it were
  // missing, which the check before rules out.
  EXPECT_EQ(err.find("passes 4 GiB"), err.rfind("passes 4 GiB")) << err;
  unsigned char h[44];
  // The header is still in the pipe after the writer has closed, because this read end stayed
  // open.
  ASSERT_EQ(::read(reader, h, sizeof h), 44);
  EXPECT_EQ(le32(h + 4), 0xffffffffu);
  EXPECT_EQ(le32(h + 40), 0xffffffffu);
  ::close(reader);
}

}  // namespace
