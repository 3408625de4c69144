// Bit reader positions, reads and skips, and the CRC-16 against a bit-serial reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitwriter.h"
#include "internal.h"

namespace {

using aulo_test::BitWriter;
using aulo_test::serial_crc16;

// Bytes without structure, for reads and CRCs that must work on any data.
std::vector<uint8_t> noise(size_t size) {
  // The seed is fixed, so a failure repeats with the same bytes, and a shorter buffer is a prefix
  // of a longer one. Each byte is the top of the state, as the low bits of such a generator have
  // short periods.
  std::vector<uint8_t> data(size);
  uint32_t state = 0x2545F491;
  for (uint8_t &byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return data;
}

// The skips are made one at a time because the split matters: {8} ends on the second byte with
// left 8, while {3, 5} stays on the first with left 0.
aulo_bitptr position_at(const uint8_t *data, std::initializer_list<uint32_t> skips) {
  aulo_bitptr bits;
  aulo_bit_init(&bits, data);
  for (uint32_t skip : skips) aulo_bit_skip(&bits, skip);
  return bits;
}

// Start positions 0..7 bits into the first byte, and 8 bits in reached as `left` = 0 (a skip
// of 3 then 5), which must behave as the boundary before the second byte.
struct Start {
  uint32_t bit;
  std::initializer_list<uint32_t> skips;
};
const Start starts[] = {{0, {}},  {1, {1}}, {2, {2}}, {3, {3}},   {4, {4}},
                        {5, {5}}, {6, {6}}, {7, {7}}, {8, {3, 5}}};

TEST(BitReader, InitStandsOnTheBoundaryBeforeItsByte) {
  const uint8_t data[2] = {0xAB, 0xCD};
  aulo_bitptr bits;
  aulo_bit_init(&bits, data);
  EXPECT_EQ(bits.byte, data);
  EXPECT_EQ(bits.cache, 0);
  EXPECT_EQ(bits.left, 8);
  EXPECT_EQ(aulo_bit_nextbyte(&bits), data);
  aulo_bit_read(&bits, 1);
  EXPECT_EQ(aulo_bit_nextbyte(&bits), data + 1) << "after 1 bit";
  // A read that uses up its byte moves on to the next with left 8, where a skip of the same bits
  // from mid-byte rests at left 0. Code comparing positions must accept both forms.
  aulo_bit_read(&bits, 7);
  EXPECT_EQ(aulo_bit_nextbyte(&bits), data + 1) << "after 8 bits";
  EXPECT_EQ(bits.byte, data + 1);
  EXPECT_EQ(bits.left, 8);
}

TEST(BitReader, ReadsNibblesAcrossAByteBoundary) {
  const uint8_t data[2] = {0xAB, 0xCD};
  aulo_bitptr bits;
  aulo_bit_init(&bits, data);
  EXPECT_EQ(aulo_bit_read(&bits, 4), 0xAul);
  EXPECT_EQ(aulo_bit_read(&bits, 8), 0xBCul);
  EXPECT_EQ(aulo_bit_read(&bits, 4), 0xDul);
}

TEST(BitReader, ReadsBackFieldsOfEveryWidth) {
  // Four bytes for each of the 33 widths, so a width has the same value in every round and only
  // its bit offset can change the outcome.
  const std::vector<uint8_t> values = noise(4 * 33);
  BitWriter writer;
  std::vector<std::pair<uint32_t, unsigned>> fields;
  // Widths 0..32 in an order that puts every width at several bit offsets.
  for (unsigned round = 0; round < 3; ++round)
    for (unsigned width = 0; width <= 32; ++width) {
      // 7 has no factor in common with 33, so each round visits every width once: round 0 goes 0,
      // 7, 14, 21, 28, 2 and so on, and round 1 starts at 11.
      const unsigned w = (width * 7 + round * 11) % 33;
      const size_t i = 4 * w;
      uint32_t value = uint32_t{values[i]} << 24 | uint32_t{values[i + 1]} << 16 |
                       uint32_t{values[i + 2]} << 8 | values[i + 3];
      // Width 32 is kept apart because shifting a 32-bit one by 32 is undefined. Width 0 gives
      // mask 0, so the expected value is 0.
      value = w == 32 ? value : value & ((1u << w) - 1);
      writer.put(value, w);
      fields.emplace_back(value, w);
    }
  // The widths of a round add up to 528 bits, so the fields fill 198 bytes exactly. The extra
  // bytes keep the position after the last field inside the data.
  writer.align().pad_to(writer.data().size() + 4);

  aulo_bitptr begin, bits;
  aulo_bit_init(&begin, writer.data().data());
  bits = begin;
  uint32_t offset = 0;
  for (const auto &[value, width] : fields) {
    ASSERT_EQ(aulo_bit_read(&bits, width), value) << width << " bits at bit " << offset;
    offset += width;
    // Measured from the very start rather than from the last field, so a position that drifts by a
    // bit shows at once.
    ASSERT_EQ(aulo_bit_length(&begin, &bits), offset);
  }
}

TEST(BitReader, ReadOfZeroBitsReturnsZeroAndStays) {
  const std::vector<uint8_t> data = noise(4);
  for (const Start &start : starts) {
    aulo_bitptr bits = position_at(data.data(), start.skips);
    const aulo_bitptr before = bits;
    EXPECT_EQ(aulo_bit_read(&bits, 0), 0ul) << "from bit " << start.bit;
    // For the start with left 0 this also means that an empty read must not move on to the
    // equivalent boundary of the next byte.
    EXPECT_EQ(bits.byte, before.byte);
    EXPECT_EQ(bits.left, before.left);
  }
}

TEST(BitReader, ThirtyTwoBitReadSpansFiveBytes) {
  const std::vector<uint8_t> data = noise(9);
  uint64_t first8 = 0;
  for (int i = 0; i < 8; ++i) first8 = first8 << 8 | data[i];
  for (const Start &start : starts) {
    aulo_bitptr begin = position_at(data.data(), start.skips);
    aulo_bitptr bits = begin;
    // Bit 3 shifts by 29, which leaves stream bits 0 to 34, and the cast drops the first three.
    // Bit 8 shifts by 24 and gives bytes 1 to 4.
    const auto expected = static_cast<uint32_t>(first8 >> (32 - start.bit));
    EXPECT_EQ(aulo_bit_read(&bits, 32), expected) << "from bit " << start.bit;
    EXPECT_EQ(aulo_bit_length(&begin, &bits), 32u);
    // The next whole byte is rounded up: from bit 3 the read ends at bit 35, so it is byte 5. From
    // bit 8 it ends at bit 40, again byte 5.
    EXPECT_EQ(aulo_bit_nextbyte(&bits), data.data() + 4 + (start.bit % 8 != 0) + start.bit / 8);
  }
}

TEST(BitReader, SkipLandsOnTheByteAndBitItCounts) {
  const std::vector<uint8_t> data = noise(4);
  // The expected values are the raw fields, not just the place they stand for, so bit 16 appears
  // both as byte 2 with left 8 and as byte 1 with left 0.
  struct Case {
    const char *what;
    std::initializer_list<uint32_t> skips;
    int byte, left, cache;  // cache -1: not loaded (left 8)
  } const cases[] = {
      {"0 bits stays on the boundary", {0}, 0, 8, -1},
      {"11 bits loads the second byte", {11}, 1, 5, data[1]},
      {"11 then 5 consumes the second byte: left 0", {11, 5}, 1, 0, data[1]},
      {"11 then 6 crosses into the third byte", {11, 6}, 2, 7, data[2]},
      {"16 bits is the boundary before the third byte", {16}, 2, 8, -1},
      {"3 from left 0 continues in the next byte", {11, 5, 3}, 2, 5, data[2]},
      {"8 from left 0 keeps left 0", {11, 5, 8}, 2, 0, data[2]},
      {"a skip within the byte", {2, 3}, 0, 3, data[0]},
  };
  for (const Case &c : cases) {
    aulo_bitptr bits;
    aulo_bit_init(&bits, data.data());
    for (uint32_t skip : c.skips) aulo_bit_skip(&bits, skip);
    EXPECT_EQ(bits.byte - data.data(), c.byte) << c.what;
    EXPECT_EQ(bits.left, c.left) << c.what;
    if (c.cache >= 0) {
      EXPECT_EQ(bits.cache, c.cache) << c.what;
    }
  }
}

// A skip must leave a position that behaves exactly like reading the same bits.
TEST(BitReader, SkipMatchesReadingTheSameBits) {
  // The furthest bit used is 8 + 64 + 13 = 85, well within the 128 here.
  const std::vector<uint8_t> data = noise(16);
  for (const Start &start : starts)
    for (uint32_t count = 0; count <= 64; ++count) {
      const aulo_bitptr begin = position_at(data.data(), start.skips);
      aulo_bitptr skipped = begin, read = begin;
      aulo_bit_skip(&skipped, count);
      // One read takes at most 32 bits, so a count of 50 is read as 32 and then 18.
      for (uint32_t rest = count; rest > 0; rest -= std::min(rest, 32u))
        aulo_bit_read(&read, std::min(rest, 32u));
      SCOPED_TRACE(testing::Message() << count << " bits from bit " << start.bit);
      EXPECT_EQ(aulo_bit_length(&begin, &skipped), count);
      // Compared by behaviour, not by fields, because the skip may stop at left 0 where the read
      // stops at left 8. The 13-bit read crosses a byte boundary from any position, so it tests
      // the cached byte as well as the pointer.
      EXPECT_EQ(aulo_bit_nextbyte(&skipped), aulo_bit_nextbyte(&read));
      EXPECT_EQ(aulo_bit_read(&skipped, 13), aulo_bit_read(&read, 13));
    }
}

TEST(BitReader, LengthCountsTheBitsBetweenTwoPositions) {
  // The contents do not matter, as only the distance between positions is checked. For instance
  // {3, 5} stands at bit 8 and {19} at bit 19, which gives 11.
  const uint8_t data[8] = {};
  struct Case {
    const char *what;
    std::initializer_list<uint32_t> begin, end;
    uint32_t length;
  } const cases[] = {
      {"a position and itself", {5}, {5}, 0},
      {"boundary to boundary four bytes on", {}, {32}, 32},
      {"within one byte", {2}, {5}, 3},
      {"left 0 is the next boundary", {3, 5}, {8}, 0},
      {"from left 0", {3, 5}, {19}, 11},
      {"to left 0", {1}, {8, 3, 5}, 15},
  };
  for (const Case &c : cases) {
    const aulo_bitptr begin = position_at(data, c.begin), end = position_at(data, c.end);
    EXPECT_EQ(aulo_bit_length(&begin, &end), c.length) << c.what;
  }
}

TEST(CrcTable, EveryEntryIsTheCrcOfItsByteFromAZeroRegister) {
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    // A bytewise CRC step looks up the register's top byte combined with the data byte, so each
    // entry must equal eight serial steps from zero.
    ASSERT_EQ(aulo::crc_table[i], serial_crc16(&byte, 0, 8, 0)) << "entry " << i;
  }
  // Worked by hand: byte 1 gives the generator 0x8005 itself; byte 2 gives it shifted once,
  // 0x000A, plus the generator for the bit shifted out: 0x800F; and so on.
  const uint16_t first[8] = {0x0000, 0x8005, 0x800F, 0x000A, 0x801B, 0x001E, 0x0014, 0x8011};
  // Entries combine by exclusive or, which gives a check by hand: entry 3 is 0x8005 ^ 0x800F =
  // 0x000A.
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(aulo::crc_table[i], first[i]) << "entry " << i;
  EXPECT_EQ(aulo::crc_table[255], 0x0202);
}

TEST(BitCrc, MatchesTheBitSerialCrcForEveryCountFromEveryStartBit) {
  // 40 bytes hold 320 bits, and the longest run ends at bit 208. Counts up to 200 take in runs
  // shorter than a byte, whole bytes and every leftover of 1 to 7 bits.
  const std::vector<uint8_t> data = noise(40);
  // The second register value is mixed, so an error hidden by an all-ones start still shows.
  for (const uint16_t init : {uint16_t{0xFFFF}, uint16_t{0x3C5A}})
    for (const Start &start : starts)
      for (uint32_t count = 0; count <= 200; ++count) {
        const aulo_bitptr bits = position_at(data.data(), start.skips);
        ASSERT_EQ(aulo_bit_crc(bits, count, init),
                  serial_crc16(data.data(), start.bit, count, init))
            << count << " bits from bit " << start.bit << ", register " << std::hex << init;
      }
}

TEST(BitCrc, OfNoBitsIsTheInitialRegister) {
  // All bits are set and the position is mid-byte, so taking in even one bit would change each of
  // these registers.
  const uint8_t data[1] = {0xFF};
  const aulo_bitptr bits = position_at(data, {3});
  for (const uint16_t init : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1234}})
    EXPECT_EQ(aulo_bit_crc(bits, 0, init), init);
}

TEST(BitCrc, LeavesTheCallersPositionWhereItWas) {
  const std::vector<uint8_t> data = noise(12);
  aulo_bitptr bits = position_at(data.data(), {4});
  // 70 bits from bit 4 run into the tenth byte, so a position that moved along with the CRC could
  // not pass the checks below.
  aulo_bit_crc(bits, 70, 0xFFFF);
  EXPECT_EQ(bits.byte, data.data());
  EXPECT_EQ(bits.left, 4);
  // The read joins the low four bits of the first byte to the whole second byte, which also shows
  // that the cached first byte survived.
  EXPECT_EQ(aulo_bit_read(&bits, 12), (data[0] & 0x0Fu) << 8 | data[1]);
}

}  // namespace
