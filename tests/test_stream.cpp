// The input stream record, the sync-word search and the error codes with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitwriter.h"
#include "internal.h"

namespace {

using aulo_test::BitWriter;

// `size` bytes of zeros with `pattern` written from byte `at` on (cut off at the end).
std::vector<uint8_t> bytes(size_t at, std::vector<uint8_t> pattern, size_t size) {
  // The padding puts zeros before and after the pattern: bytes(5, {0xFF, 0xFB}, 13) gives five
  // zeros, the two pattern bytes and six zeros, so the pattern starts 8 bytes from the end.
  BitWriter writer;
  writer.pad_to(at).bytes(pattern).pad_to(size);
  std::vector<uint8_t> data = writer.data();
  // Sets the exact length whatever the writer produced, cutting a pattern that runs past `size`.
  // The sync cases depend on this, as one byte more or less to the end changes their result.
  data.resize(size);
  return data;
}

// Copies the bytes of the int over the field instead of converting it, so that a test can store
// values such as -1 or 0x10101 that name no code; C++ does not define a cast to an enum for values
// outside its range. The field must be at least as large as an int.
void set_error(aulo_stream &stream, int code) { std::memcpy(&stream.error, &code, sizeof code); }

// Gives each test a freshly initialised record and finishes it afterwards. The destructor also
// releases a reservoir that a test hung on main_data, so at the end of a test that pointer must be
// null or come from malloc.
class Stream : public testing::Test {
 protected:
  Stream() { aulo_stream_init(&stream); }
  ~Stream() override { aulo_stream_finish(&stream); }
  aulo_stream stream;
};

// Fills the record with a non-zero pattern first, because the fixture has already initialised it
// and a field that init forgot would otherwise still look cleared. Init must run again before the
// test ends, or the destructor would be handed a garbage main_data pointer.
TEST_F(Stream, InitClearsEveryField) {
  std::memset(&stream, 0xA5, sizeof stream);
  aulo_stream_init(&stream);
  EXPECT_EQ(stream.buffer, nullptr);
  EXPECT_EQ(stream.buffer_end, nullptr);
  EXPECT_EQ(stream.skip_length, 0ul);
  EXPECT_EQ(stream.synced, 0);
  EXPECT_EQ(stream.free_rate, 0ul);
  EXPECT_EQ(stream.this_frame, nullptr);
  EXPECT_EQ(stream.next_frame, nullptr);
  for (const aulo_bitptr *bits : {&stream.bits, &stream.anc_bits}) {
    EXPECT_EQ(bits->byte, nullptr);
    EXPECT_EQ(bits->cache, 0);
    // The one expected value here that is not zero or null: 8 bits left means that nothing of the
    // current byte has been read.
    EXPECT_EQ(bits->left, 8);
  }
  EXPECT_EQ(stream.anc_bit_length, 0u);
  EXPECT_EQ(stream.main_data, nullptr);
  EXPECT_EQ(stream.main_data_length, 0u);
  EXPECT_EQ(stream.options, 0);
  EXPECT_EQ(stream.error, AULO_ERROR_NONE);
  EXPECT_EQ(stream.free_layer, 0);
  EXPECT_EQ(stream.free_samplerate, 0u);
  EXPECT_EQ(stream.frame_seen, 0);
  EXPECT_EQ(stream.last_buffer, 0);
}

TEST_F(Stream, BufferRegistersTheBytesAndKeepsWhatCarriesOver) {
  // Two buffers of different lengths, so that in the second pass a pointer or an end left over
  // from the first would show.
  const std::vector<uint8_t> first = bytes(0, {}, 16), second = bytes(0, {}, 5);
  // Every value from here to the reservoir differs from what init sets, so a registration that
  // cleared one of them would be noticed.
  stream.skip_length = 5;
  stream.free_rate = 64000;
  stream.free_layer = 2;
  stream.free_samplerate = 16000;
  stream.frame_seen = 1;
  stream.options = AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE;
  stream.error = AULO_ERROR_CRC;
  stream.anc_bit_length = 9;
  // Allocated with malloc and not freed in this test, since the fixture's destructor hands it to
  // aulo_stream_finish.
  stream.main_data = static_cast<unsigned char *>(std::malloc(AULO_BUFFER_MDLEN));
  stream.main_data_length = 100;
  unsigned char *const reservoir = stream.main_data;

  for (const std::vector<uint8_t> *data : {&first, &second}) {
    // Cleared in each pass, so that the 1 expected below can only come from registering the
    // buffer.
    stream.synced = 0;
    // Marks the end before registering, so there is a mark for aulo_stream_buffer to clear. The
    // same call after it then has to set the mark for the new buffer.
    aulo_stream_end(&stream);
    aulo_stream_buffer(&stream, data->data(), data->size());
    EXPECT_EQ(stream.last_buffer, 0) << "the mark of the end belongs to the buffer it followed";
    aulo_stream_end(&stream);
    EXPECT_EQ(stream.last_buffer, 1);
    EXPECT_EQ(stream.buffer, data->data());
    EXPECT_EQ(stream.buffer_end, data->data() + data->size());
    EXPECT_EQ(stream.this_frame, data->data());
    EXPECT_EQ(stream.next_frame, data->data());
    EXPECT_EQ(stream.synced, 1);
    EXPECT_EQ(stream.bits.byte, data->data());
    EXPECT_EQ(stream.bits.left, 8);

    EXPECT_EQ(stream.skip_length, 5ul) << "a pending skip carries over";
    EXPECT_EQ(stream.free_rate, 64000ul) << "a learned free-format rate carries over";
    EXPECT_EQ(stream.free_layer, 2) << "with the layer it was learned in";
    EXPECT_EQ(stream.free_samplerate, 16000u) << "and its sample rate";
    EXPECT_EQ(stream.frame_seen, 1) << "frames came before this buffer's";
    EXPECT_EQ(stream.options, AULO_OPTION_IGNORECRC | AULO_OPTION_HALFSAMPLERATE);
    EXPECT_EQ(stream.error, AULO_ERROR_CRC) << "registering input is no success to clear on";
    EXPECT_EQ(stream.anc_bit_length, 9u);
    EXPECT_EQ(stream.main_data, reservoir) << "the reservoir carries over";
    EXPECT_EQ(stream.main_data_length, 100u);
  }
}

TEST_F(Stream, NullBufferIsRegisteredAsAnEmptyOne) {
  // The length of 100 must be disregarded: buffer_end stays null rather than 100 bytes past null,
  // and the search below then fails without a byte to read.
  aulo_stream_buffer(&stream, nullptr, 100);
  EXPECT_EQ(stream.buffer, nullptr);
  EXPECT_EQ(stream.buffer_end, nullptr);
  EXPECT_EQ(stream.next_frame, nullptr);
  EXPECT_EQ(stream.synced, 1);
  EXPECT_EQ(aulo_stream_sync(&stream), -1);
}

TEST_F(Stream, SkipsAccumulateAcrossBuffers) {
  const std::vector<uint8_t> data = bytes(0, {}, 8);
  // Skipping is allowed before any buffer is registered. The sum of 30 is larger than the 8-byte
  // buffer, and registering neither trims nor consumes it.
  aulo_stream_skip(&stream, 10);
  aulo_stream_buffer(&stream, data.data(), data.size());
  aulo_stream_skip(&stream, 20);
  EXPECT_EQ(stream.skip_length, 30ul);
}

TEST_F(Stream, FinishReleasesOnlyTheReservoir) {
  // Finishing must be repeatable: this test calls it twice and the destructor once more, which
  // works only because main_data is null after the release.
  aulo_stream_finish(&stream);  // nothing to release yet
  EXPECT_EQ(stream.main_data, nullptr);

  const std::vector<uint8_t> data = bytes(0, {}, 8);
  aulo_stream_buffer(&stream, data.data(), data.size());
  stream.main_data = static_cast<unsigned char *>(std::malloc(AULO_BUFFER_MDLEN));
  stream.main_data_length = 42;
  aulo_stream_finish(&stream);
  EXPECT_EQ(stream.main_data, nullptr);
  // The length keeps its old value after the release, so it says nothing about whether a reservoir
  // exists; main_data does.
  EXPECT_EQ(stream.main_data_length, 42u);
  // The input bytes belong to the caller, here to the vector, so finish leaves them and the
  // registration alone.
  EXPECT_EQ(stream.buffer, data.data());
  EXPECT_EQ(stream.synced, 1);
}

// A sync word is 0xFF followed by a byte whose top three bits are set, and it counts only with at
// least 8 bytes from its start to buffer_end. With 13 bytes a word at offset 5 has exactly 8 and
// is found; with 12 it has 7 and is not.
TEST_F(Stream, SyncFindsTheNextSyncWordWithAGuardBehindIt) {
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    // Being shorter than data lets a case place bytes just beyond buffer_end. With 9 registered,
    // 0xFF is the last byte inside and the 0xE0 that would complete it lies outside, so reading
    // too far would show as a find.
    size_t registered;  // bytes registered: a shorter buffer inside data
    // Bits to skip before the search, one call each. 24 leads to the start of byte 3, and 67 is 8
    // bytes and 3 bits, past the end of an 8-byte buffer. 3 and then 5 use up byte 0 in two steps,
    // which leaves the position on that byte with no bits left.
    std::initializer_list<uint32_t> skips;
    int result;
    // Offset of the expected sync word, compared only when result is 0.
    size_t at;
  } const cases[] = {
      {"at the first byte, 8 bytes to the end", bytes(0, {0xFF, 0xE0}, 8), 8, {}, 0, 0},
      {"at the first byte, 7 bytes to the end", bytes(0, {0xFF, 0xE0}, 7), 7, {}, -1, 0},
      {"after filler, 8 bytes to the end", bytes(5, {0xFF, 0xFB}, 13), 13, {}, 0, 5},
      {"after filler, 7 bytes to the end", bytes(5, {0xFF, 0xFB}, 12), 12, {}, -1, 0},
      {"0xFF 0xE0 is a sync word", bytes(3, {0xFF, 0xE0}, 16), 16, {}, 0, 3},
      {"0xFF 0xDF is not", bytes(3, {0xFF, 0xDF}, 16), 16, {}, -1, 0},
      {"0xFF 0xFF: the first 0xFF starts one", bytes(2, {0xFF, 0xFF}, 16), 16, {}, 0, 2},
      {"a false start, then a sync word", bytes(1, {0xFF, 0x00, 0xFF, 0xF0}, 16), 16, {}, 0, 3},
      {"a last byte 0xFF is never a candidate", bytes(15, {0xFF}, 16), 16, {}, -1, 0},
      {"an empty buffer", bytes(0, {0xFF, 0xE0}, 16), 0, {}, -1, 0},
      {"a single 0xFF", bytes(0, {0xFF}, 1), 1, {}, -1, 0},
      {"from a byte boundary the search starts at that byte", bytes(3, {0xFF, 0xE0}, 16), 16,
       {24}, 0, 3},
      {"from within a byte it starts at the next one", bytes(0, {0xFF, 0xE0}, 16), 16, {1}, -1,
       0},
      {"from within a byte a later sync word is found", bytes(0, {0xFF, 0xE0, 0xFF, 0xE0}, 16),
       16, {3}, 0, 2},
      {"from a fully read byte (left 0) it starts at the next one",
       bytes(1, {0xFF, 0xE0}, 16), 16, {3, 5}, 0, 1},
      {"a last byte 0xFF is not completed from beyond buffer_end", bytes(8, {0xFF, 0xE0}, 24), 9,
       {}, -1, 0},
      {"a position past buffer_end finds nothing", bytes(10, {0xFF, 0xE0}, 24), 8, {67}, -1, 0},
  };
  for (const Case &c : cases) {
    // Starts each case from a clean record, so no position carries over. Nothing leaks, as this
    // test never allocates a reservoir.
    aulo_stream_init(&stream);
    aulo_stream_buffer(&stream, c.data.data(), c.registered);
    for (uint32_t skip : c.skips) aulo_bit_skip(&stream.bits, skip);
    // A value other than AULO_ERROR_NONE, so that a search which cleared the error would be caught
    // as well as one that set another.
    stream.error = AULO_ERROR_LOST_SYNC;
    // Kept by value, because a failed search must leave byte, left and cache all as they were,
    // even when it began within a byte.
    const aulo_bitptr before = stream.bits;

    ASSERT_EQ(aulo_stream_sync(&stream), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(stream.bits.byte, c.data.data() + c.at) << c.what;
      EXPECT_EQ(stream.bits.left, 8) << c.what;
    } else {
      EXPECT_EQ(stream.bits.byte, before.byte) << c.what << ": the position must not move";
      EXPECT_EQ(stream.bits.left, before.left) << c.what;
      EXPECT_EQ(stream.bits.cache, before.cache) << c.what;
    }
    EXPECT_EQ(stream.error, AULO_ERROR_LOST_SYNC) << c.what << ": the search never sets error";
  }
}

TEST(StreamErrors, EveryCodeHasItsMessageAndRecoverability) {
  struct Case {
    aulo_error code;
    const char *message;
    bool recoverable;
  } const cases[] = {
      {AULO_ERROR_NONE, "no error", false},
      {AULO_ERROR_BUFFER_SHORT, "input buffer too small (or EOF)", false},
      {AULO_ERROR_BUFFER_NULL, "invalid (null) buffer pointer", false},
      {AULO_ERROR_NO_MEMORY, "not enough memory", false},
      {AULO_ERROR_LOST_SYNC, "lost synchronization", true},
      {AULO_ERROR_RESERVED_LAYER, "reserved header layer value", true},
      {AULO_ERROR_FORBIDDEN_BITRATE, "forbidden bitrate value", true},
      {AULO_ERROR_RESERVED_SAMPLERATE, "reserved sample frequency value", true},
      {AULO_ERROR_RESERVED_EMPHASIS, "reserved emphasis value", true},
      {AULO_ERROR_CRC, "CRC check failed", true},
      {AULO_ERROR_BIT_ALLOCATION, "forbidden bit allocation value", true},
      {AULO_ERROR_SCALEFACTOR_INDEX, "bad scalefactor index", true},
      {AULO_ERROR_BITRATE_MODE, "bad bitrate/mode combination", true},
      {AULO_ERROR_FRAME_LENGTH, "bad frame length", true},
      {AULO_ERROR_BIG_VALUES, "bad big_values count", true},
      {AULO_ERROR_BLOCK_TYPE, "reserved block_type", true},
      {AULO_ERROR_SCFSI, "bad scalefactor selection info", true},
      {AULO_ERROR_MAIN_DATA_BEGIN, "bad main_data_begin pointer", true},
      {AULO_ERROR_PART2_3_LENGTH, "bad audio data length", true},
      {AULO_ERROR_HUFFMAN_TABLE, "bad Huffman table select", true},
      {AULO_ERROR_HUFFMAN_OVERRUN, "Huffman data overrun", true},
      {AULO_ERROR_JS_BLOCK_TYPE, "incompatible block_type for JS", true},
  };
  // Fails the build when a row is added or dropped without changing the count. It does not look at
  // the enum, so a new code needs its row added by hand.
  static_assert(std::size(cases) == 22);
  aulo_stream stream;
  aulo_stream_init(&stream);
  for (const Case &c : cases) {
    stream.error = c.code;
    // Stops the test at a missing message; the lookup through the record and the one by bare code
    // must then give the same text.
    ASSERT_NE(aulo_stream_errorstr(&stream), nullptr) << std::hex << c.code;
    EXPECT_STREQ(aulo_stream_errorstr(&stream), c.message) << std::hex << c.code;
    EXPECT_STREQ(aulo_errorstr(c.code), c.message) << std::hex << c.code;
    EXPECT_EQ(AULO_RECOVERABLE(c.code), c.recoverable) << std::hex << c.code;
  }
}

// The reader's codes have messages of their own, which need no stream record.
TEST(StreamErrors, EveryReaderCodeHasItsMessage) {
  struct Case {
    int code;
    const char *message;
  } const cases[] = {
      {AULO_ERROR_NOT_MPEG, "no MPEG audio found"},
      {AULO_ERROR_OPEN, "cannot open the file"},
      {AULO_ERROR_IO, "cannot read the input"},
      {AULO_ERROR_SEEK_BACKWARD, "the input cannot seek back"},
      {AULO_ERROR_ARGUMENT, "bad argument"},
      {AULO_ERROR_NEED_INPUT, "more input is needed"},
      {AULO_ERROR_FORMAT_RIFF_WAVE, "a RIFF/WAVE file, not MPEG audio"},
      {AULO_ERROR_FORMAT_RIFF_AVI, "a RIFF/AVI file, not MPEG audio"},
      {AULO_ERROR_FORMAT_RIFF, "a RIFF file, not MPEG audio"},
      {AULO_ERROR_FORMAT_RF64, "an RF64/WAVE file, not MPEG audio"},
      {AULO_ERROR_FORMAT_AIFF, "an AIFF file, not MPEG audio"},
      {AULO_ERROR_FORMAT_OGG, "an Ogg file, not MPEG audio"},
      {AULO_ERROR_FORMAT_FLAC, "a FLAC file, not MPEG audio"},
      {AULO_ERROR_FORMAT_MP4, "an MP4 file, not MPEG audio"},
      {AULO_ERROR_FORMAT_ASF, "an ASF (WMA) file, not MPEG audio"},
      {AULO_ERROR_FORMAT_MATROSKA, "a Matroska/WebM file, not MPEG audio"},
      {AULO_ERROR_FORMAT_AMR, "an AMR file, not MPEG audio"},
      {AULO_ERROR_FORMAT_MIDI, "a MIDI file, not MPEG audio"},
      {AULO_ERROR_FORMAT_SUN_AU, "a Sun/NeXT audio file, not MPEG audio"},
      {AULO_ERROR_FORMAT_WAVPACK, "a WavPack file, not MPEG audio"},
      {AULO_ERROR_FORMAT_MONKEYS_AUDIO, "a Monkey's Audio file, not MPEG audio"},
      {AULO_ERROR_FORMAT_AAC_ADTS, "an AAC (ADTS) file, not MPEG audio"},
  };
  for (const Case &c : cases) {
    ASSERT_NE(aulo_errorstr(c.code), nullptr) << std::hex << c.code;
    EXPECT_STREQ(aulo_errorstr(c.code), c.message) << std::hex << c.code;
    // The reader's codes must keep bits 8 to 15 clear, since AULO_RECOVERABLE looks at those
    // alone.
    EXPECT_FALSE(AULO_RECOVERABLE(c.code)) << std::hex << c.code;
  }
}

TEST(StreamErrors, CodesOutsideTheTableHaveNoMessage) {
  aulo_stream stream;
  aulo_stream_init(&stream);
  // Values between and beyond the codes in use, negative and largest int included. 0x10101 must be
  // compared in full: cut to 16 bits it would be looked up as 0x0101.
  for (int code : {0x0003, 0x0030, 0x0040, 0x005f, 0x0070, 0x0100, 0x0106, 0x0200, 0x0202, 0x0240, 0x0300, 0xFFFF,
                   0x10101, -1, 0x7FFFFFFF}) {
    set_error(stream, code);
    EXPECT_EQ(aulo_stream_errorstr(&stream), nullptr) << std::hex << code;
    EXPECT_EQ(aulo_errorstr(code), nullptr) << std::hex << code;
  }
}

// The high byte is bits 8 to 15, not everything above 0xFF: 0x10031 is larger than 0x0100, yet
// those bits are zero and it is not recoverable. 0x0100 shows that a code can count as recoverable
// without having a message.
TEST(StreamErrors, RecoverableTestsOnlyTheHighByte) {
  struct Case {
    int code;
    bool recoverable;
  } const cases[] = {{0x00FF, false}, {0x0100, true}, {0x0300, true},
                     {0xFF00, true},  {0x10000, false}, {0x10031, false}};
  for (const Case &c : cases)
    EXPECT_EQ(AULO_RECOVERABLE(c.code), c.recoverable) << std::hex << c.code;
}

// Pins values that other tests build on: the sync cases sit on either side of the 8-byte guard,
// and the two options are separate bits so that they can be combined with |.
TEST(StreamConstants, HaveTheirValues) {
  EXPECT_EQ(AULO_BUFFER_GUARD, 8);
  EXPECT_EQ(AULO_BUFFER_MDLEN, 2567);
  EXPECT_EQ(AULO_OPTION_IGNORECRC, 0x0001);
  EXPECT_EQ(AULO_OPTION_HALFSAMPLERATE, 0x0002);
}

}  // namespace
