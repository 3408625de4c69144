// Declarations shared between the library's units; not part of the public interface.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "aulo.h"
#include "kernels.h"

// x86 builds (i386 and x86-64) carry vector kernels beside the portable ones; so do ARM builds
// (AArch64, and 32-bit ARMv7-A, whose NEON kernels run where the processor has it) and
// WebAssembly built with SIMD128 (-msimd128).
#if defined(__i386__) || defined(__x86_64__)
#define AULO_X86 1
#endif
#if defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7 && __ARM_ARCH_PROFILE == 'A')
#define AULO_NEON 1
#endif
#if defined(__wasm_simd128__)
#define AULO_SIMD128 1
#endif

// A 32-bit Windows caller may enter with the stack aligned to 4 bytes only: the vector kernels'
// entry points align it for their 16- and 32-byte spills.
#ifdef __i386__
#define AULO_ALIGN_STACK [[gnu::force_align_arg_pointer]]
#else
#define AULO_ALIGN_STACK
#endif

// The library's own calls of the bit reader bind to it directly, not through the dynamic
// linker's table: in its units the names stand for hidden symbols, and bit.cpp exports the
// public names as aliases of them (AULO_EXPORT_ALIAS). Calls inside a Windows DLL are direct
// already.
#if defined(__ELF__)
#define AULO_DIRECT_NAME(name) __asm__(#name "_direct")
extern "C" {
decltype(aulo_bit_init) aulo_bit_init AULO_DIRECT_NAME(aulo_bit_init);
decltype(aulo_bit_length) aulo_bit_length AULO_DIRECT_NAME(aulo_bit_length);
decltype(aulo_bit_nextbyte) aulo_bit_nextbyte AULO_DIRECT_NAME(aulo_bit_nextbyte);
decltype(aulo_bit_skip) aulo_bit_skip AULO_DIRECT_NAME(aulo_bit_skip);
decltype(aulo_bit_read) aulo_bit_read AULO_DIRECT_NAME(aulo_bit_read);
decltype(aulo_bit_crc) aulo_bit_crc AULO_DIRECT_NAME(aulo_bit_crc);
}
#define AULO_EXPORT_ALIAS(name)                                     \
  __asm__(".hidden " #name "_direct");                              \
  extern "C" AULO_API decltype(name) name##_export __asm__(#name) \
      __attribute__((alias(#name "_direct")))
#else
#define AULO_EXPORT_ALIAS(name) static_assert(true)
#endif

namespace aulo {

// Wrap-around 32-bit arithmetic: the decoder's sums are defined modulo 2^32, so they are done
// in unsigned arithmetic, never as signed overflow.
constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_neg(int32_t a) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// Eleven one-bits: 0xFF, then a byte with its top three bits set. Reads two bytes.
inline bool is_sync_word(const unsigned char *p) { return p[0] == 0xff && (p[1] & 0xe0) == 0xe0; }
// A Layer III header's first two bytes, of any version.
inline bool is_layer3_sync(const unsigned char *p) { return p[0] == 0xff && (p[1] & 0xe6) == 0xe2; }

// The header of a frame already found and measured, from its four bytes (first byte most
// significant) and its length, which gives a free-format rate as the distance to the next
// header did; false when the bytes are no header.
bool header_of_frame(uint32_t word, uint32_t length, aulo_header &header);


// A value of a public enumeration as a C caller may have passed or stored it: any int. It is read
// as its bytes, since loading an enumeration outside its range would be undefined.
template <typename Enum>
int int_value(const Enum &value) {
  static_assert(sizeof(Enum) == sizeof(int));
  int code;
  std::memcpy(&code, &value, sizeof code);
  return code;
}

// Every failure of an operation: the code stays in the stream for the caller, the result is -1.
inline int fail(aulo_stream *stream, aulo_error error) {
  stream->error = error;
  return -1;
}

inline unsigned channel_count(const aulo_header &header) {
  return header.mode == AULO_MODE_SINGLE_CHANNEL ? 1 : 2;
}

// Layer III: bytes of side information between the header (with its CRC word) and the main data.
inline unsigned III_sideinfo_length(const aulo_header &header) {
  const bool mono = channel_count(header) == 1;
  if (header.flags & AULO_FLAG_LSF) return mono ? 9 : 17;
  return mono ? 17 : 32;
}

// Layers I and II: the first subband whose two channels share one allocation (32: none do).
inline unsigned joint_bound(const aulo_header &header) {
  if (header.mode != AULO_MODE_JOINT_STEREO) return 32;
  return 4 * static_cast<unsigned>(header.mode_extension + 1);
}

// Carries the header's CRC over `length` protected bits from `start`; true when the frame may go
// on: it is unprotected, the check matches, or the caller ignores mismatches.
inline bool crc_passes(aulo_header &header, aulo_bitptr start, uint32_t length, int options) {
  if (!(header.flags & AULO_FLAG_PROTECTION)) return true;
  header.crc_check = aulo_bit_crc(start, length, header.crc_check);
  return header.crc_check == header.crc_target || (options & AULO_OPTION_IGNORECRC);
}

}  // namespace aulo

// The one fixed-point product: exact 64-bit product, arithmetic shift by 28, low 32 bits.
constexpr aulo_fixed_t aulo_f_mul(aulo_fixed_t x, aulo_fixed_t y) {
  return static_cast<aulo_fixed_t>(
      static_cast<uint32_t>(static_cast<uint64_t>((int64_t{x} * y) >> AULO_F_FRACBITS)));
}

namespace aulo {

// bit: CRC-16 of single bytes, generator 0x8005.
extern const std::array<uint16_t, 256> crc_table;

// layer12: scalefactor multipliers of Layers I and II, 2^(1 - i/3) for i < 63; entry 63 is 0.
extern const std::array<aulo_fixed_t, 64> sf_table;

// huffman: the code tables behind aulo_huff_quad_table and aulo_huff_pair_table.
extern const std::array<aulo_huff_quad, 28> hufftabA;
extern const std::array<aulo_huff_quad, 16> hufftabB;
extern const std::array<aulo_huff_pair, 1> hufftab0;
extern const std::array<aulo_huff_pair, 8> hufftab1;
extern const std::array<aulo_huff_pair, 16> hufftab2;
extern const std::array<aulo_huff_pair, 16> hufftab3;
extern const std::array<aulo_huff_pair, 26> hufftab5;
extern const std::array<aulo_huff_pair, 28> hufftab6;
extern const std::array<aulo_huff_pair, 64> hufftab7;
extern const std::array<aulo_huff_pair, 66> hufftab8;
extern const std::array<aulo_huff_pair, 54> hufftab9;
extern const std::array<aulo_huff_pair, 102> hufftab10;
extern const std::array<aulo_huff_pair, 104> hufftab11;
extern const std::array<aulo_huff_pair, 96> hufftab12;
extern const std::array<aulo_huff_pair, 398> hufftab13;
extern const std::array<aulo_huff_pair, 380> hufftab15;
extern const std::array<aulo_huff_pair, 402> hufftab16;
extern const std::array<aulo_huff_pair, 386> hufftab24;

// huffman: the same codes as wide tables for the decoder. A pair table's root is indexed by the
// next HUFF_WIDE_ROOT_BITS bits. A value entry holds in bits 0-7 the bits of the index its
// codeword uses, in bits 8-11 x and in 12-15 y, in bits 16-23 those bits and one sign bit for
// each non-zero value (the whole pair, in a table without linbits); a link entry
// (HUFF_WIDE_LINK set) the width of its sub-table in bits 0-7 and the sub-table's first entry in
// bits 8-30, counted from the root.
constexpr unsigned HUFF_WIDE_ROOT_BITS = 8;
constexpr uint32_t HUFF_WIDE_LINK = 0x80000000;
struct huff_wide_table {
  const uint32_t *codes;  // null for tables 4 and 14
  unsigned linbits;
};
extern const std::array<huff_wide_table, 32> huff_pair_wide;
// Count1 tables A and B indexed by the next 10 bits, a codeword and the sign bits of its values
// of 1 together: bits 0-3 hold the bits used, then from bit 4 two bits for each of v, w, x, y:
// the value (0 or 1), then its sign (1 for negative).
extern const std::array<std::array<uint16_t, 1024>, 2> huff_quad_wide;

// synth: the window D(32j + i) x 65536 as [row i][column j], columns 16..31 repeating 0..15; the
// transform constants cos(k pi / 64) x 2^28.
using window_table = std::array<std::array<int32_t, 32>, 17>;
extern const window_table D;
extern const std::array<aulo_fixed_t, 32> cos64;

// The synthesis transform of one slot's 32 subband samples.
void dct32(const aulo_fixed_t in[32], aulo_fixed_t X[32]);

// The header at p (a sync word, with the CRC word's bytes behind it), decoded apart from any
// stream; false when it is none.
bool header_at(const unsigned char *p, aulo_header &header);
// The length of the frame of a header with its bitrate (in free format, the learned one).
uint32_t frame_bytes(const aulo_header &header);

// Whether n bytes between two frames could be whole frames of the layer, version and sample rate
// of `format`, at any bitrate and padding (at its rate in free format): frames whose headers were
// lost. Runs longer than LOST_FRAMES_REACH always could.
constexpr uint32_t LOST_FRAMES_REACH = 2048;
bool could_be_lost_frames(const aulo_header &format, uint32_t n);

// Layer III looks this far behind a frame for the next header behind junk, and for the header
// that confirms it; a window that holds these bytes behind a frame, or the end of the input,
// judges the junk there as the whole input does.
constexpr uint32_t III_LOOKAHEAD = 2 * LOST_FRAMES_REACH;

// The steps of a frame as the public calls run them, with the kernels of a given table.
int frame_decode(aulo_frame *frame, aulo_stream *stream, const kernel_table &kernels);
int layer_I(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels);
int layer_II(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels);
int layer_III(aulo_stream *stream, aulo_frame *frame, const kernel_table &kernels);
void synth_frame(aulo_synth *synth, const aulo_frame *frame, const kernel_table &kernels);

// layer3: side information of one frame, shared by the parsing and filterbank stages.
enum : uint8_t {
  III_COUNT1TABLE_SELECT = 0x01,
  III_SCALEFAC_SCALE = 0x02,
  III_PREFLAG = 0x04,
  III_MIXED_BLOCK_FLAG = 0x08
};
enum : unsigned { III_MODE_EXT_INTENSITY = 0x1, III_MODE_EXT_MIDSIDE = 0x2 };

struct layer3_channel {
  uint16_t part2_3_length;  // bits of scalefactors plus Huffman data
  uint16_t big_values;      // pairs in the big_values region
  uint16_t global_gain;
  uint16_t scalefac_compress;  // 4 bits in MPEG-1, 9 in LSF
  uint8_t flags;               // III_COUNT1TABLE_SELECT .. III_MIXED_BLOCK_FLAG
  uint8_t block_type;          // 0 normal, 1 start, 2 short, 3 stop
  uint8_t table_select[3];
  uint8_t subblock_gain[3];
  uint8_t region0_count;  // band-table entries in region 0, minus one
  uint8_t region1_count;
  uint8_t scalefac[39];  // in the order of the channel's band table
};

struct layer3_granule {
  layer3_channel channels[2];
};

struct layer3_sideinfo {
  uint32_t main_data_begin;  // bytes back from the end of the side information
  uint32_t private_bits;
  uint8_t scfsi[2];  // MPEG-1 only
  layer3_granule granules[2];
};

// Band widths in spectral lines, each table summing to 576: long (22 entries), short (39, each
// band once per window) and mixed (long bands up to line 36, then short entries).
struct sfbwidth {
  const uint8_t *long_bands;
  const uint8_t *short_bands;
  const uint8_t *mixed_bands;
};
extern const std::array<sfbwidth, 9> sfbwidth_table;

// Row of sfbwidth_table for the header's sample rate: 48000 .. 16000 Hz as 0..5, MPEG 2.5's
// 12000, 11025 and 8000 Hz as 6..8.
unsigned band_table_index(const aulo_header &header);
// The band table a channel uses: long, or for block_type 2 mixed or short.
const uint8_t *band_table(const aulo_header &header, const layer3_channel &channel);

// Parsing: side information, scalefactors, spectrum.
int III_sideinfo(aulo_bitptr *ptr, unsigned nch, int lsf, layer3_sideinfo *si,
                 unsigned *data_bits, unsigned *private_bit_count);
unsigned III_scalefactors(aulo_bitptr *ptr, layer3_channel *channel,
                          const layer3_channel *gr0ch, unsigned scfsi);
unsigned III_scalefactors_lsf(aulo_bitptr *ptr, layer3_channel *channel,
                              layer3_channel *illegal_pos, int mode_extension);
void III_exponents(const layer3_channel &channel, const uint8_t *sfbwidth, int exponents[39]);
aulo_fixed_t III_requantize(unsigned value, int exponent);
// The requantised magnitudes of the values 0..15 under `exponent`.
const aulo_fixed_t *III_requant_row(int exponent);
int III_huffdecode(aulo_bitptr *ptr, aulo_fixed_t xr[576], const layer3_channel &channel,
                   const uint8_t *sfbwidth, unsigned part2_length);

// Hybrid filterbank (the portable kernels are declared in kernels.h).
int III_stereo(aulo_fixed_t xr[2][576], const layer3_granule *granule, aulo_header *header,
               const uint8_t *sfbwidth, const kernel_table &kernels);
void III_reorder(aulo_fixed_t xr[576], const layer3_channel &channel, const uint8_t *sfbwidth);
// The 36-point IMDCT without window; false when an intermediate left the fixed-point range.
bool imdct36(const aulo_fixed_t X[18], aulo_fixed_t x[36]);
// The three 12-point IMDCTs of III_imdct_s, windowed and overlapped in the 36 outputs, before
// any saturation; false when an intermediate left the fixed-point range.
bool imdct_short(const aulo_fixed_t X[18], aulo_fixed_t z[36]);
// The transforms with every intermediate checked, as imdct36 and imdct_short run them when the
// sum of their inputs' magnitudes exceeds the limit; at or below it none can leave the range.
bool imdct36_checked(const aulo_fixed_t X[18], aulo_fixed_t x[36]);
bool imdct_short_checked(const aulo_fixed_t X[18], aulo_fixed_t z[36]);
extern const int64_t imdct36_l1_limit, imdct_short_l1_limit;
void III_imdct_l(const aulo_fixed_t X[18], aulo_fixed_t z[36], unsigned block_type);
void III_imdct_s(const aulo_fixed_t X[18], aulo_fixed_t z[36]);
void III_overlap(const aulo_fixed_t output[36], aulo_fixed_t overlap[18],
                 aulo_fixed_t sample[18][32], unsigned sb);
void III_overlap_z(aulo_fixed_t overlap[18], aulo_fixed_t sample[18][32], unsigned sb);
void III_freqinver(aulo_fixed_t sample[18][32], unsigned sb);

// The granule steps: both channels' scalefactors and spectra from the main data at *ptr, then
// the filterbank of the granule into the frame's slots 18 gr .. 18 gr + 17.
int III_spectra(aulo_bitptr *ptr, const aulo_header &header, layer3_sideinfo *si, unsigned gr,
                aulo_fixed_t xr[2][576], const uint8_t *sfbwidth[2]);
int III_filterbank(aulo_frame *frame, const layer3_sideinfo *si, unsigned gr,
                   aulo_fixed_t xr[2][576], const uint8_t *const sfbwidth[2],
                   const kernel_table &kernels);

// Tables whose entries cost the WebAssembly module more bytes than the code that makes them
// are filled when the module loads (dynamic initialisation), and are constants elsewhere. A
// native build takes the load-time form with -DAULO_TABLES_AT_LOAD=1, so that the tests check
// both. Declare such a table AULO_LOADED_TABLE and initialise it with AULO_FILLED(make()).
#ifndef AULO_TABLES_AT_LOAD
#ifdef __wasm__
#define AULO_TABLES_AT_LOAD 1
#else
#define AULO_TABLES_AT_LOAD 0
#endif
#endif
#if AULO_TABLES_AT_LOAD
template <typename Make>
[[gnu::noinline]] auto filled_at_load(Make make) {
  return make();
}
#define AULO_LOADED_TABLE const
#define AULO_FILLED(...) filled_at_load([] { return __VA_ARGS__; })
#else
#define AULO_LOADED_TABLE constexpr
#define AULO_FILLED(...) __VA_ARGS__
#endif

// Constant tables, each computed from its rule (beside it in layer3_*.cpp).
extern const std::array<uint32_t, 8207> rq_table;  // v^(4/3): mantissa bits 0-26, exponent 27-31
extern const std::array<aulo_fixed_t, 7> root_table;  // 2^(k/4), k = -3..3
extern const std::array<uint8_t, 22> pretab;
extern const std::array<aulo_fixed_t, 8> cs, ca;
extern const std::array<aulo_fixed_t, 7> is_table;
extern const std::array<std::array<aulo_fixed_t, 15>, 2> is_lsf_table;
extern const std::array<aulo_fixed_t, 36> window_l;
extern const std::array<aulo_fixed_t, 12> window_s;
extern const std::array<std::array<aulo_fixed_t, 6>, 6> imdct_s;

}  // namespace aulo
