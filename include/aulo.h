/*
 * aulo: an MPEG audio decoder (MPEG-1, MPEG-2 LSF and MPEG 2.5; Layers I, II and III)
 * computing in 32-bit fixed point with 28 fraction bits, so every build gives the same bits.
 *
 * This is the one public header. It is valid C99 and C++.
 *
 * Conventions: operations that can fail return 0 on success and -1 on failure and leave the
 * code in the stream's `error` (success never clears it). "long-width" fields are C `long` /
 * `unsigned long`: 64 bits on Linux x86-64, 32 bits on Windows and on i386.
 *
 * Kernels: the library picks, once per process, vector kernels for the widest instruction set
 * the CPU runs: on x86 SSE2, SSE4.1, AVX2 or AVX-512 (F, BW, DQ and VL, with the system saving
 * the ZMM and opmask registers); on ARM NEON (always on AArch64, on 32-bit ARM when the
 * kernel's HWCAP says the processor has it); in WebAssembly SIMD128 when the library was
 * compiled with -msimd128 (a module that uses it does not load without it). Every set gives
 * the same bits. The environment variable AULO_KERNELS, read once at the first decode, caps
 * that choice: its values are `portable` (no vector kernels), `sse2`, `sse41`, `avx2`,
 * `avx512`, `neon` and `simd128`; another processor's set, any other value, or none leaves the
 * choice to the CPU. A set the CPU lacks is never used. A decoder object keeps the kernels it
 * started its run with.
 */
#ifndef AULO_H
#define AULO_H

#include <stddef.h>
#include <stdint.h>

/* Define AULO_STATIC before including this header when the library is linked into the program
 * (libaulo.a, built with BUILD_SHARED_LIBS=OFF, or its sources compiled into the host): on
 * Windows the names are then not imported from a DLL; elsewhere it changes nothing. aulo.pc and
 * the CMake target aulo::aulo of a static build define it for their users. */

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(AULO_BUILDING)
#    define AULO_API __declspec(dllexport)
#  elif defined(AULO_STATIC)
#    define AULO_API
#  else
#    define AULO_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define AULO_API __attribute__((visibility("default")))
#else
#  define AULO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Enumerations are int (signed 32-bit) in C and C++ alike, and the library takes any int where
 * one is expected: a unit code, run mode or callback result it does not know is handled as
 * each function states for unknown values. Enumerations with no negative value end with a
 * ..._FORCE_INT32 enumerator (INT32_MIN) that no operation takes or returns: without it a
 * compiler may make the type unsigned int, and C++ would allow only the enumerators' range. A
 * switch over one of these types wants a default label. */

/* For hosts, in brief:
 * - Threads: the library starts none and has no mutable global state beyond the set of CPU
 *   kernels, chosen once (AULO_KERNELS); separate records (stream, frame, synthesis), decoder
 *   objects and readers run on separate threads at once; one set is used by one thread at a time.
 * - Sizes (x86-64; i386): aulo_stream 136 (80) bytes, aulo_frame 9288 (9268), aulo_synth 13324,
 *   aulo_decoder 88 (52); a run of the decoder object allocates the three records, a reader about
 *   90 KiB. The library's calls take at most about 16 KiB of stack (the synthesis, 4 KiB).
 * - Gapless: the decoders' output lags the encoder's input by 529 samples (528 of the two
 *   filterbanks and one); the reader cuts those and the encoder's delay and padding when a
 *   Xing/LAME tag gives them (see the reader); the staged calls and the decoder object trim
 *   nothing.
 * - A failed aulo_decoder_run (-1) leaves no record behind: the error that ended it is the
 *   stream's `error` as the input or error callback last saw it (the input callback is called
 *   again after an error the host must act on, such as AULO_ERROR_NO_MEMORY). The run fails before
 *   any callback only when its working block cannot be allocated or the mode is not SYNC.
 * - on_output's PCM may be changed; it lives until the callback returns: copy what is kept.
 * - The asynchronous mode and the message callback are reserved: never called, never provided.
 * - Buffers: a host that drives the stages keeps room for a tail of AULO_BUFFER_MAX bytes (8 KiB
 *   serves streams without free-format Layer I and II frames, see aulo_stream_buffer). */

/* The version of this header; aulo_version and aulo_version_number give the library's, the
 * same at run time. AULO_VERSION_NUMBER is MAJOR * 10000 + MINOR * 100 + PATCH (0.1.0 is 100),
 * so versions compare as numbers: a host checks at run time that the library it linked is at
 * least the header it was compiled with. */
#define AULO_VERSION_MAJOR 0
#define AULO_VERSION_MINOR 1
#define AULO_VERSION_PATCH 0
#define AULO_VERSION_NUMBER \
  (AULO_VERSION_MAJOR * 10000L + AULO_VERSION_MINOR * 100L + AULO_VERSION_PATCH)

/* ---- Identity ------------------------------------------------------------------------- */

/* "aulo MAJOR.MINOR.PATCH (STAGE)", e.g. "aulo 0.1.0 (beta)": the product name, the three-part
 * version (the same numbers as the CMake package's and the DLLs' version resource) and the
 * release stage in parentheses. */
AULO_API extern const char aulo_version[];
AULO_API extern const char aulo_copyright[];
AULO_API extern const char aulo_author[];
/* Exactly "NDEBUG FPM_INTEL ASO_ZEROCHECK " (31 characters, ending with a blank). */
AULO_API extern const char aulo_build[];
/* The library's AULO_VERSION_NUMBER. */
AULO_API unsigned long aulo_version_number(void);

/* ---- Fixed point ---------------------------------------------------------------------- */

/* n stands for n / 2^28: range -8.0 to just under 8.0. */
typedef int32_t aulo_fixed_t;

#define AULO_F_FRACBITS 28
#define AULO_F_ONE ((aulo_fixed_t)0x10000000L)
#define AULO_F_MIN ((aulo_fixed_t)(-0x7fffffffL - 1))
#define AULO_F_MAX ((aulo_fixed_t)0x7fffffffL)

/* |x|; AULO_F_MIN has no positive counterpart and is returned unchanged. */
AULO_API aulo_fixed_t aulo_f_abs(aulo_fixed_t x);

/* x / y rounded to nearest (halves away from zero). Returns 0 when the quotient is out of range
 * (8.0 or more in magnitude, except exactly -8.0) and returns 0 for a zero divisor. A quotient
 * below 8.0 never rounds up to 8.0: the largest ones round to AULO_F_MAX (or its negation). */
AULO_API aulo_fixed_t aulo_f_div(aulo_fixed_t x, aulo_fixed_t y);

/* ---- Bit reader and CRC-16 ------------------------------------------------------------ */

/* A read position with bit granularity; fields are read most significant bit first. No end
 * bound: callers keep reads within bytes known to be present. */
typedef struct aulo_bitptr {
  const unsigned char *byte; /* byte holding the next unread bit */
  uint16_t cache;            /* copy of *byte, valid while left < 8 */
  uint16_t left;             /* unread bits of *byte, 0..8 (8: on the boundary before byte) */
} aulo_bitptr;

AULO_API void aulo_bit_init(aulo_bitptr *bitptr, const unsigned char *byte);
/* Bits from begin to end. */
AULO_API uint32_t aulo_bit_length(const aulo_bitptr *begin, const aulo_bitptr *end);
/* First whole byte at or after the position. */
AULO_API const unsigned char *aulo_bit_nextbyte(const aulo_bitptr *bitptr);
AULO_API void aulo_bit_skip(aulo_bitptr *bitptr, uint32_t length);
/* Reads 0..32 bits as an unsigned number, first bit most significant. */
AULO_API unsigned long aulo_bit_read(aulo_bitptr *bitptr, uint32_t length);
/* CRC-16 (generator 0x8005, MSB first, no reflection, no final XOR) of the `length` bits that
 * follow `bitptr`, starting from register `init`. The caller's position does not move. */
AULO_API uint16_t aulo_bit_crc(aulo_bitptr bitptr, uint32_t length, uint16_t init);

/* ---- Timer ---------------------------------------------------------------------------- */

#define AULO_TIMER_RESOLUTION 352800000UL

/* seconds + fraction / AULO_TIMER_RESOLUTION; 0 <= fraction < AULO_TIMER_RESOLUTION, so a
 * negative time has negative seconds and a non-negative fraction.
 *
 * Every operation is exact whenever its result fits the long-width fields: intermediates are
 * wide enough in every build, so the four builds agree wherever a result can be represented.
 * Only results beyond the long-width range wrap around, and are then unspecified but never
 * fault: seconds beyond it (set, add, multiply, negate) and counts beyond it, which 32-bit long
 * builds reach far sooner (2^31 - 1 milliseconds is about 24.8 days; as many samples at
 * 48000 Hz, about 12.4 hours). */
typedef struct aulo_timer_t {
  long seconds;
  unsigned long fraction;
} aulo_timer_t;

AULO_API extern const aulo_timer_t aulo_timer_zero;

typedef enum aulo_units {
  AULO_UNITS_HOURS = -2,
  AULO_UNITS_MINUTES = -1,
  AULO_UNITS_SECONDS = 0,

  AULO_UNITS_DECISECONDS = 10,
  AULO_UNITS_CENTISECONDS = 100,
  AULO_UNITS_MILLISECONDS = 1000,

  AULO_UNITS_8000_HZ = 8000,
  AULO_UNITS_11025_HZ = 11025,
  AULO_UNITS_12000_HZ = 12000,
  AULO_UNITS_16000_HZ = 16000,
  AULO_UNITS_22050_HZ = 22050,
  AULO_UNITS_24000_HZ = 24000,
  AULO_UNITS_32000_HZ = 32000,
  AULO_UNITS_44100_HZ = 44100,
  AULO_UNITS_48000_HZ = 48000,

  AULO_UNITS_24_FPS = 24,
  AULO_UNITS_25_FPS = 25,
  AULO_UNITS_30_FPS = 30,
  AULO_UNITS_48_FPS = 48,
  AULO_UNITS_50_FPS = 50,
  AULO_UNITS_60_FPS = 60,
  AULO_UNITS_75_FPS = 75,

  AULO_UNITS_24_FPS_NTSC = -24,
  AULO_UNITS_25_FPS_NTSC = -25,
  AULO_UNITS_30_FPS_NTSC = -30,
  AULO_UNITS_48_FPS_NTSC = -48,
  AULO_UNITS_50_FPS_NTSC = -50,
  AULO_UNITS_60_FPS_NTSC = -60
} aulo_units;

/* -1, 0 or +1; seconds are compared, not subtracted, so any two times compare exactly. */
AULO_API int aulo_timer_compare(aulo_timer_t first, aulo_timer_t second);
AULO_API void aulo_timer_negate(aulo_timer_t *timer);
AULO_API aulo_timer_t aulo_timer_abs(aulo_timer_t timer);
/* timer = seconds + numerator / denominator; a zero denominator gives a zero fraction. */
AULO_API void aulo_timer_set(aulo_timer_t *timer, long seconds, unsigned long numerator,
                             unsigned long denominator);
AULO_API void aulo_timer_add(aulo_timer_t *timer, aulo_timer_t increment);
AULO_API void aulo_timer_multiply(aulo_timer_t *timer, long factor);
/* floor(time x rate) for rate codes; 0 for an unrecognised code. */
AULO_API long aulo_timer_count(aulo_timer_t timer, aulo_units units);
AULO_API unsigned long aulo_timer_fraction(aulo_timer_t timer, unsigned long denominator);
/* sprintf into dest with the caller's format; the arguments depend on `units` (hours:
 * unsigned long, unsigned, unsigned, unsigned, unsigned long; minutes: unsigned long,
 * unsigned, unsigned, unsigned long; seconds: unsigned long, unsigned, unsigned long; a rate
 * or NTSC code: long, unsigned long). dest must be large enough. */
AULO_API void aulo_timer_string(aulo_timer_t timer, char *dest, const char *format,
                                aulo_units units, aulo_units fraction_units,
                                unsigned long fraction_parts);

/* ---- Input stream and error codes ----------------------------------------------------- */

/* Guard bytes: a frame is accepted only with AULO_BUFFER_GUARD bytes behind it in the buffer
 * (the decoders peek a few bytes beyond a frame). At the true end of its input a host appends
 * this many bytes that do not begin a sync word (zero bytes serve), so that the last frame
 * decodes; never behind a buffer that more input follows, where they would be taken as stream
 * bytes (a lost sync, a damaged frame). They cost one AULO_ERROR_LOST_SYNC at every end of
 * stream: the header decode after the last frame finds them where a sync word should be
 * (this_frame = buffer_end - AULO_BUFFER_GUARD), then reports AULO_ERROR_BUFFER_SHORT. A host
 * that counts errors leaves that one out. Marking that buffer as the last (aulo_stream_end)
 * tells the library that nothing follows, which frames near the end need. */
#define AULO_BUFFER_GUARD 8
#define AULO_BUFFER_MDLEN (511 + 2048 + AULO_BUFFER_GUARD)
/* The largest buffer a host ever needs: the longest frame the library accepts (13825 bytes: a
 * padded free-format Layer II frame at 8000 Hz and 768 kbit/s) plus AULO_BUFFER_GUARD. A buffer
 * that holds this many bytes from next_frame on always lets decoding move on: no frame is too
 * long for it, and AULO_ERROR_BUFFER_SHORT never leaves next_frame at its first byte. */
#define AULO_BUFFER_MAX 13833

typedef enum aulo_error {
  AULO_ERROR_NONE = 0x0000,

  AULO_ERROR_BUFFER_SHORT = 0x0001,
  AULO_ERROR_BUFFER_NULL = 0x0002,
  AULO_ERROR_NO_MEMORY = 0x0031,

  AULO_ERROR_LOST_SYNC = 0x0101,
  AULO_ERROR_RESERVED_LAYER = 0x0102,
  AULO_ERROR_FORBIDDEN_BITRATE = 0x0103,
  AULO_ERROR_RESERVED_SAMPLERATE = 0x0104,
  AULO_ERROR_RESERVED_EMPHASIS = 0x0105,

  AULO_ERROR_CRC = 0x0201,
  AULO_ERROR_BIT_ALLOCATION = 0x0211,

  AULO_ERROR_SCALEFACTOR_INDEX = 0x0221,
  AULO_ERROR_BITRATE_MODE = 0x0222,

  AULO_ERROR_FRAME_LENGTH = 0x0231,
  AULO_ERROR_BIG_VALUES = 0x0232,
  AULO_ERROR_BLOCK_TYPE = 0x0233,
  AULO_ERROR_SCFSI = 0x0234,
  AULO_ERROR_MAIN_DATA_BEGIN = 0x0235,
  AULO_ERROR_PART2_3_LENGTH = 0x0236,
  AULO_ERROR_HUFFMAN_TABLE = 0x0237,
  AULO_ERROR_HUFFMAN_OVERRUN = 0x0238,
  AULO_ERROR_JS_BLOCK_TYPE = 0x0239,

  AULO_ERROR_FORCE_INT32 = -0x7fffffff - 1
} aulo_error;

/* True when the frame in hand is lost but decoding can go on with the next one. */
#define AULO_RECOVERABLE(code) (((code) & 0xff00) != 0)

enum {
  AULO_OPTION_IGNORECRC = 0x0001,     /* a CRC mismatch does not fail the frame */
  AULO_OPTION_HALFSAMPLERATE = 0x0002 /* synthesis at half the sample rate */
};

typedef struct aulo_stream {
  const unsigned char *buffer;     /* first byte of the registered input */
  const unsigned char *buffer_end; /* one past its last byte */
  unsigned long skip_length;       /* bytes still to skip before the next header search */
  int synced;                      /* 1: next_frame is taken to be a frame start */
  unsigned long free_rate;         /* learned free-format bitrate (bit/s), 0 if none */
  const unsigned char *this_frame; /* first byte of the current frame */
  const unsigned char *next_frame; /* first byte of the next frame */
  aulo_bitptr bits;                /* current decoding position */
  aulo_bitptr anc_bits;            /* first bit of the current frame's ancillary data */
  uint32_t anc_bit_length;         /* ancillary data bits of the current frame */
  unsigned char *main_data;        /* Layer III reservoir (AULO_BUFFER_MDLEN bytes), owned */
  uint32_t main_data_length;       /* bytes held in main_data */
  int options;                     /* AULO_OPTION_* bits */
  aulo_error error;                /* code of the last failure */
  /* Where free_rate was learned: it serves only free-format frames of this layer and sample
   * rate (which also tells the version); a frame of another kind learns its own. */
  int free_layer;                  /* 1..3, 0 if none */
  uint32_t free_samplerate;        /* Hz */
  int frame_seen;                  /* 1 once a header has decoded (see aulo_header_decode) */
  int last_buffer;                 /* 1: the buffer registered ends the input (aulo_stream_end) */
} aulo_stream;

AULO_API void aulo_stream_init(aulo_stream *stream);
AULO_API void aulo_stream_finish(aulo_stream *stream);
/* Registers length bytes at data; the library only reads them and never keeps a copy. A null
 * data registers an empty buffer (buffer_end null as well); the next header decode then
 * reports AULO_ERROR_BUFFER_NULL.
 *
 * Hand-over: when decoding reports AULO_ERROR_BUFFER_SHORT, the bytes from next_frame to
 * buffer_end (the tail) are still needed: move them to the front of the next buffer (memmove:
 * they lie in the old one), append new input behind them and register the whole. Before the
 * first buffer, buffer, buffer_end and next_frame are null: there is no tail. The tail is
 * shorter than a frame plus AULO_BUFFER_GUARD: at most 2888 bytes for frames with a bitrate
 * index (the longest, 2881 bytes, is Layer II at 160 kbit/s and 8000 Hz) and 5768 for a
 * free-format Layer III frame (640 kbit/s at most). So room for 8 KiB of tail besides each read
 * serves every such stream; free-format Layer I and II frames, true or false (four bytes of
 * damaged input can read as one), can leave a tail of up to AULO_BUFFER_MAX - 1 bytes, so a
 * host that takes any input keeps room for that much. */
AULO_API void aulo_stream_buffer(aulo_stream *stream, const unsigned char *data,
                                 unsigned long length);
/* Marks the buffer just registered as the last: it ends with the guard bytes and no input
 * follows; registering another buffer clears the mark. A host calls it after registering its
 * final buffer. The header decode then knows that the buffer holds all there is: a frame, or a
 * free-format rate search, that needs bytes beyond it is not a frame (AULO_ERROR_LOST_SYNC, and
 * the search resumes a byte further, so the frames behind a false header still decode), and the
 * end of the input follows a frame as its next header would. Without the mark such a frame
 * asks for more input (AULO_ERROR_BUFFER_SHORT), and a host that has none loses what follows. */
AULO_API void aulo_stream_end(aulo_stream *stream);
AULO_API void aulo_stream_skip(aulo_stream *stream, unsigned long length);
/* Moves bits to the next sync word with at least AULO_BUFFER_GUARD bytes from it to the
 * buffer end; returns 0, or -1 (bits unchanged) when there is none. Never sets error. */
AULO_API int aulo_stream_sync(aulo_stream *stream);
/* The message of any code the library gives: a stream's (aulo_error) and a reader's
 * (AULO_ERROR_NOT_MPEG, AULO_ERROR_FORMAT_..., below); a null pointer for an unknown code. A
 * static string. */
AULO_API const char *aulo_errorstr(int code);
/* The message of stream->error: aulo_errorstr(stream->error). */
AULO_API const char *aulo_stream_errorstr(const aulo_stream *stream);

/* ---- Frame header --------------------------------------------------------------------- */

typedef enum aulo_layer {
  AULO_LAYER_I = 1,
  AULO_LAYER_II = 2,
  AULO_LAYER_III = 3,
  AULO_LAYER_FORCE_INT32 = -0x7fffffff - 1
} aulo_layer;

typedef enum aulo_mode {
  AULO_MODE_SINGLE_CHANNEL = 0,
  AULO_MODE_DUAL_CHANNEL = 1,
  AULO_MODE_JOINT_STEREO = 2,
  AULO_MODE_STEREO = 3,
  AULO_MODE_FORCE_INT32 = -0x7fffffff - 1
} aulo_mode;

typedef enum aulo_emphasis {
  AULO_EMPHASIS_NONE = 0,
  AULO_EMPHASIS_50_15_US = 1,
  AULO_EMPHASIS_RESERVED = 2,
  AULO_EMPHASIS_CCITT_J_17 = 3,
  AULO_EMPHASIS_FORCE_INT32 = -0x7fffffff - 1
} aulo_emphasis;

enum {
  AULO_FLAG_III_PRIVATE_COUNT = 0x0007, /* 3-bit count of Layer III private bits */
  AULO_FLAG_INCOMPLETE = 0x0008,        /* header decoded, body not yet */
  AULO_FLAG_PROTECTION = 0x0010,        /* a CRC word follows the header */
  AULO_FLAG_COPYRIGHT = 0x0020,
  AULO_FLAG_ORIGINAL = 0x0040,
  AULO_FLAG_PADDING = 0x0080,
  AULO_FLAG_INTENSITY_STEREO = 0x0100,
  AULO_FLAG_MS_STEREO = 0x0200,
  AULO_FLAG_FREE_FORMAT = 0x0400, /* bitrate holds the learned free-format rate */
  AULO_FLAG_LSF = 0x1000,         /* MPEG-2 lower sampling frequencies (also MPEG 2.5) */
  AULO_FLAG_MPEG_2_5 = 0x4000
};

enum {
  AULO_PRIVATE_HEADER = 0x0100, /* the header's private_bit */
  AULO_PRIVATE_III = 0x001f     /* Layer III side-information private bits, right-aligned */
};

typedef struct aulo_header {
  aulo_layer layer;
  aulo_mode mode;
  int mode_extension;     /* the 2-bit field as read */
  aulo_emphasis emphasis; /* the 2-bit field as read; the reserved value is accepted */
  unsigned long bitrate;  /* bit/s */
  uint32_t samplerate;    /* Hz, after the LSF and MPEG 2.5 shifts */
  uint16_t crc_check;     /* CRC register over the protected bits so far */
  uint16_t crc_target;    /* CRC word read from the stream */
  int flags;              /* AULO_FLAG_* */
  int private_bits;       /* AULO_PRIVATE_* */
  aulo_timer_t duration;  /* play time of the frame */
} aulo_header;

AULO_API void aulo_header_init(aulo_header *header);
/* Finds and decodes the next frame header; requires the whole frame plus AULO_BUFFER_GUARD
 * bytes in the buffer. On AULO_ERROR_BUFFER_SHORT, next_frame is the first byte still
 * needed: carry the bytes from next_frame to buffer_end into the next buffer.
 *
 * Free format: the rate is learned from the distance to the next header of the same layer and
 * sample rate. In Layer I one 4-byte slot is worth more than 1 kbit/s, so the rate learned is
 * the smallest whole kbit/s that gives back that distance (rounded up from the slot count),
 * which keeps every frame of the stream at its true length. Rates are believed up to twice the
 * layer's highest standard rate (Layer I 896, Layer II 768, Layer III 640 kbit/s), so the next
 * header is looked for no farther than the longest frame that allows; when the buffer ends
 * before that, the header decode reports AULO_ERROR_BUFFER_SHORT with next_frame at the frame,
 * and AULO_ERROR_LOST_SYNC when no header lies within it. A learned rate is used again while
 * the stream stays in sync (across buffers too) for frames of its layer and sample rate; a
 * free-format frame of another layer or sample rate learns its own.
 *
 * False headers: after the stream's first frame, a free-format frame learns its rate only at a
 * change of stream (in sync after a frame of another layer, sample rate or bitrate) or after a
 * loss of sync, just where a false header lies (four bytes of damage inside a stream of
 * another kind can read as one). There it is believed only when it chains: the next header
 * found, a frame further at the rate it gives, is followed by another header of that layer and
 * sample rate, or by the end of the input (aulo_stream_end). Candidates that do not chain are
 * passed over; when none does, the frame fails with AULO_ERROR_LOST_SYNC and the search resumes
 * a byte further, so the frames behind a false header decode. The chain is looked for within
 * AULO_BUFFER_MAX bytes of the frame, so such a buffer still decides every frame: free format
 * whose two frames are longer than that (MPEG 2.5 Layer II above 384 kbit/s) decodes only as
 * the start of a stream. The stream's first frame needs no chain. */
AULO_API int aulo_header_decode(aulo_header *header, aulo_stream *stream);

/* ---- Frame ---------------------------------------------------------------------------- */

typedef struct aulo_frame {
  aulo_header header;
  int options;                     /* copied from the stream at every decode */
  aulo_fixed_t sbsample[2][36][32]; /* [channel][slot][subband] */
  aulo_fixed_t (*overlap)[2][32][18]; /* Layer III overlap-add buffer, owned; null until used */
} aulo_frame;

AULO_API void aulo_frame_init(aulo_frame *frame);
AULO_API void aulo_frame_finish(aulo_frame *frame);
/* Decodes the next frame: its header too, unless frame->header was just decoded by
 * aulo_header_decode (AULO_FLAG_INCOMPLETE set). A header whose layer was changed in between to
 * a value that is not AULO_LAYER_I, II or III fails the frame with AULO_ERROR_RESERVED_LAYER. */
AULO_API int aulo_frame_decode(aulo_frame *frame, aulo_stream *stream);
AULO_API void aulo_frame_mute(aulo_frame *frame);

/* Layer decoders, for callers that drive the stages themselves: each reads the frame body
 * from stream->bits (just after the header) and fills frame->sbsample.
 *
 * Corrupt frames never make a layer decoder read at or beyond the frame's end (next_frame):
 * once the allocation is known, the bits that the scalefactors and samples take are summed and
 * a frame that demands more than it holds fails with AULO_ERROR_FRAME_LENGTH before any of
 * them is read: its allocation may be legal, the frame is too short for it. A frame too short
 * to hold even its allocation (a small free-format frame, or two channels at the lowest rate)
 * fails the same way, before the allocation is read or checked against the CRC. Valid frames
 * always pass these tests. AULO_ERROR_BIT_ALLOCATION means only Layer I's forbidden
 * allocation value 15, which is found while the allocation is read; Layer II has none.
 *
 * Layer II checks the length in three steps, each before the bits it covers are read: the
 * allocation fields of the frame's layout; then the 2-bit scalefactor selection of every
 * allocated subband (these two are what the CRC protects, so a frame that cannot hold them
 * fails before its CRC is checked); then, after the CRC, the scalefactors that each selection
 * sends and the samples, a codeword per granule for a grouped class and three codes for the
 * others. */
AULO_API int aulo_layer_I(aulo_stream *stream, aulo_frame *frame);
/* Fills all 36 slots of each channel (subbands from the layout's limit up are 0). A single
 * channel above 192 kbit/s fails with AULO_ERROR_BITRATE_MODE before anything is read, unless
 * the stream is in free format or of the lower sampling frequencies. */
AULO_API int aulo_layer_II(aulo_stream *stream, aulo_frame *frame);

/* Layer III: side information, then the main data, which may begin in earlier frames (the bit
 * reservoir, kept in stream->main_data), decoded granule by granule into frame->sbsample; the
 * second half of every IMDCT waits in frame->overlap for the next granule. The first call
 * allocates both buffers (zero-filled); AULO_ERROR_NO_MEMORY leaves next_frame at this frame.
 *
 * Corrupt frames never make the decoder read outside the caller's buffer or the reservoir:
 * - a channel's scalefactors are read only within its part2_3_length; scalefactors that would
 *   need more bits fail the frame with AULO_ERROR_PART2_3_LENGTH;
 * - side information that claims more audio data (the sum of part2_3_length) than the frame's
 *   main data holds fails with AULO_ERROR_PART2_3_LENGTH before any main data is read. Main
 *   data in place (main_data_begin 0) holds the whole body: its audio data may run on into the
 *   bytes that the following frame's main_data_begin claims, as after a splice;
 * - main_data_begin beyond the reservoir fails with AULO_ERROR_MAIN_DATA_BEGIN.
 * Every failed frame still passes on the bytes that later frames' main data needs.
 *
 * Junk behind a frame: the reservoir holds on across bytes between two frames that no run of
 * whole frames of the stream could fill (at any bitrate index and padding of its layer,
 * version and sample rate; at its rate in free format), such as a few stray bytes or a false
 * header, so the frames after them decode as without them. The next frame is looked for within
 * 2048 bytes behind this one (a Layer III header of its version, sample rate, channels and
 * protection, confirmed by the header a frame further where the buffer shows it). Junk that
 * could be whole frames (a frame whose header was damaged), or longer junk, empties the
 * reservoir: the frames whose main data begins before it fail with AULO_ERROR_MAIN_DATA_BEGIN
 * rather than decode the wrong bytes. The search reads no further than 4096 bytes behind the
 * frame: a host whose buffer holds that many (or the last buffer) gets the answer of the whole
 * input; nearer the end of a buffer that more input follows, junk may empty the reservoir.
 * Ancillary data (anc_bits, anc_bit_length) lies in the reservoir unless main_data_begin is 0.
 * A free-format body too long for the reservoir keeps all its audio data but only as much of
 * its ancillary data as fits; anc_bit_length counts only what is kept.
 *
 * Intensity stereo of the top band: the band entries that carry no scalefactor of their own
 * (long band 21; short band 12 of each window, in mixed blocks the last three entries) take the
 * intensity position, and in LSF frames the illegal-position flag, of the entry just below them
 * in the same window when that entry is itself intensity coded (above the bound); otherwise
 * they take the neutral position, which gives both channels the same share of the left value
 * (LSF position 0: both get it whole; MPEG-1 position 3: both get half). Taking the stored 0 as
 * the position instead would send the top band of MPEG-1 wholly to the right channel and leave
 * LSF intensity streams far from their reference (about 35 dB PSNR instead of 115 dB); this
 * rule is the standard's and that of the most exact peer decoders.
 *
 * Range: a legal spectrum can exceed the fixed-point range (escape values near their largest
 * under a high gain). Layer III never lets a value wrap around into noise there: requantised
 * lines, middle/side sums, alias butterflies and overlap-add saturate at +-AULO_F_MAX, and an
 * IMDCT whose intermediate values would leave the range is computed again on inputs shifted
 * right until they fit, its outputs scaled back with saturation. Every result that stays within
 * range is exactly the plain 32-bit computation. */
AULO_API int aulo_layer_III(aulo_stream *stream, aulo_frame *frame);

/* ---- Layer III Huffman tables -------------------------------------------------------- */

/* The Layer III codes of the standard (ISO/IEC 11172-3 Table 3-B.7) as multi-level lookup tables
 * of 16-bit entries, bit 0 least significant. To decode one code: peek the table's root_bits
 * bits (4 for a count1 table) and take the entry at that index; while it is a link, consume the
 * bits just peeked, peek next_bits bits and take the entry at subtable plus those bits; at a
 * value entry consume hlen bits, never more than were just peeked. Every table is a complete
 * prefix code, so every bit pattern leads to a value.
 *
 *   every entry:      bit 0 leaf (1 value, 0 link)
 *   link:             bits 1-3 next_bits (1..4), bits 4-15 subtable: the position of the
 *                     sub-table's first entry, counted from the first entry of the whole table
 *   pair value:       bits 1-3 hlen (0..4), bits 4-7 x, bits 8-11 y (0..15), bits 12-15 zero
 *   quadruple value:  bits 1-3 hlen (0..4), bit 4 v, bit 5 w, bit 6 x, bit 7 y, bits 8-15 zero
 *
 * A sub-table is as wide as the longest code below its link needs, at most 4 bits; sub-tables
 * follow the root breadth-first. The library lays the tables out at compile time from the
 * standard's codewords, which its source holds, so they are constant data with no set-up. */
typedef uint16_t aulo_huff_pair;
typedef uint16_t aulo_huff_quad;

#define AULO_HUFF_LEAF(entry) ((unsigned)(entry) & 1u)
#define AULO_HUFF_HLEN(entry) (((unsigned)(entry) >> 1) & 7u)      /* value entry */
#define AULO_HUFF_NEXT_BITS(entry) (((unsigned)(entry) >> 1) & 7u) /* link entry */
#define AULO_HUFF_SUBTABLE(entry) ((unsigned)(entry) >> 4)         /* link entry */
#define AULO_HUFF_PAIR_X(entry) (((unsigned)(entry) >> 4) & 15u)
#define AULO_HUFF_PAIR_Y(entry) (((unsigned)(entry) >> 8) & 15u)
#define AULO_HUFF_QUAD_V(entry) (((unsigned)(entry) >> 4) & 1u)
#define AULO_HUFF_QUAD_W(entry) (((unsigned)(entry) >> 5) & 1u)
#define AULO_HUFF_QUAD_X(entry) (((unsigned)(entry) >> 6) & 1u)
#define AULO_HUFF_QUAD_Y(entry) (((unsigned)(entry) >> 7) & 1u)

typedef struct aulo_huff_table {
  const aulo_huff_pair *codes; /* first entry of the root; null for tables 4 and 14 */
  uint16_t linbits;            /* extra bits after an escape value 15; 0 without escape */
  uint16_t root_bits;          /* width of the root index */
} aulo_huff_table;

/* Indexed by table_select. Table 0 has one entry that decodes (0, 0) from no bits; tables 4
 * and 14 do not exist and their elements are all zero; 16-23 share one code table, and so do
 * 24-31, with different linbits. */
AULO_API extern const aulo_huff_table aulo_huff_pair_table[32];
/* Indexed by count1table_select: count1 table A, then B; both have a 4-bit root. */
AULO_API extern const aulo_huff_quad *const aulo_huff_quad_table[2];

/* ---- Synthesis ------------------------------------------------------------------------ */

/* One frame's PCM. samplerate and channels are the frame's: they can change from one frame
 * (and output callback) to the next where the stream changes, as in files joined together.
 * To 16 bits as aulo-decode does (through the reader's AULO_PCM_S16, or aulo_pcm_convert for
 * a host's own values), rounded to nearest (halves up), then clipped:
 *   int32_t v = ((sample >> 12) + 1) >> 1;   (>> arithmetic, as all supported compilers do)
 *   int16_t s16 = v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
 * Full scale is +-AULO_F_ONE; louder samples are kept as they are until such a conversion. */
typedef struct aulo_pcm {
  uint32_t samplerate;           /* Hz, halved at half rate (rounded down: 11025 Hz halves to
                                    5512.5 Hz, given as 5512) */
  uint16_t channels;             /* 1 or 2 */
  uint16_t length;               /* samples per channel */
  aulo_fixed_t samples[2][1152]; /* 28 fraction bits, neither rounded nor clipped */
} aulo_pcm;

typedef struct aulo_synth {
  aulo_fixed_t filter[2][2][2][16][8]; /* per channel the last 16 slots' transforms, in the
                                          library's own order */
  uint32_t phase;                      /* 0..15, shared by both channels */
  aulo_pcm pcm;                        /* output of the last frame */
} aulo_synth;

AULO_API void aulo_synth_init(aulo_synth *synth);
AULO_API void aulo_synth_mute(aulo_synth *synth);
AULO_API void aulo_synth_frame(aulo_synth *synth, const aulo_frame *frame);

/* ---- Decoder object ------------------------------------------------------------------- */

typedef enum aulo_decoder_mode {
  AULO_DECODER_MODE_NONE = -1, /* after aulo_decoder_init, before the first run */
  AULO_DECODER_MODE_SYNC = 0,
  AULO_DECODER_MODE_ASYNC = 1 /* not provided: a run in this mode fails at once */
} aulo_decoder_mode;

/* Any other value returned by a callback counts as AULO_FLOW_CONTINUE. */
typedef enum aulo_flow {
  AULO_FLOW_CONTINUE = 0x0000,
  AULO_FLOW_STOP = 0x0010,  /* end the run successfully */
  AULO_FLOW_BREAK = 0x0011, /* end the run with failure */
  AULO_FLOW_IGNORE = 0x0020, /* skip the current step's object */
  AULO_FLOW_FORCE_INT32 = -0x7fffffff - 1
} aulo_flow;

/* The callbacks of a run, each called on the caller's thread; STOP and BREAK end the run
 * wherever they are returned.
 * - input: registers the next bytes with aulo_stream_buffer, carrying the bytes from next_frame
 *   to buffer_end of the last buffer, and appends AULO_BUFFER_GUARD bytes at the end of its
 *   input, marking that buffer with aulo_stream_end; it is called again whenever decoding
 *   needs more (AULO_ERROR_BUFFER_SHORT). IGNORE goes straight to that test, so it ends the
 *   run with failure unless the stream already reported a short buffer. On the first call the stream is fresh (buffer and next_frame are
 *   null: no tail to carry); the stream stays the same record for the whole run, so a host may
 *   keep the pointer. Called again after its last bytes, it returns STOP: every frame has been
 *   decoded by then, and the run returns 0.
 * - header (optional): sees each header before its frame is decoded, with the whole frame in
 *   the buffer from the stream's this_frame on; IGNORE drops the frame.
 * - filter (optional): may change the decoded subband samples; IGNORE drops the frame before
 *   synthesis.
 * - output (optional): takes each frame's PCM.
 * - error (optional): decides about a recoverable error (stream->error); CONTINUE drops the
 *   frame, IGNORE plays a frame whose body failed as the frame record stands. A header error
 *   leaves no frame to play, so it is dropped whatever the callback says (STOP and BREAK still
 *   end the run), with or without a header callback. Without an error callback the run lets a
 *   frame that fails its CRC play with the samples the frame record still holds (those of the
 *   last good frame), mutes a second CRC failure with no good frame between, and drops every
 *   other error.
 *   Note that the guard bytes behind the last frame are reported once as AULO_ERROR_LOST_SYNC. */
typedef aulo_flow (*aulo_input_func)(void *user_data, aulo_stream *stream);
typedef aulo_flow (*aulo_header_func)(void *user_data, const aulo_header *header);
typedef aulo_flow (*aulo_filter_func)(void *user_data, const aulo_stream *stream,
                                      aulo_frame *frame);
typedef aulo_flow (*aulo_output_func)(void *user_data, const aulo_header *header,
                                      aulo_pcm *pcm);
typedef aulo_flow (*aulo_error_func)(void *user_data, aulo_stream *stream, aulo_frame *frame);
/* Kept for an asynchronous mode; never called. */
typedef aulo_flow (*aulo_message_func)(void *user_data, void *message, unsigned int *length);

typedef struct aulo_decoder {
  aulo_decoder_mode mode; /* mode of the current or last run; AULO_DECODER_MODE_NONE before */
  int options;            /* AULO_OPTION_* bits for the next run */
  long async_reserved_0;  /* unused */
  int async_reserved_1;   /* unused */
  int async_reserved_2;   /* unused */
  void *working_set;      /* the run's stream, frame and synthesis; null outside a run */
  void *user_data;        /* first argument of every callback */
  aulo_input_func on_input;
  aulo_header_func on_header;
  aulo_filter_func on_filter;
  aulo_output_func on_output;
  aulo_error_func on_error;
  aulo_message_func on_message;
} aulo_decoder;

AULO_API void aulo_decoder_init(aulo_decoder *decoder, void *user_data,
                                aulo_input_func on_input, aulo_header_func on_header,
                                aulo_filter_func on_filter, aulo_output_func on_output,
                                aulo_error_func on_error, aulo_message_func on_message);
/* The run plays every frame it decodes, a Xing/Info frame too (the first Layer III frame of
 * most MP3 files, which holds an encoder's tag instead of audio: 1152 samples of silence, 576
 * for the lower sampling frequencies), and trims nothing: the encoder delay and padding that a
 * LAME tag gives stay in the output. A host that wants neither drops that frame in its header
 * callback (examples/decode_object.c) and trims by the tag; aulo-decode does both.
 *
 * Returns 0 when a callback stopped the run (or there is no on_input), -1 otherwise. */
AULO_API int aulo_decoder_run(aulo_decoder *decoder, aulo_decoder_mode mode);
/* Returns 0 and changes nothing: a run releases all it allocates before it returns. */
AULO_API int aulo_decoder_finish(aulo_decoder *decoder);
/* Message exchange of an asynchronous run: always -1. */
AULO_API int aulo_decoder_message(aulo_decoder *decoder, void *message, unsigned int *length);

/* ---- Reader --------------------------------------------------------------------------- */

/* The reader plays a whole file, a block of memory or a host's stream as a host wants it: it
 * skips tags and junk, keeps in sync by the rules below, cuts the encoder delay and padding
 * (gapless), converts to the PCM format asked for, knows the exact length, seeks to the sample
 * and reads the tags. It is an opaque handle over the stages above.
 *
 * Streams. A stream starts at a header that the next frame confirms at the start of the input
 * (after its tags), or the next three after bytes that are not MPEG audio; a frame of another
 * layer, version or sample rate is taken only when three more confirm it. ID3v2 tags are
 * skipped anywhere; APEv2, Lyrics3 and ID3v1 at the end and between joined files; the header of
 * a RIFF/WAVE file holding MPEG audio. Files that are recognisably something else fail at open
 * with a code that names them (AULO_ERROR_FORMAT_...). Free-format rates are learned with their
 * layer and sample rate. A change of layer, version, sample rate or channel count (files joined)
 * starts the decoding stages afresh, as a new stream: no bit reservoir, overlap or filterbank
 * history reaches across it, so that a seek just after one gives what reading from the start
 * gives.
 *
 * Timeline. A frame that fails its CRC is played with the last good frame's subband samples (a
 * second failure in a row is muted), a frame whose body cannot be decoded is silence, and only
 * a frame whose header is lost is dropped; so damaged input keeps its length. With
 * AULO_OPTION_IGNORECRC a failed CRC plays the frame as decoded. Junk between two Layer III
 * frames changes nothing when no run of whole frames could fill it; where it could (a lost
 * header), the frames whose main data began in it are silence (see aulo_layer_III).
 *
 * Gapless. The first Layer III frame of most files holds an information frame instead of audio
 * ("Xing" or "Info", or Fraunhofer's "VBRI"); it is never played. When a Xing tag gives the
 * frame count, the encoder's delay (from the LAME tag; 0 without one) and the decoder's 529
 * samples (528 of the filterbanks and one) are cut from the start, and the output ends after
 * frames x samples per frame + 529 - padding decoded samples, so it holds exactly what was
 * encoded. Frames beyond the count (a joined stream) play whole; a later information frame plays
 * as the silence it holds. At half rate both ends halve. AULO_OPTION_NO_GAPLESS keeps delay and
 * padding.
 *
 * Threads. A reader is used by one thread at a time; separate readers (and separate stage
 * records) run on separate threads at once: the library has no mutable global state beyond the
 * CPU check, read once. It starts no threads.
 *
 * Memory. A reader holds about 90 KiB, plus the frame index once the length is asked for or a
 * seek is made (24 bytes a frame in a table that grows by doubling: about 2.5 MB for 45
 * minutes at 44100 Hz, at most twice that) and the tags it keeps. Memory is read in place,
 * never copied whole (the last bytes, at most 64 KiB, are copied once so that the guard bytes
 * can follow them); a file is read into a window of at most 64 KiB.
 *
 * Read on demand. Files and aulo_io inputs are read as decisions need bytes: a frame is played once
 * the header after it and 160 bytes beyond it are in hand (the three frames after junk, a tag's
 * size), with one read call each time the bytes kept do not decide. Every input, memory too, is
 * walked through a window of at most 64 KiB, and its end counts only when a decision needs more
 * than the bytes up to it: then the tags that end the input (ID3v1, APEv2, Lyrics3) are cut from
 * the bytes not yet decided, and no frame is judged by their bytes. Before that, a decision takes
 * no bytes from the head of a tag on (ID3v1, APEv2, ID3v2 with a footer, Lyrics3) while the tags
 * there may run on to the end: it asks for more, up to the end or to a byte after them that shows
 * that audio follows (a full window of 64 KiB is judged as it stands). An APEv2 tag without a
 * header, which only its footer tells, is not foreseen: frames before the end may be judged by its
 * items. So the end is met at the same decision whatever the reads return, and a pipe, however its
 * reads are cut, gives the very samples of the same bytes in memory or in a file. The open returns
 * once the first frame is confirmed (its leading tags, the frame and the header after it), and a
 * live stream is decoded about a frame behind what has arrived. Junk behind a Layer III frame
 * (anything but a Layer III header right after it) holds that frame until 4096 bytes follow it or
 * the input ends, so that the junk is judged alike however the bytes come (see aulo_layer_III). The
 * values of a seekable input's end tags are read at open, a pipe's at its end. */

typedef struct aulo_reader aulo_reader;

/* A host's input. read returns the bytes placed (up to size), 0 at the end, -1 on an error;
 * seek goes to an absolute byte offset and returns 0, or -1; size returns the total bytes or
 * -1. seek and size may be null: without seek the reader decodes everything but seeks forward
 * only, and knows no length. With seek, the input is the handle's bytes from offset 0 (the
 * reader seeks there at open, wherever the handle stood; a seek to 0 that fails makes the input
 * one that cannot seek); without it, the input is what read gives from where the handle is. */
typedef struct aulo_io {
  long (*read)(void *handle, void *buffer, unsigned long size);
  int (*seek)(void *handle, int64_t offset);
  int64_t (*size)(void *handle);
} aulo_io;

enum {
  /* Keep the encoder delay and padding (the information frame is still not played). A reader
   * also takes AULO_OPTION_IGNORECRC and AULO_OPTION_HALFSAMPLERATE. */
  AULO_OPTION_NO_GAPLESS = 0x0100
};

/* PCM formats of aulo_reader_read, interleaved, in the machine's byte order (but S24). */
typedef enum aulo_pcm_format {
  AULO_PCM_S16 = 1,   /* int16_t, rounded and clipped as for aulo_pcm above */
  AULO_PCM_S32 = 2,   /* int32_t: the sample << 3, clipped to [INT32_MIN, INT32_MAX] */
  AULO_PCM_F32 = 3,   /* float: sample / 2^28, exact (24 significant bits rounded to nearest even) */
  AULO_PCM_FIXED = 4, /* aulo_fixed_t: the decoder's own values, neither rounded nor clipped */
  /* 24-bit integers packed in 3 bytes, little-endian on every machine (as WAV files hold them):
   * rounded to nearest (halves up) and clipped as S16 is, at 24 bits:
   *   int32_t v = ((sample >> 4) + 1) >> 1;   clipped to [-8388608, 8388607] */
  AULO_PCM_S24 = 5,
  AULO_PCM_FORCE_INT32 = -0x7fffffff - 1
} aulo_pcm_format;

/* Converts `count` values of the decoder's (AULO_PCM_FIXED) to `format` at out, exactly as
 * aulo_reader_read does: for a host that changes the samples itself (mixes, spreads) before
 * converting them. 0, or -1 for an unknown format or a null pointer with a nonzero count. */
AULO_API int aulo_pcm_convert(const aulo_fixed_t *samples, size_t count, int format, void *out);

/* Reader errors (aulo_reader_error, the open functions' *error); aulo_errorstr gives their
 * messages. Their high byte is zero: none is recoverable. */
enum {
  AULO_ERROR_NOT_MPEG = 0x0041,      /* "no MPEG audio found" */
  AULO_ERROR_OPEN = 0x0042,          /* the file cannot be opened (errno tells why) */
  AULO_ERROR_IO = 0x0043,            /* a read or seek of the input failed */
  AULO_ERROR_SEEK_BACKWARD = 0x0044, /* the input cannot seek, so the reader cannot go back */
  AULO_ERROR_ARGUMENT = 0x0045,      /* a null pointer, an unknown format or a negative sample */
  AULO_ERROR_NEED_INPUT = 0x0046,    /* a fed reader needs more input to decide (never sticky) */
  /* Another kind of file: the message names it ("a FLAC file, not MPEG audio"). */
  AULO_ERROR_FORMAT_RIFF_WAVE = 0x0060, /* RIFF/WAVE holding PCM or another codec */
  AULO_ERROR_FORMAT_RIFF_AVI = 0x0061,
  AULO_ERROR_FORMAT_RIFF = 0x0062,
  AULO_ERROR_FORMAT_RF64 = 0x0063,
  AULO_ERROR_FORMAT_AIFF = 0x0064,
  AULO_ERROR_FORMAT_OGG = 0x0065,
  AULO_ERROR_FORMAT_FLAC = 0x0066,
  AULO_ERROR_FORMAT_MP4 = 0x0067,
  AULO_ERROR_FORMAT_ASF = 0x0068,
  AULO_ERROR_FORMAT_MATROSKA = 0x0069,
  AULO_ERROR_FORMAT_AMR = 0x006a,
  AULO_ERROR_FORMAT_MIDI = 0x006b,
  AULO_ERROR_FORMAT_SUN_AU = 0x006c,
  AULO_ERROR_FORMAT_WAVPACK = 0x006d,
  AULO_ERROR_FORMAT_MONKEYS_AUDIO = 0x006e,
  AULO_ERROR_FORMAT_AAC_ADTS = 0x006f
};
#define AULO_ERROR_IS_FORMAT(code) (((code) & 0xfff0) == 0x0060)

/* Each returns a reader in sync at the first frame, or null with *error (which may be null)
 * set. open_memory reads data in place: it must stay unchanged until the reader is closed.
 * open_file takes a UTF-8 path. open_io copies *io and calls it with handle. */
AULO_API aulo_reader *aulo_reader_open_memory(const void *data, size_t size, int options,
                                              int *error);
AULO_API aulo_reader *aulo_reader_open_file(const char *path, int options, int *error);
AULO_API aulo_reader *aulo_reader_open_io(const aulo_io *io, void *handle, int options,
                                          int *error);
/* A reader that the host feeds, for hosts that are given bytes (an event loop, a socket, a
 * browser's fetch stream). It returns at once; aulo_reader_read then gives what the bytes fed so
 * far decide, and -1 with AULO_ERROR_NEED_INPUT once it needs more (feeding clears it; it is never
 * sticky), as does aulo_reader_info until the first frame is known. After aulo_reader_feed_end
 * it plays the rest and returns 0 at the end. Whatever the pieces, the samples and notices are
 * those of the same bytes in memory. Tags at the start are read as they come (an ID3v2 tag is
 * waited for whole, up to 16 MiB) and those that end the input once it ends; the length is -1
 * (info_frames holds the information frame's count); seeks go forward only, by decoding: tell()
 * gives the target at once, and the samples before it are dropped as their bytes come. Input
 * that is not MPEG audio fails the reads with the open functions' codes.
 *
 * Latency: a frame is played once the header after it and 160 bytes beyond that frame are in
 * hand (after junk, the next three frames): a 128 kbit/s stream gives its first samples after
 * its leading tags and about two frames (0.05 s), and each later frame about one frame after
 * its bytes come (after junk behind a Layer III frame, 4096 bytes after it: see above). Memory: the reader's own (above) and the bytes fed that it has not passed, each
 * copied once into a buffer of 64 KiB that doubles only when they outgrow it. A host that reads
 * until NEED_INPUT before it feeds again leaves at most 64 KiB in it (more only while an ID3v2
 * tag comes), so with pieces of at most P bytes the buffer stays under 2 x (64 KiB + P). */
AULO_API aulo_reader *aulo_reader_open_feed(int options, int *error);
/* Copies size bytes into the reader; 0, or -1 (AULO_ERROR_NO_MEMORY: none taken; after
 * aulo_reader_feed_end, or a reader not opened to be fed: AULO_ERROR_ARGUMENT). */
AULO_API int aulo_reader_feed(aulo_reader *reader, const void *data, size_t size);
/* No more input: the reader plays the rest, and reads return 0 at the end. 0, or -1. */
AULO_API int aulo_reader_feed_end(aulo_reader *reader);
/* Closes the file it opened (never a host's handle); null is allowed. */
AULO_API void aulo_reader_close(aulo_reader *reader);

enum {
  AULO_READER_VBR = 0x0001,          /* frames differ in bitrate, or a Xing tag says so */
  AULO_READER_VARIES_LAYER = 0x0002, /* scanned: the layer changes */
  AULO_READER_VARIES_MODE = 0x0004,  /* scanned: the mode changes */
  AULO_READER_VARIES_RATE = 0x0008,  /* scanned: the sample rate changes */
  AULO_READER_TRUNCATED = 0x0010     /* scanned: the last frame is cut short */
};

/* The stream as it is read now (a format change mid-stream changes the first six fields), and
 * what a scan of the whole input found once the length is known. Like `struct stat` and
 * stat(), the record and the function that fills it share a name: write `struct
 * aulo_reader_info` in C and C++. */
struct aulo_reader_info {
  int version;          /* 1 MPEG-1, 2 MPEG-2 LSF, 25 MPEG 2.5 */
  aulo_layer layer;
  aulo_mode mode;
  uint32_t samplerate;  /* Hz of the PCM read: halved at half rate (11025 Hz truly to 5512.5
                           Hz, given as 5512; every other rate halves exactly) */
  uint32_t channels;    /* 1 or 2, of the PCM read */
  uint32_t samples_per_frame; /* of the PCM read */
  uint32_t bitrate;     /* bit/s: the average of the audio frames once scanned, else this frame's */
  int flags;            /* AULO_READER_* */
  int header_flags;     /* the first frame's AULO_FLAG_* (AULO_FLAG_PROTECTION, _FREE_FORMAT) */
  char info_kind[5];    /* "Xing", "Info", "VBRI", or "" without an information frame */
  uint32_t info_frames; /* audio frames the information frame gives; 0 when it gives none */
  uint32_t info_bytes;  /* stream bytes it gives; 0 when none */
  char encoder[10];     /* the LAME tag's encoder ("LAME3.100"); "" without one */
  uint32_t delay;       /* encoder delay (samples at the stream's rate; 0 without a LAME tag) */
  uint32_t padding;     /* encoder padding, the same way */
  int64_t frames;       /* audio frames found by the scan; -1 before it */
  int64_t lost_sync;    /* scanned: runs of junk between frames; -1 before the scan */
};

/* 0, or -1 with a null argument, AULO_ERROR_IO when a failed host read keeps it from decoding the
 * frame whose format it tells, or (a fed reader) before the first frame. */
AULO_API int aulo_reader_info(aulo_reader *reader, struct aulo_reader_info *info);

/* Reads up to `samples` samples per channel, interleaved, in `format` (AULO_PCM_*). Returns the
 * samples per channel written, 0 at the end, -1 on a failure (aulo_reader_error tells which).
 * A call never mixes two formats: at a change of sample rate or channel count it returns short,
 * and aulo_reader_info then describes the new format. */
AULO_API long aulo_reader_read(aulo_reader *reader, void *pcm, unsigned long samples, int format);

/* Seeks so that the next read gives sample `sample` of what reading from the start gives: the
 * very same bits, wherever the frames before it are undamaged. A seekable input is scanned once
 * (aulo_reader_length); decoding restarts as many frames before the target as its samples
 * depend on: the frames whose main data the Layer III bit reservoir of the target (and of the
 * one or two frames before it whose overlap and filterbank history it takes) reaches, or one
 * frame for Layer II and two for Layer I, never before a change of format; those frames,
 * decoded for that state only, give no AULO_NOTICE_DAMAGE (the first of them cannot find their
 * main data); the index gives where to restart, so planning reads no byte. Without a seek
 * callback only forward seeks succeed (by decoding); a backward one fails with
 * AULO_ERROR_SEEK_BACKWARD. A seek at or past the end leaves the reader at the end. 0 or -1. */
AULO_API int aulo_reader_seek(aulo_reader *reader, int64_t sample);
/* The next sample to be read, counted from the start. */
AULO_API int64_t aulo_reader_tell(const aulo_reader *reader);
/* Exactly the samples per channel that reading from the start gives, with the reader's options,
 * from a header scan of the whole input made once (it follows the rules of decoding, so the
 * frames it counts are those played); -1 when the input cannot seek (or the scan failed). The
 * information frame's count (info_frames) claims the encoder's length; the two differ when
 * files are joined (frames beyond the count play whole) or the file is truncated (the length
 * is what is there). */
AULO_API int64_t aulo_reader_length(aulo_reader *reader);

/* The header of audio frame `index` (0 is the first played) from the scan, and its byte offset;
 * 0, or -1 when the index is out of range or there is no scan. */
AULO_API int aulo_reader_frame(aulo_reader *reader, int64_t index, aulo_header *header,
                               int64_t *offset);

/* A tag's UTF-8 value, or null. Keys: "title", "artist", "album", "year", "date", "track",
 * "genre", "comment"; any ID3v2 text frame by its id ("TPE2", "TXXX:description"; ID3v2.2's
 * three-letter ids are given their ID3v2.3 names); APEv2 text items by their key ("APE:Key").
 * "genre" gives ID3v1 numbers and "(13)" references as names, "(RX)" as "Remix" and "(CR)" as
 * "Cover"; "year" is the year of a time stamp (ID3v2.4's "2001-05-06T10:00" gives "2001"), and
 * "date" the whole stamp; "comment" is the ID3v2 comment without a description (the others are
 * "COMM:description", such as iTunes' "COMM:iTunNORM"). An ID3v2.4 frame's several values are
 * joined by "; " ("A; B"); a frame of no text gives "". ID3v2 (2.2 to 2.4), ID3v1/1.1 and
 * APEv2 are read; the first tag that gives a key wins, except that ID3v1, whose fields hold
 * copies cut to 30 bytes, only fills keys that no other tag gives, and that "" yields to a
 * value with text. The tags kept are those before the first frame and those that end the input
 * (APEv2, Lyrics3, ID3v1 and an ID3v2 tag with a footer, in any order), the same for every
 * kind of input and whatever was called first: both are read at open from an input whose size
 * is known; an input of unknown size gives its end tags once reading reaches its end. Tags
 * between frames (files joined) are told as AULO_NOTICE_TAG but give no keys, and neither the
 * length scan nor a seek reads a tag. The value lives until the reader is closed. */
AULO_API const char *aulo_reader_tag(aulo_reader *reader, const char *key);
/* The first attached picture (ID3v2 APIC/PIC): its picture type (3 is the front cover), MIME
 * type and bytes, valid until the reader is closed; 0, or -1 when there is none. */
AULO_API int aulo_reader_picture(aulo_reader *reader, int *type, const char **mime,
                                 const unsigned char **data, size_t *size);

/* What happened to the input on the way, for a host that reports it: each notice is kept until
 * taken (at most 64; more are counted in `dropped` of the next one taken). */
typedef enum aulo_notice_kind {
  AULO_NOTICE_JUNK = 1,      /* `length` bytes that are not MPEG audio skipped (`code`
                                AULO_ERROR_LOST_SYNC between frames, NONE before the first) */
  AULO_NOTICE_TAG = 2,       /* a tag (`name`: "ID3v2", "APEv2", ...) of `length` bytes skipped */
  AULO_NOTICE_DAMAGE = 3,    /* the frame at `offset` failed with `code`; `replayed`: the last
                                good frame was played in its place, else silence */
  AULO_NOTICE_TRUNCATED = 4, /* the last frame, `length` bytes, is cut short and not played */
  AULO_NOTICE_FORCE_INT32 = -0x7fffffff - 1
} aulo_notice_kind;

typedef struct aulo_reader_notice {
  aulo_notice_kind kind;
  int code;            /* an aulo_error */
  int64_t offset;      /* byte offset in the input */
  int64_t sample;      /* output position when it was met: the samples that reading from the
                          start plays before it (also for the frames a seek decodes again) */
  int64_t length;      /* bytes */
  const char *name;    /* of a tag; a static string */
  int replayed;
  uint32_t dropped;    /* notices lost before this one because none were taken */
} aulo_reader_notice;

/* Takes the oldest notice: 1 when one was there, 0 when none. */
AULO_API int aulo_reader_notice_get(aulo_reader *reader, aulo_reader_notice *notice);

/* What the last call on the reader met: every call that succeeds sets AULO_ERROR_NONE, one that
 * fails its code (an aulo_error or AULO_ERROR_*).
 *
 * Failing hosts. A host's read or seek that fails makes the call that met it return -1 with
 * AULO_ERROR_IO (never an end, a length or a seek done) and leaves the reader where it was: a
 * later call tries again, from the same place, so a host whose input recovers (a network that
 * comes back) reads on as if nothing had failed. A read that has samples to give returns them
 * first, and the next call meets the failure. A seek of an input that cannot seek back (a pipe,
 * a fed reader) goes forward by decoding; cut short by a failed read, it keeps its target, and
 * the next reads drop the rest. A failed open is retried by opening again. */
AULO_API int aulo_reader_error(const aulo_reader *reader);

#ifdef __cplusplus
}
#endif

#endif /* AULO_H */
