// aulo-decode end to end: the built command is run through the shell on conformance streams,
// on streams made with the Layer I writer and on a file made by lame, with tags, junk, cuts and
// damage built around them in code, and its files, pipes, messages and exit status are checked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aulo.h"
#include "conformance.h"
#include "layer1_writer.h"
#include "tool_fixtures.h"

namespace {

namespace fs = std::filesystem;
using aulo_test::append;
using Bytes = std::vector<uint8_t>;
using aulo_test::read_file;

// The ASSERT macros return from this helper only, so a failed write marks the test as failed but
// does not end it. They are also why the function returns void. Empty data passes: fwrite then
// returns 0, which equals the size.
void write_file(const fs::path &path, const Bytes &data) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
  std::fclose(file);
}

// Splits at each newline and keeps a last line that has none, so "a" and "a\n" both count as one
// line, "a\n\n" as two and empty text as none. The tests that expect exactly one message line rely
// on this.
std::vector<std::string> lines_of(const Bytes &text) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The bytes are promoted to int before shifting, and the top one is made unsigned first because a
// byte of 0x80 or more shifted by 24 does not fit in an int. Nothing checks the range: at + 3 has
// to lie inside b.
uint32_t le32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Keeps what the header claims (data_size, riff_size) apart from what the file really holds
// (data), so that tests can compare the two. For output written to a pipe they differ on purpose.
struct Wav {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t samplerate = 0, riff_size = 0, data_size = 0;
  Bytes data;  // what follows the data chunk header, to the end of the file
};

// Parses the header aulo-decode writes: RIFF, fmt, an optional fact, then data.
bool parse_wav(const Bytes &file, Wav &wav) {
  // 44 bytes is the shortest header that can pass: 12 for RIFF and WAVE, 8 + 16 for a plain fmt
  // chunk and 8 for the data chunk's header.
  if (file.size() < 44 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return false;
  wav.riff_size = le32(file, 4);
  size_t at = 12;
  // Walks the chunks from byte 12, just behind "WAVE". Eight bytes must be left for a chunk's name
  // and size; running out of them without having met data makes the parse fail.
  while (at + 8 <= file.size()) {
    const uint32_t size = le32(file, at + 4);
    if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
      // The offsets count from the chunk's name, so its 8 header bytes come first: format at 0,
      // channels at 2, rate at 4 and bits at 14 of the body, the last being at + 22.
      wav.format = le16(file, at + 8);
      wav.channels = le16(file, at + 10);
      wav.samplerate = le32(file, at + 12);
      wav.bits = le16(file, at + 22);
    } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
      wav.data_size = size;
      // Takes everything to the end of the file and ignores the declared size, which is 0xffffffff
      // in streamed output. Returning here also keeps that size out of the step to the next chunk.
      wav.data.assign(file.begin() + static_cast<long>(at + 8), file.end());
      return true;
    }
    // Chunks are padded to an even length and the pad byte is not part of their size: a body of 4
    // bytes moves on by 12, one of 5 by 14. Chunks of other kinds, such as fact, are passed over
    // this way.
    at += 8 + size + (size & 1);
  }
  return false;
}

// Within single quotes the shell expands nothing, so spaces and dollar signs in paths come through
// unchanged. The string itself must not contain a single quote.
std::string quote(const std::string &s) { return "'" + s + "'"; }

// A status of -1 means that no exit status was obtained, either because the command was not run or
// because the shell did not exit normally.
struct Result {
  int status = -1;
  Bytes out, err;
};

// Gives each test a new directory of its own for input, output and captured text, so that tests
// may reuse names such as out.wav and can run side by side. Tests build their files with path()
// and run the tool with decode().
class Cli : public testing::Test {
 protected:
  void SetUp() override {
#ifndef AULO_DECODE_PATH
    // Skipping in SetUp keeps the test body from running, while TearDown is still called, with
    // dir_ empty.
    GTEST_SKIP() << "aulo-decode is not built here (tools are off)";
#else
    // mkdtemp replaces the X's in place, so the name has to be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/aulo-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
#endif
  }
  void TearDown() override {
    // dir_ is empty when SetUp skipped the test or could not make the directory; there is nothing
    // to remove then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path path(const std::string &name) const { return dir_ / name; }

  // Runs `BEFORE aulo-decode ARGS AFTER` through the shell, capturing the command's standard
  // error, and its standard output unless AFTER redirects it (a pipe, say).
  Result decode(const std::string &args, const std::string &before = "",
                const std::string &after = "") const {
    Result result;
#ifdef AULO_DECODE_PATH
    // Standard error is redirected ahead of AFTER, so a pipe in AFTER carries standard output only
    // and messages still reach the stderr file. BEFORE is put directly in front of the command and
    // has to bring its own pipe sign, as in "cat x | ".
    const std::string command = before + quote(AULO_DECODE_PATH) + " " + args + " 2>" +
                                quote(path("stderr")) +
                                (after.empty() ? " >" + quote(path("stdout")) : after);
    // A test may call decode() several times. When AFTER redirects standard output this run does
    // not create the file, and what an earlier run left there would be returned as its output.
    std::remove(path("stdout").c_str());
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. For a pipeline the shell reports its
    // last command: with "cat x | " in front that is the tool, with a pipe in AFTER it is the
    // command behind that pipe.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(path("stdout"));
    result.err = read_file(path("stderr"));
#else
    (void)args;
    (void)before;
    (void)after;
#endif
    return result;
  }

  static std::string stream(const char *name) {
    return (aulo_test::conformance_dir() / name).string();
  }

  fs::path dir_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself and
// not in a helper. The semicolon at the place of use ends the message, which callers could even
// extend with <<.
#define REQUIRE_CONFORMANCE()                                                                 \
  if (!aulo_test::conformance_available())                                                    \
  GTEST_SKIP() << "conformance streams not found in " << aulo_test::conformance_dir().string()

// Frames of a stream made with the writer: `count` mono or stereo frames of a steady tone.
Bytes tone_frames(aulo_test::Layer1Format format, unsigned count, double level = 0.4) {
  // The samples start out as zero, so the subbands that are not set below stay silent.
  aulo_test::Layer1Samples samples{};
  for (unsigned ch = 0; ch < format.channels(); ++ch)
    for (unsigned s = 0; s < 12; ++s) samples[ch][s][1] = s % 2 ? level : -level;
  // One frame is encoded once and then repeated. All copies have the same length, so frame f
  // starts at byte f times that length, which the tests that damage certain frames depend on.
  const Bytes frame =
      aulo_test::write_layer1_frame(format, aulo_test::quantise_layer1(format, samples));
  Bytes out;
  for (unsigned i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The rate index is the one of the MPEG-1 header: 0 is 44100 Hz and 1 is 48000 Hz. A test that
// needs a CRC word sets protection on the returned format before making its frames.
aulo_test::Layer1Format format_of(aulo_mode mode, unsigned samplerate_index) {
  aulo_test::Layer1Format format;
  format.mode = mode;
  format.samplerate_index = samplerate_index;
  format.bitrate_index = 8;
  return format;
}

TEST_F(Cli, DecodesAConformanceStreamToWavWithinTheCriterion) {
  REQUIRE_CONFORMANCE();
  // With -q even the closing summary is held back, so the check below can demand that standard
  // error is empty.
  const Result r = decode("-q " + quote(stream("l1-fl1.bit")) + " " + quote(path("out.wav")));
  ASSERT_EQ(r.status, 0) << std::string(r.err.begin(), r.err.end());
  EXPECT_TRUE(r.err.empty()) << "--quiet still printed";

  const Bytes file = read_file(path("out.wav"));
  Wav wav;
  ASSERT_TRUE(parse_wav(file, wav)) << "not a WAV file";
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.samplerate, 32000u);
  EXPECT_EQ(wav.bits, 16);
  // The stream has 49 frames of 384 samples in two channels, 49 * 384 * 2 = 37632 values of 2
  // bytes. The size is known only at the end of decoding, so a right value here shows that the
  // tool went back and filled it in.
  EXPECT_EQ(wav.data_size, 37632u * 2) << "data size not patched";
  // The RIFF size leaves out the 8 bytes of its own name and size field.
  EXPECT_EQ(wav.riff_size, file.size() - 8);
  ASSERT_EQ(wav.data.size(), 37632u * 2);

  const std::vector<int16_t> got = aulo_test::le16_samples(wav.data);
  const std::vector<int16_t> reference = aulo_test::read_pcm16(stream("l1-fl1.pcm"));
  // The reference may be longer than the decoded output, but not shorter: the comparison below
  // covers got.size() values.
  ASSERT_GE(reference.size(), got.size());
  const aulo_test::Comparison c = aulo_test::compare_pcm16(got, reference, got.size());
  EXPECT_LE(c.largest, 1) << "at value " << c.largest_at;
  EXPECT_GE(c.psnr, 96.0);
}

TEST_F(Cli, DefaultOutputIsTheInputNameWithWav) {
  REQUIRE_CONFORMANCE();
  // The default output goes next to the input, so the stream is copied into the test's directory
  // first. Decoding it where it lies would write into the conformance directory.
  fs::copy_file(stream("l1-fl4.bit"), path("mono.mp1"));
  const Result r = decode("-q " + quote(path("mono.mp1")));
  ASSERT_EQ(r.status, 0);
  Wav wav;
  ASSERT_TRUE(parse_wav(read_file(path("mono.wav")), wav)) << "mono.wav missing or not WAV";
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.data.size(), 18816u * 2);
}

TEST_F(Cli, PipesInAndOutGiveTheSameSamples) {
  REQUIRE_CONFORMANCE();
  const std::string in = quote(stream("l1-fl2.bit"));
  ASSERT_EQ(decode("-q " + in + " " + quote(path("file.wav"))).status, 0);
  Wav from_file;
  ASSERT_TRUE(parse_wav(read_file(path("file.wav")), from_file));

  // Output to a pipe: no seeking back, so the sizes are the streaming convention.
  ASSERT_EQ(decode("-q " + in + " -", "", " | cat >" + quote(path("pipe.wav"))).status, 0);
  // The declared sizes are of no use here, but parse_wav takes the data up to the end of the file,
  // so the samples can still be compared with those of the ordinary file.
  Wav piped;
  ASSERT_TRUE(parse_wav(read_file(path("pipe.wav")), piped));
  EXPECT_EQ(piped.riff_size, 0xffffffffu);
  EXPECT_EQ(piped.data_size, 0xffffffffu);
  EXPECT_EQ(piped.data, from_file.data) << "samples written to a pipe differ";

  // Input from a pipe, output to a file: its sizes are patched.
  ASSERT_EQ(decode("-q - " + quote(path("stdin.wav")), "cat " + in + " | ").status, 0);
  Wav from_stdin;
  ASSERT_TRUE(parse_wav(read_file(path("stdin.wav")), from_stdin));
  EXPECT_EQ(from_stdin.data, from_file.data) << "samples read from a pipe differ";
  // Only the input is a pipe in this run. The output is a file that can be rewound, so the true
  // size is expected and not the streaming value.
  EXPECT_EQ(from_stdin.data_size, from_file.data.size());

  // Both: standard input to standard output, the default for input '-'.
  ASSERT_EQ(decode("-q -", "cat " + in + " | ", " | cat >" + quote(path("both.wav"))).status, 0);
  Wav both;
  ASSERT_TRUE(parse_wav(read_file(path("both.wav")), both));
  EXPECT_EQ(both.data, from_file.data) << "samples from pipe to pipe differ";
}

TEST_F(Cli, InfoSummarisesTheStreamAndWritesNothing) {
  REQUIRE_CONFORMANCE();
  // The copy fixes where a default output would turn up: --info is given no output name, and
  // mono.wav beside the input is what the last check looks for.
  fs::copy_file(stream("l1-fl4.bit"), path("mono.mp1"));
  const Result r = decode("--info " + quote(path("mono.mp1")));
  ASSERT_EQ(r.status, 0) << std::string(r.err.begin(), r.err.end());
  const std::vector<std::string> lines = lines_of(r.out);
  // The lines are compared whole, spacing included. The numbers belong together: 49 frames * 384
  // samples = 18816, and 18816 / 32000 Hz = 0.588 s.
  for (const char *expected :
       {"version:     MPEG-1", "layer:       I", "mode:        single channel",
        "sample rate: 32000 Hz", "channels:    1", "crc:         no", "bitrate:     32 kbit/s",
        "frames:      49", "duration:    0:00.588 (18816 samples)", "errors:      0"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << "missing line \"" << expected << "\"";
  EXPECT_FALSE(fs::exists(path("mono.wav"))) << "--info wrote an output file";
}

TEST_F(Cli, SampleFormatsAgreeWithEachOther) {
  REQUIRE_CONFORMANCE();
  const std::string in = quote(stream("l1-fl6.bit"));
  for (const char *f : {"s16", "s24", "s32", "f32"})
    ASSERT_EQ(decode("-q -f " + std::string(f) + " " + in + " " + quote(path(std::string(f) + ".raw")))
                  .status,
              0)
        << f;
  const Bytes s16 = read_file(path("s16.raw")), s24 = read_file(path("s24.raw")),
              s32 = read_file(path("s32.raw")), f32 = read_file(path("f32.raw"));
  // Counts single values over all channels. Each format must hold exactly n of them at 2, 3 or 4
  // bytes, which also shows that the .raw files have no header.
  const size_t n = 37632;
  ASSERT_EQ(s16.size(), 2 * n);
  ASSERT_EQ(s24.size(), 3 * n);
  ASSERT_EQ(s32.size(), 4 * n);
  ASSERT_EQ(f32.size(), 4 * n);
  for (size_t i = 0; i < n; ++i) {
    // s32 holds the exact value times 8 (these streams never reach full scale).
    const auto s32_value = static_cast<int32_t>(le32(s32, 4 * i));
    // The value has 28 fractional bits and s32 has 31, so the lowest three bits must be zero and
    // the division below loses nothing.
    ASSERT_EQ(s32_value % 8, 0) << "value " << i;
    const int32_t value = s32_value / 8;
    // From 28 fractional bits to 15 the shift is 13, and 4096 is half a step: 4096 gives 8192 >>
    // 13 = 1, while 4095 gives 0. The sum is made in 64 bits so that it cannot overflow. No
    // clipping is modelled, which holds only for streams below full scale.
    ASSERT_EQ(static_cast<int16_t>(le16(s16, 2 * i)), (int64_t{value} + 4096) >> 13) << i;
    // The three bytes are moved to the top of a 32-bit word so that their sign bit becomes the
    // word's, then shifted back down arithmetically: ff ff ff becomes 0xffffff00 and then -1.
    const int32_t s24_value =
        static_cast<int32_t>(static_cast<uint32_t>(s24[3 * i] | s24[3 * i + 1] << 8 | s24[3 * i + 2] << 16) << 8) >> 8;
    // The same rounding for 23 fractional bits: a shift of 5 with 16 as half a step.
    ASSERT_EQ(s24_value, (int64_t{value} + 16) >> 5) << i;
    const uint32_t bits = le32(f32, 4 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    // 268435456 is 2 to the 28th. Dividing by a power of two only changes the exponent, so the
    // conversion to float is the one rounding and exact equality can be asked for.
    ASSERT_EQ(f, static_cast<float>(value) / 268435456.0f) << i;
  }
}

TEST_F(Cli, FloatWavDeclaresIeeeFloat) {
  REQUIRE_CONFORMANCE();
  ASSERT_EQ(decode("-q -f f32 " + quote(stream("l1-fl4.bit")) + " " + quote(path("f.wav"))).status, 0);
  const Bytes file = read_file(path("f.wav"));
  Wav wav;
  ASSERT_TRUE(parse_wav(file, wav));
  // Format code 3 is IEEE float and 1 is integer PCM. A reader that saw 1 with 32 bits would play
  // the float bit patterns as integers.
  EXPECT_EQ(wav.format, 3);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_EQ(wav.data_size, 18816u * 4);
  EXPECT_EQ(wav.riff_size, file.size() - 8);
}

TEST_F(Cli, FailuresPrintOneLineAndExitNonZero) {
  // An MPEG frame header begins with a byte of 0xff, so a file of nothing but 'x' cannot hold one.
  write_file(path("text.mp1"), Bytes(5000, 'x'));
  // Status 1 stands for input or output that failed, 2 for a command line that was not understood.
  // The unwritable output names a directory that does not exist, since a lack of permission would
  // not stop a run as root.
  struct Case {
    const char *what;
    std::string args;
    int status;
  } cases[] = {
      {"missing input", quote(path("missing.mp1")) + " " + quote(path("out.wav")), 1},
      {"unreadable input (a directory)", quote(dir_.string()) + " " + quote(path("out.wav")), 1},
      {"no MPEG audio", quote(path("text.mp1")) + " " + quote(path("out.wav")), 1},
      {"unwritable output",
       quote(AULO_EXAMPLES_DIR "/sample.mp1") + " " + quote(path("no/such/dir/out.wav")), 1},
      {"unknown option", "--frobnicate " + quote(path("text.mp1")), 2},
      {"unknown format", "-f s8 " + quote(path("text.mp1")), 2},
      {"no input", "-q", 2},
  };
  // All cases share the name out.wav, so each one also has to leave the directory without it for
  // the next.
  for (const Case &c : cases) {
    const Result r = decode(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(lines_of(r.err).size(), 1u)
        << c.what << ": " << std::string(r.err.begin(), r.err.end());
    EXPECT_FALSE(fs::exists(path("out.wav"))) << c.what << ": an output file was left";
  }
}

TEST_F(Cli, VersionAndHelpGoToStandardOutput) {
  Result r = decode("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{aulo_version});
  r = decode("--help");
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(lines_of(r.out)[0], "Usage: aulo-decode [options] INPUT [OUTPUT]");
}

TEST_F(Cli, DamagedFramesAreConcealedAndSummarisedOnce) {
  aulo_test::Layer1Format format = format_of(AULO_MODE_STEREO, 1);
  format.protection = true;
  Bytes input = tone_frames(format, 10);
  const size_t frame = format.frame_length();
  // With protection on, the 2-byte CRC word follows the 4-byte header, so byte 4 of a frame is its
  // first byte. Flipping a bit there spoils the check only; header and audio are untouched and the
  // frame is still found.
  for (size_t f : {2u, 5u, 6u}) input[f * frame + 4] ^= 0x40;  // wrong CRC words
  write_file(path("damaged.mp1"), input);

  const Result r = decode(quote(path("damaged.mp1")) + " " + quote(path("out.wav")));
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.err);
  // One line is the warning that gathers all three errors, the other the closing summary. A
  // message for each damaged frame would make more.
  ASSERT_EQ(lines.size(), 2u) << std::string(r.err.begin(), r.err.end());
  EXPECT_NE(lines[0].find("warning: 3 decoding errors"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("CRC check failed: 3"), std::string::npos) << lines[0];
  Wav wav;
  ASSERT_TRUE(parse_wav(read_file(path("out.wav")), wav));
  // Ten frames * 384 samples * 2 channels * 2 bytes = 15360: the three damaged frames take up as
  // much room as the good ones.
  EXPECT_EQ(wav.data.size(), 10u * 384 * 2 * 2) << "concealed frames must still be played";
}

TEST_F(Cli, Id3v2TagIsSkipped) {
  const Bytes frames = tone_frames(format_of(AULO_MODE_STEREO, 0), 8);
  // A tag of 200 bytes whose body holds what looks like a frame header.
  Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 72};
  // An ID3v2 size has 7 bits in each of its four bytes, so the 1 and 72 above mean 1 * 128 + 72 =
  // 200. It counts this body and not the 10 bytes of tag header.
  Bytes body(200, 0);
  std::copy_n(frames.begin(), 4, body.begin() + 50);
  tagged.insert(tagged.end(), body.begin(), body.end());
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  write_file(path("plain.mp1"), frames);
  write_file(path("tagged.mp1"), tagged);

  ASSERT_EQ(decode("-q " + quote(path("plain.mp1"))).status, 0);
  // Run without -q, unlike the plain file, because the next check looks for a warning among the
  // messages.
  const Result r = decode(quote(path("tagged.mp1")));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(std::string(r.err.begin(), r.err.end()).find("warning"), std::string::npos)
      << "the tag was decoded as damage";
  EXPECT_EQ(read_file(path("tagged.wav")), read_file(path("plain.wav")));
}

TEST_F(Cli, SampleRateChangeEndsTheOutputCleanly) {
  Bytes input = tone_frames(format_of(AULO_MODE_STEREO, 1), 6);  // 48000 Hz
  const Bytes later = tone_frames(format_of(AULO_MODE_STEREO, 0), 6);  // 44100 Hz
  // The second half is valid audio on its own. Only the change of rate, which one WAV header
  // cannot express, can end the output.
  input.insert(input.end(), later.begin(), later.end());
  write_file(path("change.mp1"), input);

  const Result r = decode(quote(path("change.mp1")) + " " + quote(path("out.wav")));
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = lines_of(r.err);
  // The single line is the reason for stopping; the run ends without a summary.
  ASSERT_EQ(lines.size(), 1u) << std::string(r.err.begin(), r.err.end());
  EXPECT_NE(lines[0].find("sample rate changes from 48000 Hz to 44100 Hz"), std::string::npos)
      << lines[0];
  const Bytes file = read_file(path("out.wav"));
  Wav wav;
  ASSERT_TRUE(parse_wav(file, wav));
  EXPECT_EQ(wav.samplerate, 48000u);
  // Only the six frames before the change are in the file: 6 * 384 * 2 * 2 = 9216 bytes. The
  // checks after it make sure that the header was completed although the run failed.
  EXPECT_EQ(wav.data_size, 6u * 384 * 2 * 2);
  EXPECT_EQ(wav.data.size(), wav.data_size);
  EXPECT_EQ(wav.riff_size, file.size() - 8);
}

TEST_F(Cli, ChannelCountChangeIsMappedToTheFirstFrames) {
  struct Case {
    const char *what;
    aulo_mode first, later;
    unsigned channels;
  } cases[] = {
      {"mono, then stereo mixed down", AULO_MODE_SINGLE_CHANNEL, AULO_MODE_STEREO, 1},
      {"stereo, then mono spread", AULO_MODE_STEREO, AULO_MODE_SINGLE_CHANNEL, 2},
  };
  for (const Case &c : cases) {
    // Both halves use 48000 Hz, so that the channel count is all that changes and the output goes
    // on.
    Bytes input = tone_frames(format_of(c.first, 1), 4);
    const Bytes later = tone_frames(format_of(c.later, 1), 4);
    input.insert(input.end(), later.begin(), later.end());
    write_file(path("mixed.mp1"), input);
    const Result r = decode(quote(path("mixed.mp1")) + " " + quote(path("mixed.wav")));
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_NE(std::string(r.err.begin(), r.err.end()).find("channel count changes"),
              std::string::npos)
        << c.what;
    Wav wav;
    ASSERT_TRUE(parse_wav(read_file(path("mixed.wav")), wav)) << c.what;
    EXPECT_EQ(wav.channels, c.channels) << c.what;
    // All eight frames are written with the channel count of the first: 8 * 384 * 2 = 6144 bytes
    // for mono and twice that for stereo.
    EXPECT_EQ(wav.data.size(), 8u * 384 * 2 * c.channels) << c.what;
  }
}

// --start and --duration count floor(TIME x rate) at the rate of the output, half rates
// included: MPEG 2.5 at 8000 Hz (stereo) halves to 4000 Hz, and 11025 Hz (mono) to 5512.5 Hz
// (told as 5512).
//   sox -n -r 11025 -c 1 s.wav synth 2 sine 440 gain -6
//   lame -b 16 --resample 11.025 s.wav tone-11025-mono.mp3
TEST_F(Cli, StartAndDurationCountAtTheRateOfTheOutput) {
  const std::string at_8000 = AULO_TEST_DATA_DIR "/mpeg25-8k.mp3";
  const std::string at_11025 = AULO_TEST_DATA_DIR "/tone-11025-mono.mp3";
  struct Case {
    const char *what;
    const std::string &input;
    const char *rate, *part;
    size_t first, count;  // samples per channel; a count of 0 is the rest
  } cases[] = {
      {"4000 Hz, a duration", at_8000, "--half-rate", "--duration 0.1", 0, 400},
      {"4000 Hz, a start and a duration", at_8000, "--half-rate", "--start 0.05 --duration 0.1",
       200, 400},
      {"4000 Hz, a start", at_8000, "--half-rate", "--start 0.5", 2000, 0},
      {"5512.5 Hz, a start", at_11025, "--half-rate", "--start 1.2", 6615, 0},
      {"5512.5 Hz, a duration", at_11025, "--half-rate", "--duration 1.2", 0, 6615},
      {"11025 Hz, a start", at_11025, "", "--start 1.2", 13230, 0},
  };
  for (const Case &c : cases) {
    const std::string rate = c.rate;
    const Result whole = decode("-q " + rate + " --raw " + quote(c.input) + " -");
    const Result part = decode("-q " + rate + " " + c.part + " --raw " + quote(c.input) + " -");
    ASSERT_EQ(part.status, 0) << c.what << ": " << std::string(part.err.begin(), part.err.end());
    const size_t channels = &c.input == &at_8000 ? 2 : 1;
    const std::vector<int16_t> all = aulo_test::le16_samples(whole.out);
    const std::vector<int16_t> got = aulo_test::le16_samples(part.out);
    const size_t first = c.first * channels;
    ASSERT_GT(all.size(), first + c.count * channels) << c.what;
    ASSERT_EQ(got.size(), c.count ? c.count * channels : all.size() - first) << c.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(first)))
        << c.what << ": not the samples from " << c.first;
  }
}

TEST_F(Cli, BundledSampleDecodesWithoutErrors) {
  const Result r = decode("--info " + quote(AULO_EXAMPLES_DIR "/sample.mp1"));
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  for (const char *expected : {"layer:       I", "sample rate: 44100 Hz", "channels:    2",
                               "crc:         yes", "errors:      0"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << "missing line \"" << expected << "\"";
}

// Half a second of a 440 Hz tone, 22050 Hz mono, as lame 3.100 writes it with its information
// frame and LAME tag (CBR at 32 kbit/s leaves no room for the tag at this rate, ABR does):
//   sox -n -r 22050 -c 1 -b 16 tone.wav synth 0.5 sine 440 gain -6
//   lame --abr 32 tone.wav tone-22050-mono.mp3
// Its first frame (MPEG-2, 64 kbit/s, 208 bytes) holds the Xing tag after the header and the
// 9 bytes of mono side information: 22 audio frames follow, and the LAME tag 120 bytes on says
// delay 576, padding 1071. 22 * 576 - 576 - 1071 = 11025 samples were encoded.
const char lame_tone[] = AULO_TEST_DATA_DIR "/tone-22050-mono.mp3";
// A Layer III frame at this rate takes 72 * 64000 / 22050 = 208.98 bytes, cut to 208. The edits in
// the tests must keep this length, or the frame after it is not where its header says.
constexpr size_t info_frame_length = 208;
constexpr size_t xing_at = 4 + 9;
// The Xing tag is 120 bytes long when all its fields are present: 4 letters, 4 flag bytes, 4 for
// the frame count, 4 for the byte count, a table of 100 and 4 for the quality.
constexpr size_t lame_at = xing_at + 120;
constexpr uint64_t audio_frames = 22, encoder_delay = 576, encoder_padding = 1071;
// The decoder's own delay moves both ends of the played part and leaves its length alone: it runs
// from 576 + 529 = 1105 up to 12672 - 1071 + 529 = 12130, which is 11025 samples again.
constexpr uint64_t decoder_delay = 529;
constexpr uint64_t untrimmed = audio_frames * 576;                              // 12672
constexpr uint64_t gapless = untrimmed - encoder_delay - encoder_padding;        // 11025
static_assert(gapless == 11025);

// Adds the file made by lame, read afresh for each test as tone_. Tests change copies of it, at
// the fixed offsets above, and mostly judge the result by the number of samples.
class LameFile : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    // A skip inside Cli::SetUp returns from that function only, so without this line the rest
    // would run for a test that has no directory and no tool.
    if (IsSkipped()) return;
    tone_ = read_file(lame_tone);
    // The offsets and expected lengths hold for exactly this file, so its size, its two tag names
    // and the start of the second frame are checked before a test may use them.
    ASSERT_EQ(tone_.size(), 2446u) << lame_tone << " missing or changed";
    ASSERT_EQ(std::memcmp(tone_.data() + xing_at, "Xing", 4), 0);
    ASSERT_EQ(std::memcmp(tone_.data() + lame_at, "LAME3.100", 9), 0);
    ASSERT_EQ(tone_[info_frame_length], 0xff) << "the second frame does not follow";
  }

  // Decodes `input` to s16 mono and returns the samples; an empty result on failure.
  std::vector<int16_t> decode_samples(const Bytes &input, const std::string &options) {
    write_file(path("in.mp3"), input);
    // The same output name is used for each call. Without this a run that failed would hand back
    // the samples of the one before.
    std::remove(path("out.raw").c_str());
    const Result r = decode("-q " + options + " " + quote(path("in.mp3")) + " " +
                            quote(path("out.raw")));
    EXPECT_EQ(r.status, 0) << options << ": " << std::string(r.err.begin(), r.err.end());
    return aulo_test::le16_samples(read_file(path("out.raw")));
  }

  Bytes tone_;
};

TEST_F(LameFile, InfoFrameIsSkippedAndDelayAndPaddingAreTrimmed) {
  struct Case {
    const char *what;
    const char *options;
    // A lambda without captures converts to this plain function pointer. It edits the case's own
    // copy of the file in place.
    void (*change)(Bytes &);
    // Expected number of samples. Without a LAME tag it is 12672 - 529 = 12143. At half rate each
    // end is halved and rounded down separately: 12130 / 2 - 1105 / 2 = 6065 - 552 = 5513, one
    // more than half of 11025.
    uint64_t samples;
  } cases[] = {
      {"as lame wrote it: the encoded samples only", "", [](Bytes &) {}, gapless},
      {"--no-gapless: every audio frame, but no information frame", "--no-gapless",
       [](Bytes &) {}, untrimmed},
      {"--half-rate: both ends of the played part halve",
       "--half-rate", [](Bytes &) {},
       (untrimmed - encoder_padding + decoder_delay) / 2 - (encoder_delay + decoder_delay) / 2},
      {"another encoder's name in the LAME tag", "",
       [](Bytes &b) { std::memcpy(b.data() + lame_at, "Lavc58.91", 9); }, gapless},
      {"no LAME tag: only the decoder delay is trimmed", "",
       [](Bytes &b) { std::fill_n(b.begin() + lame_at, 36, 0); }, untrimmed - decoder_delay},
      {"no frame count: nothing is trimmed", "",
       [](Bytes &b) {
         // The flags are a big-endian word 4 bytes after the letters, and its lowest bit says that
         // a frame count follows.
         b[xing_at + 7] &= ~1;  // the flags
         // A field whose flag is clear takes no space, so the four count bytes are removed and the
         // later fields move up.
         b.erase(b.begin() + xing_at + 8, b.begin() + xing_at + 12);
         // Four zero bytes go in at the end of the shortened frame, so that the next frame still
         // starts at byte 208.
         b.insert(b.begin() + info_frame_length - 4, 4, 0);
       },
       untrimmed},
      {"audio frames beyond the count (another stream appended): played whole", "",
       [](Bytes &b) {
         // Copied out first, because a vector must not be given a range of its own elements to
         // insert.
         const Bytes audio(b.begin() + info_frame_length, b.end());
         b.insert(b.end(), audio.begin(), audio.end());
       },
       gapless + untrimmed},
      {"tag letters blanked: the frame is audio (silence)", "",
       [](Bytes &b) { std::fill_n(b.begin() + xing_at, 4, 0); }, untrimmed + 576},
      {"side information not empty: audio that happens to hold the letters", "",
       [](Bytes &b) { b[xing_at - 1] = 1; }, untrimmed + 576},
      {"a VBRI tag, 32 bytes after the header: skipped, no trimming", "",
       [](Bytes &b) {
         std::fill_n(b.begin() + xing_at, 4, 0);
         // A VBRI tag has a fixed place 32 bytes behind the 4-byte header, whatever the length of
         // the side information: 4 + 32 = 36.
         std::memcpy(b.data() + 36, "VBRI", 4);
       },
       untrimmed},
      {"protected, tag where lame puts it, over the side information's end", "",
       [](Bytes &b) { b[1] &= ~1; }, gapless},
      {"protected, tag behind the CRC word", "",
       [](Bytes &b) {
         // A cleared lowest bit in the second header byte announces a CRC word after the header.
         // The side information then covers bytes 6 to 14, so a tag that follows it starts at 15
         // and no longer at 13.
         b[1] &= ~1;
         b.insert(b.begin() + xing_at, 2, 0);
         // The two inserted bytes pushed the end of the frame to 210. Removing its last two brings
         // the next frame back to byte 208.
         b.erase(b.begin() + info_frame_length, b.begin() + info_frame_length + 2);
       },
       gapless},
  };
  for (const Case &c : cases) {
    Bytes input = tone_;
    c.change(input);
    EXPECT_EQ(decode_samples(input, c.options).size(), c.samples) << c.what;
  }
}

TEST_F(LameFile, GaplessOutputIsTheEncodedPartOfTheFrames) {
  // Without the information frame the same audio frames decode to the same samples.
  const std::vector<int16_t> frames = decode_samples(tone_, "--no-gapless");
  // With the first 208 bytes gone there is no tag to give a delay or a padding, so every sample of
  // the 22 frames comes out, as with --no-gapless.
  const Bytes audio_only(tone_.begin() + info_frame_length, tone_.end());
  EXPECT_EQ(frames, decode_samples(audio_only, "")) << "the information frame was decoded";

  const std::vector<int16_t> played = decode_samples(tone_, "");
  ASSERT_EQ(frames.size(), untrimmed);
  ASSERT_EQ(played.size(), gapless);
  // The played part starts 1105 samples in. The sizes are asserted above, so 1105 + 11025 = 12130
  // stays within the 12672 samples of frames.
  const auto begin = frames.begin() + static_cast<long>(encoder_delay + decoder_delay);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), begin))
      << "the played part does not start " << encoder_delay + decoder_delay << " samples in";

  // They are the tone that was encoded, from its first sample to its last, within the coding
  // error (at most 870 here; one sample early or late is more than 2200 off somewhere).
  const double amplitude = 32767 * std::pow(10.0, -6.0 / 20);
  double worst = 0;
  // The tone starts at phase zero with an amplitude of about 16422. It changes by up to 16422 * 2
  // * pi * 440 / 22050, about 2059, from one sample to the next, which is why a shift by one
  // sample goes well past the limit of 1500.
  for (size_t i = 0; i < played.size(); ++i)
    worst = std::max(worst, std::abs(played[i] - amplitude * std::sin(2 * M_PI * 440 * i / 22050)));
  EXPECT_LT(worst, 1500) << "the played samples are not aligned with the encoded tone";
}

TEST_F(LameFile, InfoReportsTheTagAndTheGaplessDuration) {
  write_file(path("tone.mp3"), tone_);
  // The times are cut to milliseconds, not rounded: 12672 / 22050 = 0.5747 is shown as 0.574. The
  // option keeps a space at its end because the file name is appended directly.
  struct Case {
    const char *options;
    const char *duration;
  } cases[] = {
      {"", "duration:    0:00.500 (11025 samples, gapless)"},
      {"--no-gapless ", "duration:    0:00.574 (12672 samples)"},
  };
  for (const Case &c : cases) {
    const Result r = decode("--info " + std::string(c.options) + quote(path("tone.mp3")));
    ASSERT_EQ(r.status, 0) << std::string(r.err.begin(), r.err.end());
    const std::vector<std::string> lines = lines_of(r.out);
    for (const char *expected :
         {"version:     MPEG-2", "layer:       III", "frames:      22",
          "info frame:  Xing, 22 frames", "encoder:     LAME3.100, delay 576, padding 1071",
          c.duration, "errors:      0"})
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
          << c.options << "missing line \"" << expected << "\"";
  }
}

}  // namespace

namespace {

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The search goes on one character after each hit, so overlapping matches count too.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Where each frame of a clean stream starts, as the library finds them.
std::vector<size_t> frame_offsets(const Bytes &stream) {
  Bytes buffer = stream;
  // The guard bytes are added behind the stream and are part of the length handed to the library,
  // so the offsets found remain those of the file.
  buffer.resize(stream.size() + AULO_BUFFER_GUARD, 0);
  aulo_stream s;
  aulo_stream_init(&s);
  aulo_stream_buffer(&s, buffer.data(), buffer.size());
  std::vector<size_t> offsets;
  aulo_header h;
  aulo_header_init(&h);
  // Stops at the first result that is not 0, whatever the reason, so the list would end early on a
  // damaged stream. Tests therefore take the offsets first and do the damage afterwards.
  while (aulo_header_decode(&h, &s) == 0)
    offsets.push_back(static_cast<size_t>(s.this_frame - buffer.data()));
  return offsets;
}

bool have_mpg123() { return std::system("command -v mpg123 >/dev/null 2>&1") == 0; }

}  // namespace

// The files people have: joined, prefixed with junk, cut, damaged, tagged at the end. Each
// decodes to the length mpg123 gives (checked against mpg123 itself where it is installed):
// frames whose header is lost are dropped, every other frame keeps its place.
TEST_F(LameFile, DamagedAndJoinedFilesKeepTheLengthMpg123Gives) {
  // Entry 0 is the information frame, so at[n] is the n-th audio frame counted from 1. That is
  // also why one more than audio_frames is expected.
  const std::vector<size_t> at = frame_offsets(tone_);
  ASSERT_EQ(at.size(), audio_frames + 1);
  const Bytes tag = aulo_test::id3v2_tag(u"T\u00ebst");  // "ff fe 54 00" inside
  struct Case {
    const char *what;
    Bytes input;
    // The played part runs from sample 1105 to 12130 of whatever frames are left. With 21 frames
    // it ends at 12096 and has 10991 samples, 34 short of 11025; with 20 it ends at 11520 and has
    // 10415, 610 short.
    uint64_t samples;
    const char *warning;  // a part of the one warning expected, or null for none
  } cases[] = {
      {"two tagged files joined: the second's information frame plays as silence",
       [&] {
         Bytes b = tag;
         append(b, tone_);
         append(b, tag);
         append(b, tone_);
         return b;
       }(),
       gapless + untrimmed + 576, nullptr},
      {"junk with fake headers before the stream",
       [&] {
         Bytes b = aulo_test::junk(1000);
         append(b, tone_);
         return b;
       }(),
       gapless, "1000 bytes before the first frame are not MPEG audio"},
      {"the last frame cut", Bytes(tone_.begin(), tone_.end() - 100), gapless - 610,
       "truncated: last frame incomplete"},
      {"a frame's header lost: that frame is dropped",
       [&] {
         Bytes b = tone_;
         // Without its four header bytes the frame can no longer be recognised, so it adds no
         // samples and the later frames move up.
         std::fill_n(b.begin() + static_cast<long>(at[3]), 4, 0);
         return b;
       }(),
       gapless - 34, "decoding errors"},
      {"a frame's side information damaged: its place is kept",
       [&] {
         Bytes b = tone_;
         // The side information begins at byte 4. In an MPEG-2 mono frame 8 + 1 + 12 bits come
         // before the nine of big_values, which are thus the low three of byte 6 and the high six
         // of byte 7. A granule holds at most 288 pairs.
         b[at[8] + 6] |= 0x07;  // big_values 511, more than a granule holds
         b[at[8] + 7] |= 0xfc;
         return b;
       }(),
       gapless, "1 decoding error, concealed or skipped (bad big_values count: 1)"},
      {"APEv2, Lyrics3 and ID3v1 tags at the end",
       [&] {
         Bytes b = tone_;
         // An ID3v1 tag is by definition the last 128 bytes of a file, so the other two have to
         // come before it.
         append(b, aulo_test::ape_tag(false));
         append(b, aulo_test::lyrics3_tag());
         append(b, aulo_test::id3v1_tag("Title", "Artist", "Album", "2001", 4));
         return b;
       }(),
       gapless, nullptr},
      {"an MP3 in a RIFF/WAVE file", aulo_test::wave_file(0, &tone_), gapless, nullptr},
      {"an ID3v2 tag longer than a read chunk, as with cover art",
       [&] {
         Bytes b = aulo_test::id3v2_tag(u"Title", 200000);
         append(b, tone_);
         return b;
       }(),
       gapless, nullptr},
  };
  const bool mpg123 = have_mpg123();
  for (const Case &c : cases) {
    // Each case is decoded three ways, from a file, through a pipe and with --info, and all of
    // them must agree on the length.
    write_file(path("case.mp3"), c.input);
    const Result r = decode("--raw " + quote(path("case.mp3")) + " " + quote(path("case.raw")));
    EXPECT_EQ(r.status, 0) << c.what << ": " << text_of(r.err);
    // The output is 16-bit mono, hence two bytes per sample.
    EXPECT_EQ(read_file(path("case.raw")).size(), 2 * c.samples) << c.what;
    const std::string err = text_of(r.err);
    // Exactly one warning is allowed even where the damage causes several errors; a clean case
    // must have none.
    EXPECT_EQ(count_of(err, "warning"), c.warning ? 1u : 0u) << c.what << ": " << err;
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.what << ": " << err;
    }
    // Through a pipe, where the end of the input is known only at its last read, the same.
    const Result piped = decode("--raw - - ", "cat " + quote(path("case.mp3")) + " | ",
                                " >" + quote(path("piped.raw")));
    EXPECT_EQ(read_file(path("piped.raw")), read_file(path("case.raw"))) << c.what << " (pipe)";
    EXPECT_EQ(count_of(text_of(piped.err), "warning"), c.warning ? 1u : 0u)
        << c.what << " (pipe): " << text_of(piped.err);
    // --info reads the headers only, and gives the same length.
    const Result info = decode("--info " + quote(path("case.mp3")));
    // The opening bracket is part of the search text, so that a longer number ending in the same
    // digits does not match.
    EXPECT_NE(text_of(info.out).find("(" + std::to_string(c.samples) + " samples, gapless)"),
              std::string::npos)
        << c.what << ": " << text_of(info.out);
    if (mpg123) {
      const std::string command =
          "mpg123 -q -s " + quote(path("case.mp3")) + " 2>/dev/null >" + quote(path("mpg123.raw"));
      // With -s mpg123 writes its raw samples to standard output, without a header, so the file
      // size gives the length directly.
      ASSERT_EQ(std::system(command.c_str()), 0) << c.what;
      EXPECT_EQ(read_file(path("mpg123.raw")).size(), 2 * c.samples) << c.what << " (mpg123)";
    }
  }
}

TEST_F(LameFile, VerboseGivesEachErrorsPlace) {
  const std::vector<size_t> at = frame_offsets(tone_);
  Bytes input = tone_;
  input[at[8] + 6] |= 0x07;
  input[at[8] + 7] |= 0xfc;
  write_file(path("damaged.mp3"), input);
  const Result r = decode("-v " + quote(path("damaged.mp3")) + " " + quote(path("out.wav")));
  EXPECT_EQ(r.status, 0);
  // Frame 8 is the eighth audio frame: 7 * 576 samples are decoded before it, 7 * 576 - 1105
  // of them played.
  char expected[128];
  // The time is the place in the trimmed output: 7 * 576 - 1105 = 2927 samples, and 2927 / 22050 =
  // 0.1327 s, cut to 0.132.
  std::snprintf(expected, sizeof expected, "at byte %zu (0:00.132): bad big_values count; silence",
                at[8]);
  EXPECT_NE(text_of(r.err).find(expected), std::string::npos) << text_of(r.err);
}

TEST_F(LameFile, StartAndLengthAreExactToTheSampleInTheGaplessOutput) {
  const std::vector<int16_t> all = decode_samples(tone_, "");
  ASSERT_EQ(all.size(), gapless);
  struct Case {
    const char *options;
    // Both count samples of the gapless output. The frame options move in steps of 576 and add to
    // --start: one frame and 0.05 s give 576 + 1102, as 1102.5 is rounded down. A duration past
    // the end stops at the end.
    size_t first, count;
  } cases[] = {
      {"--skip-frames 2 --frames 3", 2 * 576, 3 * 576},
      {"--start 0.1 --duration 0.2", 2205, 4410},  // floor(0.1 x 22050) up to floor(0.3 x 22050)
      {"--start 0:00.4", 8820, gapless - 8820},
      {"--duration 1:00", 0, gapless},
      {"--frames 0", 0, 0},
      {"--skip-frames 1 --start 0.05 --frames 1", 576 + 1102, 576},
  };
  for (const Case &c : cases) {
    const std::vector<int16_t> part = decode_samples(tone_, c.options);
    // Asserted before the comparison, so that it cannot read past the end of the full output.
    ASSERT_EQ(part.size(), c.count) << c.options;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + static_cast<long>(c.first)))
        << c.options << ": not the samples from " << c.first;
  }
}

TEST_F(LameFile, InfoGivesTagsForEachFileAndAFrameLineWithVerbose) {
  Bytes tagged = aulo_test::id3v2_tag(u"T\u00ebst");
  append(tagged, tone_);
  write_file(path("tagged.mp3"), tagged);
  Bytes old = tone_;
  append(old, aulo_test::id3v1_tag("Old title", "Someone", "Record", "1999", 7));
  write_file(path("old.mp3"), old);

  const Result r = decode("--info " + quote(path("tagged.mp3")) + " " + quote(path("old.mp3")));
  ASSERT_EQ(r.status, 0) << text_of(r.err);
  const std::string out = text_of(r.out);
  EXPECT_EQ(count_of(out, "input:"), 2u) << out;
  EXPECT_EQ(count_of(out, "duration:    0:00.500 (11025 samples, gapless)"), 2u) << out;
  // The title stored as UTF-16 is expected in UTF-8, where the accented letter is c3 ab. The
  // newline added to each search text makes sure that the value ends there, so a track of 71 would
  // not pass for 7.
  for (const char *line : {"title:       T\xc3\xabst", "title:       Old title",
                           "artist:      Someone", "album:       Record", "year:        1999",
                           "track:       7"})
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << out;

  const Result v = decode("--info -v " + quote(path("tagged.mp3")));
  const std::string lines = text_of(v.out);
  // The newline put in front lets a frame line at the very start of the output count like the
  // others. The information frame gets no line, so there are 22.
  EXPECT_EQ(count_of("\n" + lines, "\nframe "), audio_frames) << lines;
  char first[96];
  // Numbering starts at the first audio frame, which lies behind the ID3v2 tag and the 208 bytes
  // of the information frame.
  std::snprintf(first, sizeof first,
                "frame 0 at byte %zu: MPEG-2 Layer III, 22050 Hz, single channel,",
                tagged.size() - tone_.size() + info_frame_length);
  EXPECT_NE(lines.find(first), std::string::npos) << lines;
}

TEST_F(Cli, OtherKindsOfFileAreNamedAndWriteNothing) {
  struct Case {
    const char *what;
    Bytes input;
    const char *name;
  } cases[] = {
      {"a WAV file", aulo_test::wave_file(3000), "a RIFF/WAVE"},
      {"an Ogg file", [] {
         Bytes b = aulo_test::junk(4000);
         std::memcpy(b.data(), "OggS", 4);
         return b;
       }(), "an Ogg"},
  };
  for (const Case &c : cases) {
    write_file(path("input.mp3"), c.input);
    for (const char *options : {"", "--info "}) {
      const Result r = decode(options + quote(path("input.mp3")) + " " +
                              (options[0] ? "" : quote(path("out.wav"))));
      EXPECT_EQ(r.status, 1) << c.what << " " << options;
      const std::vector<std::string> lines = lines_of(r.err);
      ASSERT_EQ(lines.size(), 1u) << c.what << ": " << text_of(r.err);
      EXPECT_NE(lines[0].find(std::string("is ") + c.name + " file, not MPEG audio"),
                std::string::npos)
          << lines[0];
      EXPECT_TRUE(r.out.empty()) << c.what << " " << options;
      EXPECT_FALSE(fs::exists(path("out.wav"))) << c.what;
    }
  }
}

TEST_F(Cli, LostFramesBecomeTheirLengthOfSound) {
  aulo_test::Layer1Format format = format_of(AULO_MODE_STEREO, 1);
  format.protection = true;
  Bytes input = tone_frames(format, 10);
  const size_t frame = format.frame_length();
  // Byte 6 follows the header and the CRC word and begins the bit allocation, 4 bits per subband
  // and channel. The CRC covers the allocation, so the same damage shows as a CRC failure when
  // checked and as a forbidden value with --ignore-crc.
  for (size_t f : {2u, 5u, 6u}) input[f * frame + 6] |= 0xf0;  // allocation 15 is forbidden
  write_file(path("damaged.mp1"), input);
  struct Case {
    const char *options;
    const char *errors;
  } cases[] = {
      {"", "3 decoding errors, concealed or skipped (CRC check failed: 3)"},
      {"--ignore-crc ",
       "3 decoding errors, concealed or skipped (forbidden bit allocation value: 3)"},
  };
  for (const Case &c : cases) {
    const Result r = decode(c.options + quote(path("damaged.mp1")) + " " + quote(path("out.raw")));
    EXPECT_EQ(r.status, 0) << c.options;
    EXPECT_NE(text_of(r.err).find(c.errors), std::string::npos) << text_of(r.err);
    const std::vector<int16_t> samples = aulo_test::le16_samples(read_file(path("out.raw")));
    ASSERT_EQ(samples.size(), 10u * 384 * 2) << c.options << "every frame keeps its place";
    // Unchecked, frames 5 and 6 cannot be decoded and are silent: past the synthesis filter's
    // 512 samples of memory the output is silence. (Checked, frame 5 replays frame 4.)
    if (c.options[0]) {
      // Two silent frames in a row are needed: one is 384 samples, shorter than the filter's
      // memory of 512. Frames 5 and 6 span 768, which leaves 768 - 512 = 256 samples per channel
      // that must be zero.
      EXPECT_TRUE(std::all_of(samples.begin() + (5 * 384 + 512) * 2,
                              samples.begin() + 7 * 384 * 2, [](int16_t v) { return v == 0; }));
    }
    EXPECT_FALSE(std::all_of(samples.begin() + 7 * 384 * 2, samples.end(),
                             [](int16_t v) { return v == 0; }))
        << c.options << "the frames after them play";
  }
}

TEST_F(Cli, SeveralInputsGoEachToItsOwnOutputOrAllToOne) {
  write_file(path("a.mp1"), tone_frames(format_of(AULO_MODE_STEREO, 0), 4));
  // The second file differs in length and level, so outputs that were swapped or joined in the
  // wrong order would not pass.
  write_file(path("b.mp1"), tone_frames(format_of(AULO_MODE_STEREO, 0), 6, 0.2));
  ASSERT_EQ(decode("-q " + quote(path("a.mp1")) + " " + quote(path("b.mp1"))).status, 0);
  Wav a, b, all;
  ASSERT_TRUE(parse_wav(read_file(path("a.wav")), a));
  ASSERT_TRUE(parse_wav(read_file(path("b.wav")), b));
  // Each stereo sample takes 4 bytes, so four frames make 4 * 384 * 4 = 6144.
  EXPECT_EQ(a.data.size(), 4u * 384 * 4);
  EXPECT_EQ(b.data.size(), 6u * 384 * 4);

  const Result r = decode("-q -o " + quote(path("all.wav")) + " " + quote(path("a.mp1")) + " " +
                          quote(path("b.mp1")));
  ASSERT_EQ(r.status, 0) << text_of(r.err);
  const Bytes file = read_file(path("all.wav"));
  ASSERT_TRUE(parse_wav(file, all));
  Bytes joined = a.data;
  append(joined, b.data);
  // One header followed by the samples of both inputs, in the order of the command line and with
  // nothing in between.
  EXPECT_EQ(all.data, joined);
  EXPECT_EQ(all.data_size, joined.size());
  EXPECT_EQ(all.riff_size, file.size() - 8);

  // A missing input fails the run, the others are still decoded.
  fs::remove(path("a.wav"));
  // The input that does not exist comes first, and a.wav was removed just before, so finding it
  // again shows that the run went on to the second input.
  const Result missing = decode("-q " + quote(path("none.mp1")) + " " + quote(path("a.mp1")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(fs::exists(path("a.wav")));
}

TEST_F(Cli, BadValuesOfTheNewOptionsAreUsageErrors) {
  for (const char *args : {"--start abc", "--start 1:75", "--duration 1:", "--frames -1",
                           "--skip-frames", "--start 1.", "-o", "--threads -1",
                           "--threads 2000", "--start 1:60", "--start 1:00:60"}) {
    const Result r = decode(std::string(args) + " in.mp3");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << args << ": " << text_of(r.err);
  }
  // The largest minutes and seconds a field takes: the missing input fails, not the usage.
  for (const char *args : {"--start 1:59.9", "--duration 1:59:59"})
    EXPECT_EQ(decode(std::string(args) + " in.mp3").status, 1) << args;
}

// Interrupted or out of room, the tool stops at once and the WAV file stays valid: its header
// gives what was written.
// A live input: the tool writes the samples of the first frames to a pipe before the rest of
// the input has come, and the whole output is that of the same file.
TEST_F(Cli, APipePlaysAsItsBytesCome) {
  const Bytes frames = tone_frames(format_of(AULO_MODE_STEREO, 0), 400);
  write_file(path("long.mp1"), frames);
  const size_t first = frames.size() / 20;  // 20 frames
  ASSERT_EQ(decode("-q " + quote(path("long.mp1")) + " " + quote(path("file.wav"))).status, 0);
  const std::string fifo = quote(path("fifo")), out = quote(path("out.wav"));
  const std::string script =
      "mkfifo " + fifo + "; " + quote(AULO_DECODE_PATH) + " -q - - <" + fifo + " | cat >" + out +
      " & exec 3>" + fifo + "; head -c " + std::to_string(first) + " " +
      quote(path("long.mp1")) + " >&3; for i in $(seq 200); do [ $(stat -c %s " + out +
      ") -gt 2000 ] && break; sleep 0.05; done; stat -c %s " + out + " >" +
      quote(path("seen")) + "; tail -c +" + std::to_string(first + 1) + " " +
      quote(path("long.mp1")) + " >&3; exec 3>&-; wait; rm " + fifo;
  write_file(path("script.sh"), Bytes(script.begin(), script.end()));
  ASSERT_EQ(std::system(("bash " + quote(path("script.sh")) + " 2>/dev/null").c_str()), 0);
  const Bytes seen = read_file(path("seen"));
  const long before_the_rest = std::strtol(std::string(seen.begin(), seen.end()).c_str(), nullptr,
                                           10);
  EXPECT_GT(before_the_rest, 44 + 10 * 384 * 4) << "bytes written before the rest came";
  Wav file, piped;
  ASSERT_TRUE(parse_wav(read_file(path("file.wav")), file));
  ASSERT_TRUE(parse_wav(read_file(path("out.wav")), piped));
  EXPECT_EQ(piped.data, file.data) << "a live pipe's samples differ from the file's";
}

// Interrupted or out of room, the tool stops at once and the WAV file stays valid: its header
// gives what was written.
TEST_F(Cli, InterruptionAndAFullDiskLeaveAValidHeader) {
  // 400 frames decode to 400 * 384 * 4 = 614400 bytes, well over the file size limit set in one of
  // the cases below.
  write_file(path("long.mp1"), tone_frames(format_of(AULO_MODE_STEREO, 0), 400));
  // The tool reads a pipe that stays open; the signal is sent once the output exists (the
  // handlers are in place by then), while the tool waits for more input.
  const std::string fifo = quote(path("fifo"));
  // Descriptor 3 holds the writing end of the fifo open after cat has finished, so the tool never
  // sees the end of its input. The loop waits up to 400 * 0.05 = 20 s for the first output to
  // appear.
  const std::string waiting = "mkfifo " + fifo + "; " + quote(AULO_DECODE_PATH) + " -q - " +
                              quote(path("out.wav")) + " <" + fifo + " & exec 3>" + fifo +
                              "; cat " + quote(path("long.mp1")) + " >&3; for i in $(seq 400); " +
                              "do [ -s " + quote(path("out.wav")) + " ] && break; sleep 0.05; " +
                              "done; sleep 0.2; ";
  // wait passes on the exit status of the tool, which is the last background job and so the one $!
  // names.
  const std::string reap = " $!; wait $!; status=$?; rm " + fifo + "; exit $status";
  // The tool writes to a pipe whose reader has stopped reading; the signal cuts a write short,
  // and the tool must not wait in the next (it is killed after 3 s).
  const std::string stuck = "mkfifo " + fifo + "; { head -c 20000 >/dev/null; sleep 10; } <" +
                            fifo + " & reader=$!; " + quote(AULO_DECODE_PATH) + " -q " +
                            quote(path("long.mp1")) + " - >" + fifo +
                            " & tool=$!; sleep 0.5; kill -TERM $tool; " +
                            "{ sleep 3; kill -KILL $tool; } 2>/dev/null & watchdog=$!; " +
                            "wait $tool; status=$?; kill $reader $watchdog; rm " + fifo +
                            "; exit $status";
  // In the size limit case XFSZ is ignored, so that the write beyond the limit fails with an error
  // instead of the signal ending the tool. Bash counts the limit in units of 1024 bytes, which
  // makes 102400.
  struct Case {
    const char *what;
    std::string script;
    // 130 has to be the tool's own exit status after either signal. If SIGTERM simply killed it,
    // wait would report 128 + 15 = 143, and the watchdog's SIGKILL would show as 137.
    int status;
    // False where the output goes into the fifo, since no out.wav is left to look at.
    bool wav_file = true;
  } cases[] = {
      {"SIGTERM while waiting for input", waiting + "kill -TERM" + reap, 130},
      {"SIGINT while waiting for input", waiting + "kill -INT" + reap, 130},
      {"a file size limit (as a full disk)",
       "trap '' XFSZ; ulimit -f 100; " + quote(AULO_DECODE_PATH) + " -q " +
           quote(path("long.mp1")) + " " + quote(path("out.wav")),
       1},
      {"SIGTERM while writing to a pipe that is not read", stuck, 130, false},
  };
  for (const Case &c : cases) {
    // The script waits for out.wav to have content, so a file left by the previous case would end
    // that wait at once.
    fs::remove(path("out.wav"));
    // The script goes through a file, which avoids quoting its own quotes once more for the shell
    // that std::system starts.
    write_file(path("script.sh"), Bytes(c.script.begin(), c.script.end()));
    const std::string command = "bash " + quote(path("script.sh")) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.what;
    if (!c.wav_file) continue;
    const Bytes file = read_file(path("out.wav"));
    Wav wav;
    ASSERT_TRUE(parse_wav(file, wav)) << c.what;
    EXPECT_GT(wav.data_size, 0u) << c.what;
    EXPECT_EQ(wav.data_size % 4, 0u) << c.what;
    EXPECT_LE(wav.data_size, wav.data.size()) << c.what;
    // Up to 4 bytes may follow the declared data, as a write cut short can end within a sample.
    // The header counts whole stereo samples of 4 bytes only.
    EXPECT_GE(wav.data_size + 4, wav.data.size()) << c.what;
    // Read from a pipe, the input's size is unknown: the header has room for RF64 sizes.
    EXPECT_EQ(wav.riff_size, file.size() - wav.data.size() - 8 + wav.data_size) << c.what;
  }
}

// The byte-order mark and "T" of a UTF-16 title (ff fe 54 00) read as a 48000 Hz Layer I
// header would end a 44100 Hz stream with a sample rate change.
TEST_F(Cli, TaggedFilesJoinedPlayToTheEnd) {
  const Bytes tag = aulo_test::id3v2_tag(u"Title");
  const Bytes frames = tone_frames(format_of(AULO_MODE_STEREO, 0), 8);
  Bytes joined = tag;
  append(joined, frames);
  append(joined, tag);
  append(joined, frames);
  write_file(path("joined.mp1"), joined);
  const Result r = decode(quote(path("joined.mp1")) + " " + quote(path("joined.wav")));
  EXPECT_EQ(r.status, 0);
  // Run without -q, so the summary is expected. A second line would mean that the tag in the
  // middle had been reported as damage or as a change of rate.
  EXPECT_EQ(lines_of(r.err).size(), 1u) << "only the summary: " << text_of(r.err);
  Wav wav;
  ASSERT_TRUE(parse_wav(read_file(path("joined.wav")), wav));
  EXPECT_EQ(wav.samplerate, 44100u);
  EXPECT_EQ(wav.data.size(), 16u * 384 * 4);
}

// The tool stays a small process: like the library it needs no C++ runtime, only libc (and the
// shared library when it is one).
TEST_F(Cli, NeedsOnlyTheLibraryAndLibc) {
  if (std::system("command -v readelf >/dev/null 2>&1") != 0) GTEST_SKIP() << "no readelf";
#ifdef AULO_DECODE_PATH
  const std::string command =
      "readelf -d " + quote(AULO_DECODE_PATH) + " | grep NEEDED >" + quote(path("needed"));
  // grep fails when it finds no line, so the list below is not empty.
  ASSERT_EQ(std::system(command.c_str()), 0);
#endif
  const std::string needed = text_of(read_file(path("needed")));
  // The sanitizers bring runtimes of their own (gcc's as libasan, clang's as libm and others).
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer runtimes";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "sanitizer runtimes";
#endif
#endif
  const bool shared = AULO_SHARED_LIBRARY;
  // The aulo library must be listed exactly when the build made it a shared one; linked in
  // statically it must not appear.
  EXPECT_EQ(needed.find("[libaulo") != std::string::npos, shared) << needed;
  for (const std::string &line : lines_of(Bytes(needed.begin(), needed.end())))
    EXPECT_TRUE((shared && line.find("[libaulo") != std::string::npos) ||
                line.find("[libc.so") != std::string::npos)
        << line;
}

// On a terminal a progress line tells the position, the speed and, the size being known, the
// share done and the time left; it is cleared before the summary.
TEST_F(Cli, ProgressLineOnATerminal) {
  if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no terminal here: script cannot open a pseudo-terminal";
  // 700 * 384 / 44100 = 6.1 s of sound, long enough for a progress line in the sixth second, which
  // the test looks for.
  write_file(path("long.mp1"), tone_frames(format_of(AULO_MODE_STEREO, 0), 700));  // 6.1 s
#ifdef AULO_DECODE_PATH
  // Built here and not run with decode(), which sends standard error to a file, so that the tool
  // would see no terminal.
  const std::string run = quote(AULO_DECODE_PATH) + " " + quote(path("long.mp1")) + " " +
                          quote(path("out.wav"));
  // Kept in a script of its own because the command already contains single quotes and is passed
  // to script inside double quotes.
  write_file(path("run.sh"), Bytes(run.begin(), run.end()));
  const std::string command = "script -qec \"bash " + path("run.sh").string() + "\" /dev/null >" +
                              quote(path("tty"));
  ASSERT_EQ(std::system(command.c_str()), 0);
#endif
  const std::string tty = text_of(read_file(path("tty")));
  // The later searches start at this progress line, so what they find was printed with it or after
  // it: first the parts of the line, then the sequence that clears it, then the summary with the
  // full length.
  const size_t at = tty.find("0:05.");
  ASSERT_NE(at, std::string::npos) << tty;
  EXPECT_NE(tty.find("x real time", at), std::string::npos) << tty;
  EXPECT_NE(tty.find("% ", at), std::string::npos) << tty;
  EXPECT_NE(tty.find(" left", at), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r\033[K", at), std::string::npos) << "not cleared: " << tty;
  EXPECT_NE(tty.find("0:06.", at), std::string::npos) << "no summary: " << tty;
}

// --threads cuts the output into parts, each read by one thread's reader that seeks to its
// first sample: the bytes and the messages must be those of one thread, on every layer, on a
// gapless LAME file, on damaged files (each notice told once, in its place) and for a part of
// a stream, whichever parts the count makes. A clean file warns of nothing, from its start or
// from within (the frames a seek decodes again to fill the reservoir are no damage).
TEST_F(Cli, ThreadsGiveTheBytesAndTheMessagesOfOneThread) {
  // Layer I with CRC: two frames fail their check (the first replayed, the second muted), a
  // header is lost. Layer III: a frame's side information is damaged, a header is lost.
  Bytes layer1 = read_file(AULO_EXAMPLES_DIR "/sample.mp1");
  const std::vector<size_t> at1 = frame_offsets(layer1);
  ASSERT_GT(at1.size(), 400u);
  layer1[at1[100] + 40] ^= 0x10;
  layer1[at1[101] + 40] ^= 0x10;
  std::fill_n(layer1.begin() + static_cast<long>(at1[300]), 4, 0);
  write_file(path("damaged.mp1"), layer1);
  Bytes layer3 = read_file(AULO_EXAMPLES_DIR "/sample.mp3");
  const std::vector<size_t> at3 = frame_offsets(layer3);
  ASSERT_GT(at3.size(), 150u);
  layer3[at3[60] + 6] |= 0x07;  // big_values 511, more than a granule holds
  layer3[at3[60] + 7] |= 0xfc;
  std::fill_n(layer3.begin() + static_cast<long>(at3[120]), 4, 0);
  write_file(path("damaged.mp3"), layer3);

  const std::string sample1 = AULO_EXAMPLES_DIR "/sample.mp1";
  const std::string sample3 = AULO_EXAMPLES_DIR "/sample.mp3";
  const std::string layer2 = aulo_test::conformance_available() ? stream("l2-fl16.bit") : "";
  struct Case {
    const char *what;
    std::string input;
    const char *options;
  } cases[] = {
      {"Layer I", sample1, ""},
      {"Layer I, a part", sample1, "--start 1.3 --duration 2.05"},
      {"Layer II", layer2, ""},
      {"Layer II, a part", layer2, "--start 0.25 --duration 0.9"},
      {"Layer III, gapless", sample3, ""},
      {"Layer III, a part", sample3, "--start 0.7 --duration 3"},
      {"Layer III, to the end from within", sample3, "--skip-frames 7"},
      {"Layer III as s24, converted by the reader", sample3, "-f s24"},
      {"Layer III without gapless trimming", sample3, "--no-gapless"},
      {"Layer I, damaged", path("damaged.mp1").string(), "-v"},
      {"Layer I, damaged, from within", path("damaged.mp1").string(), "-v --start 1.5"},
      {"Layer III, damaged", path("damaged.mp3").string(), "-v"},
      {"Layer III, damaged, a part", path("damaged.mp3").string(), "-v --start 1 --duration 2"},
  };
  for (const Case &c : cases) {
    if (c.input.empty()) continue;  // no conformance streams here
    const std::string args = std::string(c.options) + " --raw " + quote(c.input) + " -";
    const Result one = decode("--threads 1 " + args);
    ASSERT_EQ(one.status, 0) << c.what << ": " << text_of(one.err);
    ASSERT_GT(one.out.size(), 0u) << c.what;
    if (c.input.find("damaged") == std::string::npos) {
      EXPECT_EQ(count_of(text_of(one.err), "warning"), 0u) << c.what << ": " << text_of(one.err);
    }
    for (const char *threads : {"2", "3", "8", "0"}) {
      const Result many = decode("--threads " + std::string(threads) + " " + args);
      EXPECT_EQ(many.status, 0) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(many.out == one.out) << c.what << ", " << threads << " threads: "
                                       << many.out.size() << " bytes, not " << one.out.size();
      EXPECT_EQ(text_of(many.err), text_of(one.err)) << c.what << ", " << threads << " threads";
    }
  }
}
