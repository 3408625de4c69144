// Layer III, the frame: the granule pipeline from the main data through the filterbank, and
// the main-data reservoir.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "kernels.h"

namespace aulo {

// ---- Granule pipeline ----------------------------------------------------------------------

namespace {

// One channel's scalefactors and spectrum, read from the main data.
int III_spectrum(aulo_bitptr *ptr, const aulo_header &header, layer3_sideinfo *si, unsigned gr,
                 unsigned ch, aulo_fixed_t xr[576], const uint8_t *sfbwidth) {
  layer3_channel &channel = si->granules[gr].channels[ch];
  const unsigned part2_length =
      (header.flags & AULO_FLAG_LSF)
          ? III_scalefactors_lsf(ptr, &channel, ch == 1 ? &si->granules[1].channels[1] : nullptr,
                                 header.mode_extension)
          : III_scalefactors(ptr, &channel, &si->granules[0].channels[ch],
                             gr == 1 ? si->scfsi[ch] : 0);
  return III_huffdecode(ptr, xr, channel, sfbwidth, part2_length);
}

// Subbands up to the last non-zero line need a transform; those above only give out their
// overlap. The lowest two are always transformed.
unsigned transformed_subbands(const aulo_fixed_t lines[576]) {
  unsigned end = 576;
  while (end > 36 && lines[end - 1] == 0) --end;
  return 32 - (576 - end) / 18;
}

// One channel's spectrum into the granule's 18 slots of subband samples: reordering, alias
// reduction, IMDCT with windows, overlap-add and frequency inversion. The lowest two subbands
// of a mixed block take long transforms.
void III_hybrid(const layer3_channel &channel, const uint8_t *sfbwidth, aulo_fixed_t lines[576],
                aulo_fixed_t sample[18][32], aulo_fixed_t overlap[32][18],
                const kernel_table &kernels) {
  const bool short_blocks = channel.block_type == 2;
  const bool mixed = (channel.flags & III_MIXED_BLOCK_FLAG) != 0;
  if (short_blocks) {
    III_reorder(lines, channel, sfbwidth);
    if (mixed) kernels.alias(lines, 36);
  } else {
    kernels.alias(lines, 576);
  }

  // The lowest two subbands of a mixed block are long, with the normal window; otherwise all
  // transformed subbands are alike and go together.
  const unsigned lowest_type = mixed ? 0 : channel.block_type;
  const unsigned first = lowest_type == channel.block_type ? 0 : 2;
  if (first != 0) kernels.imdct_bands(lines, overlap, sample, 0, 2, lowest_type);
  const unsigned sblimit = transformed_subbands(lines);
  kernels.imdct_bands(lines, overlap, sample, first, sblimit, channel.block_type);
  for (unsigned sb = sblimit; sb < 32; ++sb) {
    III_overlap_z(overlap[sb], sample, sb);
    if (sb & 1) III_freqinver(sample, sb);
  }
}

}  // namespace

int III_spectra(aulo_bitptr *ptr, const aulo_header &header, layer3_sideinfo *si, unsigned gr,
                aulo_fixed_t xr[2][576], const uint8_t *sfbwidth[2]) {
  for (unsigned ch = 0; ch < channel_count(header); ++ch) {
    sfbwidth[ch] = band_table(header, si->granules[gr].channels[ch]);
    if (const int error = III_spectrum(ptr, header, si, gr, ch, xr[ch], sfbwidth[ch]))
      return error;
  }
  return 0;
}

// Joint stereo, then each channel's hybrid synthesis.
int III_filterbank(aulo_frame *frame, const layer3_sideinfo *si, unsigned gr,
                   aulo_fixed_t xr[2][576], const uint8_t *const sfbwidth[2],
                   const kernel_table &kernels) {
  aulo_header &header = frame->header;
  const layer3_granule &granule = si->granules[gr];
  if (header.mode == AULO_MODE_JOINT_STEREO && header.mode_extension != 0) {
    if (const int error = III_stereo(xr, &granule, &header, sfbwidth[0], kernels)) return error;
  }
  for (unsigned ch = 0; ch < channel_count(header); ++ch)
    III_hybrid(granule.channels[ch], sfbwidth[ch], xr[ch], &frame->sbsample[ch][18 * gr],
               (*frame->overlap)[ch], kernels);
  return 0;
}

namespace {

int III_decode(aulo_bitptr *ptr, aulo_frame *frame, layer3_sideinfo *si,
               const kernel_table &kernels) {
  const unsigned ngr = (frame->header.flags & AULO_FLAG_LSF) ? 1 : 2;
  for (unsigned gr = 0; gr < ngr; ++gr) {
    aulo_fixed_t xr[2][576];
    const uint8_t *sfbwidth[2];
    if (const int error = III_spectra(ptr, frame->header, si, gr, xr, sfbwidth)) return error;
    if (const int error = III_filterbank(frame, si, gr, xr, sfbwidth, kernels)) return error;
  }
  return 0;
}

// ---- Frame steps: buffers, side information, the main-data reservoir -------------------------

// The first failure of a frame wins: it is the one left in the stream.
void fail_once(aulo_stream *stream, int &result, int error) {
  if (result == 0 && error != 0) result = fail(stream, static_cast<aulo_error>(error));
}

// The reservoir and the overlap buffer, allocated (zero-filled) on first use.
bool reserve_buffers(aulo_stream *stream, aulo_frame *frame) {
  if (!stream->main_data) {
    stream->main_data = static_cast<unsigned char *>(std::calloc(AULO_BUFFER_MDLEN, 1));
    if (!stream->main_data) return false;
    stream->main_data_length = 0;
  }
  if (!frame->overlap) {
    frame->overlap = static_cast<aulo_fixed_t(*)[2][32][18]>(
        std::calloc(1, sizeof(aulo_fixed_t[2][32][18])));
    if (!frame->overlap) return false;
  }
  return true;
}

// Reads the side information and notes its private bits in the header; `data_bits` is the sum
// of the channels' part2_3_length.
int read_sideinfo(aulo_stream *stream, aulo_header &header, unsigned nch, layer3_sideinfo &si,
                  unsigned &data_bits) {
  unsigned private_bit_count;
  const int error = III_sideinfo(&stream->bits, nch, (header.flags & AULO_FLAG_LSF) != 0, &si,
                                 &data_bits, &private_bit_count);
  header.flags |= static_cast<int>(private_bit_count);
  header.private_bits |= static_cast<int>(si.private_bits);
  return error;
}

// A frame at p that may go on with the stream of `header` after junk: Layer III of its
// version, sample rate, channels, protection and format, followed by another header or the end
// of the input where that can be seen (within `end`), so that a false header in the junk is
// passed.
bool continues(const aulo_stream *stream, const aulo_header &header, const unsigned char *p,
               const unsigned char *end) {
  aulo_header next;
  constexpr int kind = AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5 | AULO_FLAG_PROTECTION;
  const bool free_format = header.flags & AULO_FLAG_FREE_FORMAT;
  if (!is_sync_word(p) || !header_at(p, next) || next.layer != AULO_LAYER_III ||
      (next.flags & kind) != (header.flags & kind) || next.samplerate != header.samplerate ||
      channel_count(next) != channel_count(header) || (next.bitrate == 0) != free_format)
    return false;
  if (free_format) next.bitrate = header.bitrate;
  const uint32_t length = frame_bytes(next);
  if (end - p < static_cast<std::ptrdiff_t>(length) + 2) return true;  // beyond what is looked at
  const unsigned char *const after = p + length;
  return is_sync_word(after) ||
         (stream->last_buffer && stream->buffer_end - after == AULO_BUFFER_GUARD);
}

// Where the following frame begins: at next_frame, or behind junk that cannot be whole frames
// of this stream (a few stray bytes), across which the reservoir holds. Null when none follows
// within the bytes looked at, or when the junk could be frames whose headers were lost: the
// following frames' main data begins in their bodies, and silence is safer than other bytes.
const unsigned char *following_frame(const aulo_stream *stream, const aulo_header &header) {
  const unsigned char *const at = stream->next_frame;
  if (is_layer3_sync(at)) return at;
  constexpr auto reach = static_cast<std::ptrdiff_t>(III_LOOKAHEAD);
  const unsigned char *const end =
      stream->buffer_end - at > reach ? at + reach : stream->buffer_end;
  for (const unsigned char *p = at + 1; end - p >= 8; ++p) {
    const auto junk = static_cast<uint32_t>(p - at);
    if (junk > LOST_FRAMES_REACH) break;
    if (continues(stream, header, p, end)) return could_be_lost_frames(header, junk) ? nullptr : p;
  }
  return nullptr;
}

// The main_data_begin of the Layer III frame at p, or 0 for none (null). Reads at most 57 bits,
// which the guard bytes behind every accepted frame hold.
unsigned next_main_data_begin(const unsigned char *p) {
  if (!p) return 0;
  aulo_bitptr peek;
  aulo_bit_init(&peek, p);
  const auto h = static_cast<uint32_t>(aulo_bit_read(&peek, 32));
  if ((h & 0x10000) == 0) aulo_bit_skip(&peek, 16);  // its CRC word
  return static_cast<unsigned>(aulo_bit_read(&peek, (h & 0x80000) ? 9 : 8));
}

// Reservoir bytes that may hold main data; the last AULO_BUFFER_GUARD bytes stay free for the
// look-ahead of the Huffman decoder.
constexpr uint32_t RESERVOIR_CAPACITY = AULO_BUFFER_MDLEN - AULO_BUFFER_GUARD;

void append(aulo_stream *stream, const unsigned char *bytes, uint32_t count) {
  std::memcpy(stream->main_data + stream->main_data_length, bytes, count);
  stream->main_data_length += count;
}

// This frame's main data, contiguous either in place or in the reservoir.
struct main_data {
  aulo_bitptr start;
  uint32_t bytes;       // this frame's share: main_data_begin plus the body, less the next's
  uint32_t readable;    // bytes to read from start: the share, in place the whole body
  uint32_t body_free;   // body bytes behind this frame's main data
  unsigned next_begin;  // the following frame's main_data_begin
  bool found;           // false when main_data_begin reaches beyond the reservoir
};

// Locates the main data after the side information, appending the body to the reservoir when
// the main data begins there.
main_data assemble_main_data(aulo_stream *stream, const aulo_header &header,
                             uint32_t main_data_begin) {
  const unsigned char *body = aulo_bit_nextbyte(&stream->bits);
  const auto body_bytes = static_cast<uint32_t>(stream->next_frame - body);
  main_data data{stream->bits, 0, body_bytes, body_bytes,
                 next_main_data_begin(following_frame(stream, header)), true};
  if (data.next_begin > main_data_begin + body_bytes) data.next_begin = 0;
  data.bytes = main_data_begin + body_bytes - data.next_begin;

  uint32_t body_used = 0;
  if (main_data_begin == 0) {
    stream->main_data_length = 0;
    body_used = data.bytes;
  } else if (main_data_begin > stream->main_data_length) {
    data.found = false;
    data.readable = 0;
  } else {
    aulo_bit_init(&data.start, stream->main_data + stream->main_data_length - main_data_begin);
    if (data.bytes > main_data_begin) {
      body_used = data.bytes - main_data_begin;
      // A very long free-format body can exceed the reservoir: keep what fits (the audio data
      // always does; ancillary data beyond is dropped).
      const uint32_t room = RESERVOIR_CAPACITY - stream->main_data_length;
      append(stream, body, body_used < room ? body_used : room);
    }
    const auto held =
        static_cast<uint32_t>(stream->main_data + stream->main_data_length - data.start.byte);
    data.readable = held < data.bytes ? held : data.bytes;
  }
  data.body_free = body_bytes - body_used;
  return data;
}

// Decodes the granules unless the side information claims more audio data than can be read
// from the main data's start. In place that is the whole body: the audio data may run on into
// bytes the following frame's main_data_begin claims (as after a splice). The bits after the
// audio data, within this frame's share, are the ancillary data.
int decode_main_data(aulo_stream *stream, aulo_frame *frame, layer3_sideinfo &si,
                     unsigned data_bits, const main_data &data, const kernel_table &kernels) {
  if (data_bits > 8 * data.readable) return AULO_ERROR_PART2_3_LENGTH;
  aulo_bitptr ptr = data.start;
  const int error = III_decode(&ptr, frame, &si, kernels);
  const uint32_t share_bits = 8 * (data.bytes < data.readable ? data.bytes : data.readable);
  stream->anc_bits = ptr;
  stream->anc_bit_length = share_bits > data_bits ? share_bits - data_bits : 0;
  return error;
}

// Keeps the bytes that the following frames' main data begins with.
void keep_for_next_frame(aulo_stream *stream, uint32_t main_data_begin, const main_data &data) {
  if (data.body_free >= data.next_begin) {
    std::memmove(stream->main_data, stream->next_frame - data.next_begin, data.next_begin);
    stream->main_data_length = data.next_begin;
    return;
  }
  if (main_data_begin > data.bytes) {
    // Reservoir bytes behind this frame's main data belong to later frames.
    uint32_t extra = main_data_begin - data.bytes;
    if (extra + data.body_free > data.next_begin) extra = data.next_begin - data.body_free;
    if (extra < stream->main_data_length) {
      std::memmove(stream->main_data, stream->main_data + stream->main_data_length - extra,
                   extra);
      stream->main_data_length = extra;
    }
  } else {
    stream->main_data_length = 0;
  }
  append(stream, stream->next_frame - data.body_free, data.body_free);
}

}  // namespace

int layer_III(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels) {
  if (!reserve_buffers(stream, frame)) return fail(stream, AULO_ERROR_NO_MEMORY);
  aulo_header &header = frame->header;
  const unsigned nch = channel_count(header);
  const unsigned side_length = III_sideinfo_length(header);
  if (stream->next_frame - aulo_bit_nextbyte(&stream->bits) <
      static_cast<std::ptrdiff_t>(side_length)) {
    stream->main_data_length = 0;
    return fail(stream, AULO_ERROR_FRAME_LENGTH);
  }

  int result = 0;
  if (!crc_passes(header, stream->bits, side_length * 8, frame->options))
    fail_once(stream, result, AULO_ERROR_CRC);
  layer3_sideinfo si{};
  unsigned data_bits;
  fail_once(stream, result, read_sideinfo(stream, header, nch, si, data_bits));

  const main_data data = assemble_main_data(stream, header, si.main_data_begin);
  if (!data.found) fail_once(stream, result, AULO_ERROR_MAIN_DATA_BEGIN);
  if (result == 0)
    fail_once(stream, result, decode_main_data(stream, frame, si, data_bits, data, kernels));
  keep_for_next_frame(stream, si.main_data_begin, data);
  return result;
}

}  // namespace aulo

extern "C" int aulo_layer_III(aulo_stream *stream, aulo_frame *frame) {
  return aulo::layer_III(stream, frame, aulo::kernels());
}
