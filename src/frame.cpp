// Frame headers (sync, validation, free-format rate, frame length) and whole-frame decoding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "internal.h"

using namespace aulo;

// ---- Frame header ---------------------------------------------------------------------------

namespace {

// Bits per second by row (MPEG-1 Layers I, II, III; lower sampling frequencies Layer I, then
// Layers II and III) and bitrate_index; index 0 is free format, 15 is forbidden.
constexpr unsigned long bitrate_table[5][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000,
     384000, 416000, 448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
     256000, 320000, 384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000,
     224000, 256000, 320000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000,
     192000, 224000, 256000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
     144000, 160000},
};

// By sampling_frequency; halved for the lower sampling frequencies, quartered for MPEG 2.5.
constexpr uint32_t samplerate_table[3] = {44100, 48000, 32000};

// Free-format rates are believed up to twice each layer's highest standard rate (kbit/s, by
// layer - 1), which bounds the length of every frame.
constexpr unsigned long max_free_rate[3] = {896, 768, 640};

constexpr bool has(const aulo_header *header, int flag) { return (header->flags & flag) != 0; }

unsigned read_bits(aulo_stream *stream, uint32_t count) {
  return static_cast<unsigned>(aulo_bit_read(&stream->bits, count));
}

unsigned long samples_per_frame(const aulo_header *header) {
  if (header->layer == AULO_LAYER_I) return 384;
  if (header->layer == AULO_LAYER_III && has(header, AULO_FLAG_LSF)) return 576;
  return 1152;
}

// Frame length in bytes: Layer I counts 4-byte slots, the other layers single bytes.
constexpr uint32_t frame_length(const aulo_header *header) {
  const uint64_t pad = has(header, AULO_FLAG_PADDING) ? 1 : 0;
  if (header->layer == AULO_LAYER_I)
    return static_cast<uint32_t>(4 * (12 * uint64_t{header->bitrate} / header->samplerate + pad));
  const uint64_t slots = header->layer == AULO_LAYER_III && has(header, AULO_FLAG_LSF) ? 72 : 144;
  return static_cast<uint32_t>(slots * header->bitrate / header->samplerate + pad);
}

constexpr unsigned long free_rate_cap(const aulo_header *header) {
  return max_free_rate[header->layer - 1] * 1000;
}

// The longest a frame of this header may be in free format: its length at the layer's cap.
constexpr uint32_t longest_free_frame(aulo_header header) {
  header.bitrate = free_rate_cap(&header);
  return frame_length(&header);
}

// AULO_BUFFER_MAX is the longest frame of any layer, version, sample rate and padding, standard
// or free format, plus the guard bytes.
constexpr bool buffer_max_fits_every_frame() {
  constexpr int versions[] = {0, AULO_FLAG_LSF, AULO_FLAG_LSF | AULO_FLAG_MPEG_2_5};
  constexpr int paddings[] = {0, AULO_FLAG_PADDING};
  uint32_t longest = 0;
  for (unsigned layer = 1; layer <= 3; ++layer)
    for (const int version : versions)
      for (const uint32_t rate : samplerate_table)
        for (const int padding : paddings) {
          aulo_header header{};
          header.layer = static_cast<aulo_layer>(layer);
          header.flags = version | padding;
          header.samplerate = rate >> (version == 0 ? 0 : version == AULO_FLAG_LSF ? 1 : 2);
          const unsigned row = version == 0 ? layer - 1 : 3 + (layer >> 1);
          for (const unsigned long bitrate : bitrate_table[row]) {
            header.bitrate = bitrate;
            longest = std::max(longest, frame_length(&header));
          }
          longest = std::max(longest, longest_free_frame(header));
        }
  return longest + AULO_BUFFER_GUARD == AULO_BUFFER_MAX;
}
static_assert(buffer_max_fits_every_frame());

// Parses the header (and CRC word) at stream->bits, which stands on the frame's first byte.
int decode_header(aulo_header *header, aulo_stream *stream) {
  header->flags = 0;
  header->private_bits = 0;

  aulo_bit_skip(&stream->bits, 11);  // the sync word, already checked
  if (read_bits(stream, 1) == 0) header->flags |= AULO_FLAG_MPEG_2_5;
  if (read_bits(stream, 1) == 0)
    header->flags |= AULO_FLAG_LSF;
  else if (has(header, AULO_FLAG_MPEG_2_5))
    return fail(stream, AULO_ERROR_LOST_SYNC);

  const unsigned layer = 4 - read_bits(stream, 2);
  if (layer == 4) return fail(stream, AULO_ERROR_RESERVED_LAYER);
  header->layer = static_cast<aulo_layer>(layer);

  if (read_bits(stream, 1) == 0) {
    header->flags |= AULO_FLAG_PROTECTION;
    header->crc_check = aulo_bit_crc(stream->bits, 16, 0xffff);
  }

  const unsigned bitrate_index = read_bits(stream, 4);
  if (bitrate_index == 15) return fail(stream, AULO_ERROR_FORBIDDEN_BITRATE);
  const unsigned row = has(header, AULO_FLAG_LSF) ? 3 + (layer >> 1) : layer - 1;
  header->bitrate = bitrate_table[row][bitrate_index];

  const unsigned samplerate_index = read_bits(stream, 2);
  if (samplerate_index == 3) return fail(stream, AULO_ERROR_RESERVED_SAMPLERATE);
  header->samplerate = samplerate_table[samplerate_index];
  if (has(header, AULO_FLAG_LSF)) header->samplerate >>= 1;
  if (has(header, AULO_FLAG_MPEG_2_5)) header->samplerate >>= 1;

  if (read_bits(stream, 1)) header->flags |= AULO_FLAG_PADDING;
  if (read_bits(stream, 1)) header->private_bits |= AULO_PRIVATE_HEADER;
  header->mode = static_cast<aulo_mode>(3 - read_bits(stream, 2));
  header->mode_extension = static_cast<int>(read_bits(stream, 2));
  if (read_bits(stream, 1)) header->flags |= AULO_FLAG_COPYRIGHT;
  if (read_bits(stream, 1)) header->flags |= AULO_FLAG_ORIGINAL;
  header->emphasis = static_cast<aulo_emphasis>(read_bits(stream, 2));

  if (has(header, AULO_FLAG_PROTECTION))
    header->crc_target = static_cast<uint16_t>(read_bits(stream, 16));
  return 0;
}

// The rate (kbit/s) that makes a frame of this header n bytes long, judged from the distance n
// to the next frame; 64-bit products, so every build learns the same rate.
unsigned long rate_from_distance(const aulo_header *header, uint64_t n) {
  const uint64_t samplerate = header->samplerate;
  if (header->layer == AULO_LAYER_I) {
    // 4-byte slots: one slot is worth samplerate / 12000 kbit/s, more than 1, so rounding up
    // the exact slot count's rate is the only way to land back on n.
    const uint64_t pad = has(header, AULO_FLAG_PADDING) ? 4 : 0;
    const uint64_t bytes = n > pad ? n - pad : 0;
    return static_cast<unsigned long>((samplerate * bytes + 47999) / 48000);
  }
  const uint64_t pad = has(header, AULO_FLAG_PADDING) ? 1 : 0;
  const uint64_t slots = header->layer == AULO_LAYER_III && has(header, AULO_FLAG_LSF) ? 72 : 144;
  return static_cast<unsigned long>(samplerate * (n - pad + 1) / slots / 1000);
}

// Byte count from p to end as a signed difference, so a short buffer never forms p + n.
std::ptrdiff_t bytes_left(const unsigned char *p, const unsigned char *end) { return end - p; }

// With the last buffer registered, the end of the input follows a frame that ends at the guard
// bytes as a next header would.
bool ends_input(const aulo_stream *stream, const unsigned char *p) {
  return stream->last_buffer && bytes_left(p, stream->buffer_end) == AULO_BUFFER_GUARD;
}

// Decodes the header at p (a sync word with the guard bytes behind it) into `found`, changing
// nothing in the stream, its error included; true when it is of the layer and sample rate of
// `header`.
bool same_kind_at(const aulo_stream *stream, const aulo_header *header, const unsigned char *p,
                  aulo_header *found) {
  aulo_stream peek = *stream;
  aulo_bit_init(&peek.bits, p);
  *found = *header;
  return decode_header(found, &peek) == 0 && found->layer == header->layer &&
         found->samplerate == header->samplerate;
}

enum class link { holds, broken, needs_input };

// Whether the next header found at `at` is followed, a frame further at the rate it gave, by
// another header of its kind or by the end of the input. Decided within AULO_BUFFER_MAX bytes
// of the frame, so that a buffer of that size always decides, and decides as a larger one
// does: a link that reaches beyond is broken.
link chains(const aulo_stream *stream, aulo_header next, const unsigned char *at,
            unsigned long rate) {
  if (next.bitrate == 0) next.bitrate = rate * 1000;
  const uint64_t reach =
      static_cast<uint64_t>(at - stream->this_frame) + frame_length(&next) + AULO_BUFFER_GUARD;
  const auto held = static_cast<uint64_t>(bytes_left(stream->this_frame, stream->buffer_end));
  if (reach > AULO_BUFFER_MAX) return link::broken;
  if (reach > held) return stream->last_buffer ? link::broken : link::needs_input;
  const unsigned char *const after = stream->this_frame + (reach - AULO_BUFFER_GUARD);
  aulo_header found;
  if (ends_input(stream, after) ||
      (aulo::is_sync_word(after) && same_kind_at(stream, &next, after, &found)))
    return link::holds;
  return link::broken;
}

enum class search { found, none, needs_input };

// Looks for the next header of the layer and sample rate of `header`, no farther away than the
// longest frame the layer's cap allows, and the rate that distance gives. After the stream's
// first frame a rate is learned only at a change of stream (in sync, a rate learned from a
// frame of this kind would serve) or after a loss of sync, where false headers lie: there the
// frame is believed only when it chains.
search next_free_header(aulo_stream *stream, const aulo_header *header, unsigned long &rate) {
  const uint32_t longest = longest_free_frame(*header);
  const bool must_chain = stream->frame_seen != 0;
  while (aulo_stream_sync(stream) == 0) {
    const unsigned char *const at = stream->bits.byte;
    const auto n = static_cast<uint64_t>(at - stream->this_frame);
    if (n > longest) return search::none;
    aulo_header next;
    if (same_kind_at(stream, header, at, &next)) {
      rate = rate_from_distance(header, n);
      const link l = rate < 8 ? link::broken
                     : must_chain ? chains(stream, next, at, rate)
                                  : link::holds;
      if (l == link::holds) return search::found;
      if (l == link::needs_input) return search::needs_input;
    }
    aulo_bit_skip(&stream->bits, 8);
  }
  // Out of candidates before the longest frame: a sync word counts only with the guard bytes
  // behind it, so the next header may still begin this far from the frame, or farther, unless
  // this is the end of the input.
  const auto next = static_cast<uint64_t>(stream->buffer_end - stream->this_frame) -
                    (AULO_BUFFER_GUARD - 1);
  return next > longest || stream->last_buffer ? search::none : search::needs_input;
}

// Learns a free-format rate from the distance to the next header. A buffer that ends before
// that is decided asks for more; stream->bits stands just after the current header and is put
// back there.
int free_bitrate(aulo_stream *stream, const aulo_header *header) {
  const aulo_bitptr keep = stream->bits;
  unsigned long rate = 0;
  const search result = next_free_header(stream, header, rate);
  stream->bits = keep;

  if (result == search::none) return fail(stream, AULO_ERROR_LOST_SYNC);
  if (result == search::needs_input) {
    stream->next_frame = stream->this_frame;
    return fail(stream, AULO_ERROR_BUFFER_SHORT);
  }
  stream->free_rate = rate * 1000;
  stream->free_layer = static_cast<int>(header->layer);
  stream->free_samplerate = header->samplerate;
  return 0;
}

// A learned rate serves the free-format frames that follow it in sync, of the layer and sample
// rate it was learned from, as long as it is within the layer's cap.
bool free_rate_serves(const aulo_stream *stream, const aulo_header *header) {
  return stream->free_rate != 0 && stream->synced &&
         stream->free_layer == static_cast<int>(header->layer) &&
         stream->free_samplerate == header->samplerate &&
         stream->free_rate <= free_rate_cap(header);
}

// Passes a pending skip from p; false, with what is left of it, when it runs past the buffer.
bool pass_skip(aulo_stream *stream, const unsigned char *&p) {
  const unsigned char *const end = stream->buffer_end;
  if (!stream->synced) p = stream->this_frame;  // a skip after a failure counts from there
  const auto available = static_cast<unsigned long>(bytes_left(p, end));
  if (available < stream->skip_length) {
    stream->skip_length -= available;
    stream->next_frame = end;
    return false;
  }
  p += stream->skip_length;
  stream->skip_length = 0;
  stream->synced = 1;
  return true;
}

// Where the next frame may start: at p in sync (which must hold a sync word), else at the
// first sync word from p on.
int locate(aulo_stream *stream, const unsigned char *&p) {
  const unsigned char *const end = stream->buffer_end;
  if (stream->synced) {
    if (bytes_left(p, end) < AULO_BUFFER_GUARD) {
      stream->next_frame = p;
      return fail(stream, AULO_ERROR_BUFFER_SHORT);
    }
    if (!aulo::is_sync_word(p)) {
      stream->this_frame = p;
      stream->next_frame = p + 1;
      return fail(stream, AULO_ERROR_LOST_SYNC);
    }
    return 0;
  }
  aulo_bit_init(&stream->bits, p);
  if (aulo_stream_sync(stream) == -1) {
    if (bytes_left(stream->next_frame, end) >= AULO_BUFFER_GUARD)
      stream->next_frame = end - AULO_BUFFER_GUARD;
    return fail(stream, AULO_ERROR_BUFFER_SHORT);
  }
  p = stream->bits.byte;
  return 0;
}

// Decodes the header at p, learns a free-format rate if it needs one, and measures its frame,
// which must be in the buffer with the guard bytes behind it.
int measure(aulo_header *header, aulo_stream *stream, const unsigned char *p) {
  stream->this_frame = p;
  stream->next_frame = p + 1;  // a failure from here on resumes the search one byte further
  aulo_bit_init(&stream->bits, p);

  if (decode_header(header, stream) == -1) return -1;
  aulo_timer_set(&header->duration, 0, samples_per_frame(header), header->samplerate);

  if (header->bitrate == 0) {
    if (!free_rate_serves(stream, header) && free_bitrate(stream, header) == -1) return -1;
    header->bitrate = stream->free_rate;
    header->flags |= AULO_FLAG_FREE_FORMAT;
  }

  // A frame that runs past the end of the input is none: the search resumes a byte further.
  const uint32_t length = frame_length(header);
  if (uint64_t{length} + AULO_BUFFER_GUARD >
      static_cast<uint64_t>(bytes_left(stream->this_frame, stream->buffer_end))) {
    if (stream->last_buffer) return fail(stream, AULO_ERROR_LOST_SYNC);
    stream->next_frame = stream->this_frame;
    return fail(stream, AULO_ERROR_BUFFER_SHORT);
  }
  stream->next_frame = stream->this_frame + length;
  return 0;
}

// Frame search and decode; a failure leaves the stream out of sync.
int find_and_decode(aulo_header *header, aulo_stream *stream) {
  if (!stream->next_frame) return fail(stream, AULO_ERROR_BUFFER_NULL);
  const unsigned char *p = stream->next_frame;
  if (stream->skip_length != 0 && !pass_skip(stream, p))
    return fail(stream, AULO_ERROR_BUFFER_SHORT);

  for (;;) {
    if (locate(stream, p) == -1 || measure(header, stream, p) == -1) return -1;
    if (stream->synced) break;
    // Out of sync a frame counts only when the next one (or the end) starts where it says.
    if (aulo::is_sync_word(stream->next_frame) || ends_input(stream, stream->next_frame)) {
      stream->synced = 1;
      break;
    }
    stream->next_frame = stream->this_frame + 1;
    p = stream->next_frame;
  }

  stream->frame_seen = 1;
  header->flags |= AULO_FLAG_INCOMPLETE;
  return 0;
}

}  // namespace

// The bytes a measured frame's header is decoded from: its four bytes, zero bytes for the CRC
// word and the bit reader's look-ahead.
bool aulo::header_of_frame(uint32_t word, uint32_t length, aulo_header &header) {
  unsigned char bytes[4 + AULO_BUFFER_GUARD] = {};
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (24 - 8 * i));
  aulo_header_init(&header);
  if (!is_sync_word(bytes)) return false;
  aulo_stream stream;
  aulo_stream_init(&stream);
  aulo_bit_init(&stream.bits, bytes);
  if (decode_header(&header, &stream) == -1) return false;
  aulo_timer_set(&header.duration, 0, samples_per_frame(&header), header.samplerate);
  if (header.bitrate == 0) {
    header.bitrate = rate_from_distance(&header, length) * 1000;
    header.flags |= AULO_FLAG_FREE_FORMAT;
  }
  return true;
}

bool aulo::header_at(const unsigned char *p, aulo_header &header) {
  aulo_stream peek;
  aulo_stream_init(&peek);
  aulo_bit_init(&peek.bits, p);
  return decode_header(&header, &peek) == 0;
}

uint32_t aulo::frame_bytes(const aulo_header &header) { return frame_length(&header); }

bool aulo::could_be_lost_frames(const aulo_header &format, uint32_t n) {
  if (n > LOST_FRAMES_REACH) return true;
  const unsigned row = has(&format, AULO_FLAG_LSF) ? 3 + (format.layer >> 1) : format.layer - 1;
  aulo_header frame = format;
  uint32_t lengths[2 * 14];
  unsigned count = 0;
  const bool free_format = has(&format, AULO_FLAG_FREE_FORMAT);
  for (unsigned index = 1; index < (free_format ? 2 : 15); ++index) {
    frame.bitrate = free_format ? format.bitrate : bitrate_table[row][index];
    for (const int padding : {0, static_cast<int>(AULO_FLAG_PADDING)}) {
      frame.flags = (format.flags & ~AULO_FLAG_PADDING) | padding;
      lengths[count++] = frame_length(&frame);
    }
  }
  // whole[k]: k bytes are a run of such frames.
  std::array<bool, LOST_FRAMES_REACH + 1> whole{};
  whole[0] = true;
  for (uint32_t k = 1; k <= n; ++k)
    for (unsigned i = 0; i < count && !whole[k]; ++i)
      whole[k] = lengths[i] <= k && whole[k - lengths[i]];
  return whole[n];
}

extern "C" void aulo_header_init(aulo_header *header) {
  header->layer = static_cast<aulo_layer>(0);
  header->mode = static_cast<aulo_mode>(0);
  header->mode_extension = 0;
  header->emphasis = static_cast<aulo_emphasis>(0);
  header->bitrate = 0;
  header->samplerate = 0;
  header->crc_check = 0;
  header->crc_target = 0;
  header->flags = 0;
  header->private_bits = 0;
  header->duration = aulo_timer_zero;
}

extern "C" int aulo_header_decode(aulo_header *header, aulo_stream *stream) {
  if (find_and_decode(header, stream) == 0) return 0;
  stream->synced = 0;
  return -1;
}

// ---- Frame ----------------------------------------------------------------------------------

namespace {

using layer_decoder = int (*)(aulo_stream *, aulo_frame *, const aulo::kernel_table &);

constexpr std::array<layer_decoder, 3> decoder_table = {aulo::layer_I, aulo::layer_II,
                                                        aulo::layer_III};

}  // namespace

extern "C" void aulo_frame_init(aulo_frame *frame) {
  aulo_header_init(&frame->header);
  frame->options = 0;
  frame->overlap = nullptr;
  aulo_frame_mute(frame);
}

extern "C" void aulo_frame_finish(aulo_frame *frame) {
  if (frame->overlap) {
    std::free(frame->overlap);
    frame->overlap = nullptr;
  }
}

int aulo::frame_decode(aulo_frame *frame, aulo_stream *stream, const kernel_table &kernels) {
  frame->options = stream->options;

  if (!has(&frame->header, AULO_FLAG_INCOMPLETE) &&
      aulo_header_decode(&frame->header, stream) == -1) {
    stream->anc_bit_length = 0;
    return -1;
  }
  frame->header.flags &= ~AULO_FLAG_INCOMPLETE;

  // A header decoded apart is the caller's record until now: a layer it holds that is not
  // I, II or III picks no decoder.
  const int layer = aulo::int_value(frame->header.layer);
  const bool known_layer = layer >= AULO_LAYER_I && layer <= AULO_LAYER_III;
  if (!known_layer) fail(stream, AULO_ERROR_RESERVED_LAYER);
  if (!known_layer || decoder_table[layer - 1](stream, frame, kernels) == -1) {
    // Only a frame that failed for want of memory is worth another attempt.
    if (!AULO_RECOVERABLE(stream->error)) stream->next_frame = stream->this_frame;
    stream->anc_bit_length = 0;
    return -1;
  }

  // Layer III keeps its ancillary data behind the bit reservoir and records it itself.
  if (frame->header.layer != AULO_LAYER_III) {
    aulo_bitptr frame_end;
    aulo_bit_init(&frame_end, stream->next_frame);
    stream->anc_bits = stream->bits;
    stream->anc_bit_length = aulo_bit_length(&stream->bits, &frame_end);
  }
  return 0;
}

extern "C" int aulo_frame_decode(aulo_frame *frame, aulo_stream *stream) {
  return aulo::frame_decode(frame, stream, aulo::kernels());
}

extern "C" void aulo_frame_mute(aulo_frame *frame) {
  for (auto &channel : frame->sbsample)
    for (auto &slot : channel)
      for (aulo_fixed_t &sample : slot) sample = 0;

  if (frame->overlap) {
    for (auto &channel : *frame->overlap)
      for (auto &subband : channel)
        for (aulo_fixed_t &sample : subband) sample = 0;
  }
}
