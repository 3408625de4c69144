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

// The side information fields in stream order: two granules in MPEG-1, one in LSF frames.
void put_sideinfo(BitWriter &writer, const SideInfo &si, unsigned nch, bool lsf);

// Header, CRC word over the side information (plus crc_offset), side information, then the
// bytes of `body` (this frame's part of the main data and anything after it), zero bytes up to
// `length`.
std::vector<uint8_t> layer3_frame(const HeaderFields &header, const SideInfo &si,
                                  const std::vector<uint8_t> &body, size_t length,
                                  uint16_t crc_offset = 0);

}  // namespace aulo_test
