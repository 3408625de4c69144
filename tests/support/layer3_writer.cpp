/*
 * Serialises Layer III side information into a bit writer, appends the body bytes and leaves the
 * header, CRC word and padding to assemble_frame. Values are not checked for consistency, so a
 * test can state contradictory fields.
 */
#include "layer3_writer.h"

namespace aulo_test {

namespace {

unsigned private_bit_count(unsigned nch, bool lsf) {
  // These widths round the side information up to whole bytes: 17 (mono) or 32 in MPEG-1, 9 or 17
  // in LSF.
  return lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3);
}

void put_channel(BitWriter &w, const ChannelSide &c, bool lsf) {
  w.put(c.part2_3_length, 12).put(c.big_values, 9).put(c.global_gain, 8);
  w.put(c.scalefac_compress, lsf ? 9 : 4).put(c.window_switching, 1);
  // Both branches write 22 bits, so the choice never shifts later fields.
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

}  // namespace

void put_sideinfo(BitWriter &w, const SideInfo &si, unsigned nch, bool lsf) {
  w.put(si.main_data_begin, lsf ? 8 : 9).put(si.private_bits, private_bit_count(nch, lsf));
  if (!lsf)
    for (unsigned ch = 0; ch < nch; ++ch) w.put(si.scfsi[ch], 4);
  for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr)
    for (unsigned ch = 0; ch < nch; ++ch) put_channel(w, si.gr[gr][ch], lsf);
}

std::vector<uint8_t> layer3_frame(const HeaderFields &header, const SideInfo &si,
                                  const std::vector<uint8_t> &body, size_t length,
                                  uint16_t crc_offset) {
  BitWriter w;
  put_sideinfo(w, si, layer1_channels(header), header.id == 0);
  // Taken before the body is appended, so the CRC covers the side information alone.
  const auto side_bits = static_cast<unsigned>(w.bit_count());
  w.bytes(body);
  return assemble_frame(header, w, side_bits, length, crc_offset);
}

}  // namespace aulo_test
