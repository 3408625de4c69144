// Layer III side information and frames written field by field, for the Layer III tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitwriter.h"
#include "frames.h"

namespace aulo_test {

struct ChannelSide {
  unsigned part2_3_length = 0;
  unsigned big_values = 0;
  unsigned global_gain = 210;  // exponent 0 before scalefactors
  unsigned scalefac_compress = 0;
  unsigned window_switching = 0;
  unsigned block_type = 0;  // written only with window switching
  unsigned mixed = 0;
  unsigned table_select[3] = {0, 0, 0};  // the third only without window switching
  unsigned subblock_gain[3] = {0, 0, 0};
  unsigned region0_count = 0;
  unsigned region1_count = 0;
  unsigned preflag = 0;  // MPEG-1 only
  unsigned scalefac_scale = 0;
  unsigned count1table_select = 0;
};

struct SideInfo {
  unsigned main_data_begin = 0;
  unsigned private_bits = 0;
  unsigned scfsi[2] = {0, 0};
  ChannelSide gr[2][2];
};

inline unsigned private_bit_count(unsigned nch, bool lsf) {
  return lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3);
}

inline void put_sideinfo(BitWriter &w, const SideInfo &si, unsigned nch, bool lsf) {
  w.put(si.main_data_begin, lsf ? 8 : 9).put(si.private_bits, private_bit_count(nch, lsf));
  if (!lsf)
    for (unsigned ch = 0; ch < nch; ++ch) w.put(si.scfsi[ch], 4);
  for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr) {
    for (unsigned ch = 0; ch < nch; ++ch) {
      const ChannelSide &c = si.gr[gr][ch];
      w.put(c.part2_3_length, 12).put(c.big_values, 9).put(c.global_gain, 8);
      w.put(c.scalefac_compress, lsf ? 9 : 4).put(c.window_switching, 1);
      if (c.window_switching) {
        w.put(c.block_type, 2).put(c.mixed, 1).put(c.table_select[0], 5).put(c.table_select[1], 5);
        for (unsigned gain : c.subblock_gain) w.put(gain, 3);
      } else {
        for (unsigned table : c.table_select) w.put(table, 5);
        w.put(c.region0_count, 4).put(c.region1_count, 3);
      }
      if (!lsf) w.put(c.preflag, 1);
      w.put(c.scalefac_scale, 1).put(c.count1table_select, 1);
    }
  }
}

inline unsigned frame_channels(const HeaderFields &header) {
  return header.mode == MODE_FIELD_SINGLE ? 1 : 2;
}

// Header, CRC word over the side information (plus crc_offset), side information, then the
// bytes of `body` (this frame's part of the main data and anything after it), zero bytes up to
// `length`.
inline std::vector<uint8_t> layer3_frame(const HeaderFields &header, const SideInfo &si,
                                         const std::vector<uint8_t> &body, size_t length,
                                         uint16_t crc_offset = 0) {
  const unsigned nch = frame_channels(header);
  const bool lsf = header.id == 0;
  BitWriter side;
  put_sideinfo(side, si, nch, lsf);

  BitWriter frame;
  put_header(frame, header);
  if (header.protection == 0) {
    const uint16_t header_crc = serial_crc16(frame.data().data(), 16, 16, 0xffff);
    const uint16_t crc =
        serial_crc16(side.data().data(), 0, side.bit_count(), header_crc) + crc_offset;
    frame.put(crc, 16);
  }
  frame.bytes(side.data()).bytes(body);
  std::vector<uint8_t> bytes = frame.data();
  bytes.resize(length, 0);
  return bytes;
}

}  // namespace aulo_test
