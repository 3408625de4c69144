"""aulo: MPEG audio (MPEG-1, MPEG-2 and 2.5; Layers I, II and III) decoded to NumPy arrays.

The decoder computes in 32-bit fixed point, so every build gives the same bits: these are the
bits of the C library's reader, which this package compiles in.

    import aulo
    pcm, rate = aulo.decode("song.mp3")          # int16, shape (samples, channels)
    with aulo.Reader("song.mp3", dtype="float32") as reader:
        reader.seek(60 * reader.samplerate)      # exact to the sample
        minute = reader.read(60 * reader.samplerate)
        rest = reader.read()                     # to the end
    decoder = aulo.Decoder()                     # bytes as they come, as zlib.decompressobj
    for chunk in chunks:
        play(decoder.decode(chunk))              # what the bytes so far decide
    play(decoder.flush())                        # the rest

A source is a path (str or os.PathLike), a bytes-like object (read in place, never copied) or
a binary file object (read through its read/readinto; seekable when the object says so).
Decoding runs without the GIL, so threads decode in parallel.
"""

from __future__ import annotations

import io
import operator
import os
from dataclasses import dataclass
from typing import BinaryIO, Iterator, Union

import numpy as np

from . import _native
from ._errors import Error

__all__ = ["decode", "info", "Info", "Reader", "Decoder", "Error", "ERROR_NOT_MPEG", "ERROR_IO",
           "ERROR_SEEK_BACKWARD", "TAG_KEYS", "library_version"]
__version__ = "0.1.0"

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

#: "no MPEG audio found"; other kinds of file have codes of their own, named in the message.
ERROR_NOT_MPEG: int = _native.ERROR_NOT_MPEG
#: a read or seek of the input failed
ERROR_IO: int = _native.ERROR_IO
#: a file object that cannot seek cannot go back
ERROR_SEEK_BACKWARD: int = _native.ERROR_SEEK_BACKWARD
#: the tags that Reader.tags and Info.tags hold when the file gives them
TAG_KEYS = ("title", "artist", "album", "year", "date", "track", "genre", "comment")
#: the C library's version string, "aulo MAJOR.MINOR.PATCH (STAGE)"
library_version: str = _native.version

# Each dtype by the reader's format and the dtype that format fills: float64 holds float32's
# values exactly.
_FORMATS = {"int16": (_native.PCM_S16, np.int16), "int32": (_native.PCM_S32, np.int32),
            "float32": (_native.PCM_F32, np.float32), "float64": (_native.PCM_F32, np.float32)}
_VERSIONS = {1: 1.0, 2: 2.0, 25: 2.5}
_MODES = {0: "single channel", 1: "dual channel", 2: "joint stereo", 3: "stereo"}
# Samples per channel a call decodes without the GIL: Ctrl-C is seen between two.
_CHUNK = 1 << 18
# Those a Decoder reads at a time: a piece of input gives a few frames.
_FED_BLOCK = 1 << 14


def _pcm_format(dtype: str | np.dtype) -> tuple[np.dtype, int, type]:
    """dtype, the reader's format for it and the dtype that format fills."""
    try:
        pcm_dtype = np.dtype(dtype)
    except TypeError:
        raise ValueError(f"dtype must be one of {', '.join(_FORMATS)}, not {dtype!r}") from None
    if pcm_dtype.name not in _FORMATS:
        raise ValueError(f"dtype must be one of {', '.join(_FORMATS)}, not {dtype!r}")
    return (pcm_dtype, *_FORMATS[pcm_dtype.name])


def _options(gapless: bool, half_rate: bool, ignore_crc: bool) -> int:
    return ((0 if gapless else _native.OPTION_NO_GAPLESS)
            | (_native.OPTION_HALFSAMPLERATE if half_rate else 0)
            | (_native.OPTION_IGNORECRC if ignore_crc else 0))


def _count(value: object, name: str) -> int:
    """value as an int (numpy's too), or a TypeError that names it."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None


def _true_rate(samplerate: int, half_rate: bool) -> float:
    """The rate of the samples: at half rate 11025 Hz gives 5512.5 Hz, told as 5512."""
    return 5512.5 if half_rate and samplerate == 5512 else float(samplerate)


def _open(source: Source, options: int) -> _native.Reader:
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        return _native.open_path(os.fsencode(path), path, options)
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file object is in text mode: open it with 'rb'")
    if hasattr(source, "read"):
        seekable = getattr(source, "seekable", None)
        return _native.open_file_object(source, bool(seekable and seekable()), options)
    try:
        memoryview(source)
    except TypeError:
        raise TypeError("source must be a path, a bytes-like object or a binary file object, "
                        f"not {type(source).__name__}") from None
    return _native.open_memory(source, options)


class Reader:
    """A decoder over one source, read block by block, with exact seeks.

    dtype is "int16" (rounded to nearest and clipped), "int32" (the sample << 3, clipped),
    "float32" (the decoder's value / 2^28, 1.0 full scale, not clipped) or "float64" (the same
    values as float32, exactly). gapless=False keeps the encoder delay and padding a LAME tag
    marks; half_rate decodes at half the sample rate; ignore_crc plays frames that fail their
    CRC as decoded (else the last good frame is repeated in their place). Arrays have the shape
    (samples, channels); with always_2d=False mono is 1-D, (samples,), as soundfile gives it.

    A reader is also a context manager, an iterable of blocks of `blocksize` samples, and
    len(reader) is its length. Its samplerate and channels are those of the samples read next;
    they change only where the stream does (files joined), and a read never spans such a change.
    """

    def __init__(self, source: Source, dtype: str | np.dtype = "int16", gapless: bool = True,
                 half_rate: bool = False, ignore_crc: bool = False,
                 blocksize: int = 4096, always_2d: bool = True) -> None:
        self.dtype, self._format, self._fills = _pcm_format(dtype)
        self.blocksize = _count(blocksize, "blocksize")
        if self.blocksize <= 0:
            raise ValueError(f"blocksize must be positive, not {self.blocksize}")
        self.always_2d = always_2d
        self._native = _open(source, _options(gapless, half_rate, ignore_crc))

    def __enter__(self) -> Reader:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends decoding and lets go of the source (a file object is not closed)."""
        self._native.close()

    @property
    def samplerate(self) -> int:
        """Hz of the samples read next (halved at half rate, in whole hertz: the half rate of
        11025 Hz is truly 5512.5 Hz and given as 5512)."""
        return self._native.info()["samplerate"]

    @property
    def channels(self) -> int:
        """1 or 2: the channels of the samples read next."""
        return self._native.info()["channels"]

    @property
    def length(self) -> int | None:
        """Exactly the samples per channel that reading from the start gives, or None when the
        source cannot seek. The first call scans the headers of the whole input."""
        length = self._native.length()
        return None if length < 0 else length

    def __len__(self) -> int:
        length = self.length
        if length is None:
            raise TypeError("the length of a source that cannot seek is unknown")
        return length

    @property
    def tags(self) -> dict[str, str]:
        """The tags of TAG_KEYS that the file gives (ID3v2, ID3v1, APEv2; the first wins, but
        ID3v1's cut copies only fill what the others lack)."""
        return {key: value for key in TAG_KEYS if (value := self._native.tag(key)) is not None}

    def tag(self, key: str) -> str | None:
        """Any tag by the library's key: those of TAG_KEYS, an ID3v2 frame id ("TPE2",
        "TXXX:description", "COMM:description") or an APEv2 item ("APE:Key")."""
        return self._native.tag(key)

    @property
    def picture(self) -> tuple[int, str, bytes] | None:
        """The first attached picture: (picture type, 3 the front cover; MIME type; bytes)."""
        return self._native.picture()

    def read(self, samples: int = -1) -> np.ndarray:
        """Up to `samples` samples per channel, shape (n, channels); n is 0 at the end. Without
        a count (or -1) the rest, as aulo.decode gives it (a channel count that changes gives
        two channels)."""
        samples = _count(samples, "samples")
        if samples == -1:
            return self._shaped(self._read_rest())
        if samples < 0:
            raise ValueError(f"samples must not be negative (or -1 for the rest), not {samples}")
        return self._shaped(self._read_block(samples))

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        """Goes to sample `offset` (per channel) from the start (whence 0, os.SEEK_SET), from
        where the reader is (1) or from the end (2; a source that can seek); returns the new
        position. The next read gives exactly what reading from the start gives there. At or
        past the end the reader is at the end, and the position returned says so. A file object
        that cannot seek goes forward only (aulo.Error, ERROR_SEEK_BACKWARD)."""
        offset, whence = _count(offset, "offset"), _count(whence, "whence")
        if whence == os.SEEK_CUR:
            offset += self.tell()
        elif whence == os.SEEK_END:
            if self.length is None:
                raise ValueError("a source that cannot seek has no known end to seek from")
            offset += self.length
        elif whence != os.SEEK_SET:
            raise ValueError(f"whence must be 0, 1 or 2, not {whence}")
        if offset < 0:
            raise ValueError(f"the position must not be negative, not {offset}")
        self._native.seek(offset)
        return self.tell()

    def tell(self) -> int:
        """The next sample to be read, counted per channel from the start."""
        return self._native.tell()

    def __iter__(self) -> Iterator[np.ndarray]:
        while len(block := self._read_block(self.blocksize)):
            yield self._shaped(block)

    def _shaped(self, pcm: np.ndarray) -> np.ndarray:
        """The samples read as the reader gives them: in its dtype, mono 1-D unless always_2d."""
        pcm = pcm.astype(self.dtype, copy=False)
        return pcm if self.always_2d or pcm.shape[1] != 1 else pcm[:, 0]

    def _read_block(self, samples: int) -> np.ndarray:
        """Up to `samples` samples per channel in the format's dtype, shape (n, channels)."""
        pcm = np.empty(samples * self.channels, self._fills)
        got, channels = self._native.read_into(pcm, samples, self._format)
        if got * channels < pcm.size:
            pcm.resize(got * channels, refcheck=False)
        return pcm.reshape(got, channels)

    def _fill(self, pcm: np.ndarray) -> int:
        """Reads into pcm's rows, all of the reader's channel count; returns the rows filled."""
        filled = 0
        while filled < len(pcm):
            got, _ = self._native.read_into(pcm[filled:], min(len(pcm) - filled, _CHUNK),
                                            self._format)
            if got == 0:
                break
            filled += got
        return filled

    def _read_rest(self, samples: int | None = None) -> np.ndarray:
        """The rest (at most `samples` per channel) in one array: mono parts of a stream that
        changes its channel count are spread to both channels. A change of the sample rate is
        an Error."""
        rate, blocks, left = self.samplerate, [], samples
        while (now := self.samplerate) == rate:
            block = self._read_block(_CHUNK if left is None else min(_CHUNK, left))
            if not len(block):
                break
            blocks.append(block)
            if left is not None:
                left -= len(block)
        else:
            raise Error(None, f"the sample rate changes from {rate} Hz to {now} Hz at sample "
                        f"{self.tell()}: aulo.Reader reads each part")
        width = max((block.shape[1] for block in blocks), default=self.channels)
        return np.concatenate([np.repeat(block, width // block.shape[1], axis=1)
                               for block in blocks] or [np.empty((0, width), self._fills)])


class Decoder:
    """Decodes MPEG audio given piece by piece as it comes (a socket, an HTTP stream), as
    zlib.decompressobj decompresses: decode(data) gives the samples that the bytes so far
    decide, shape (n, channels), and flush() the rest once the input has ended. Whatever the
    pieces, those that hold samples joined are aulo.decode's samples of the whole input. n may
    be 0: before the first frame is known, whose channels no bytes have told yet, the shape is
    (0, 0), so join the pieces that hold samples (np.concatenate([p for p in pieces if p.size])).

    dtype, gapless and half_rate are as for Reader. samplerate and channels are those of the
    samples given next (None before the first frame is known), tags those met so far. A
    channel count that changes within one call's samples gives two channels, its mono parts on
    both; a sample rate that changes raises Error, as aulo.decode does. Input that is not MPEG
    audio raises Error once the bytes tell (at the latest from flush()).
    """

    def __init__(self, dtype: str | np.dtype = "int16", gapless: bool = True,
                 half_rate: bool = False) -> None:
        self.dtype, self._format, self._fills = _pcm_format(dtype)
        self._native = _native.open_feed(_options(gapless, half_rate, False))
        self._rate: int | None = None  # of the samples given
        self._ended = False

    def decode(self, data: bytes | bytearray | memoryview) -> np.ndarray:
        """Takes the bytes (copied) and gives the samples they decide."""
        if self._ended:
            raise ValueError("decode() after flush(): the input has ended")
        self._native.feed(data)
        return self._take()

    def flush(self) -> np.ndarray:
        """Ends the input and gives the samples left."""
        if not self._ended:
            self._native.feed_end()
            self._ended = True
        return self._take()

    @property
    def samplerate(self) -> int | None:
        """Hz of the samples given next (halved at half rate), None before the first frame."""
        info = self._native.info()
        return None if info is None else info["samplerate"]

    @property
    def channels(self) -> int | None:
        """1 or 2: the channels of the samples given next, None before the first frame."""
        info = self._native.info()
        return None if info is None else info["channels"]

    @property
    def tags(self) -> dict[str, str]:
        """The tags of TAG_KEYS met so far (those at the start, and at the end after flush())."""
        return {key: value for key in TAG_KEYS if (value := self._native.tag(key)) is not None}

    def _take(self) -> np.ndarray:
        """The samples the reader gives until it needs more input or ends."""
        blocks = []
        while (info := self._native.info()) is not None:
            if self._rate is None:
                self._rate = info["samplerate"]
            elif info["samplerate"] != self._rate:
                raise Error(None, f"the sample rate changes from {self._rate} Hz to "
                            f"{info['samplerate']} Hz: aulo.Reader reads each part")
            pcm = np.empty(_FED_BLOCK * info["channels"], self._fills)
            got, channels = self._native.read_into(pcm, _FED_BLOCK, self._format)
            if got <= 0:  # -1: more input is needed; 0: the end
                break
            blocks.append(pcm[:got * channels].reshape(got, channels))
        width = max((block.shape[1] for block in blocks), default=self.channels or 0)
        return np.concatenate([np.repeat(block, width // block.shape[1], axis=1)
                               for block in blocks] or [np.empty((0, width), self._fills)]
                              ).astype(self.dtype, copy=False)


def _span(start: int, stop: int | None, length: int | None) -> tuple[int, int | None]:
    """start and stop as samples from the start; negative ones count from the end, as in
    soundfile.read, which needs a source that can seek."""
    start = _count(start, "start")
    stop = None if stop is None else _count(stop, "stop")
    if (start < 0 or (stop is not None and stop < 0)) and length is None:
        raise ValueError("start and stop count from the end only in a source that can seek")
    if start < 0:
        start = max(0, length + start)
    if stop is not None and stop < 0:
        stop = max(0, length + stop)
    return start, stop


def decode(source: Source, dtype: str | np.dtype = "int16", gapless: bool = True,
           half_rate: bool = False, start: int = 0, stop: int | None = None,
           always_2d: bool = True) -> tuple[np.ndarray, int]:
    """Decodes the source from sample `start` up to `stop` (per channel, exact: the samples of
    the whole decode there; None is the end; negative ones count from the end, as soundfile's
    do): (samples, sample rate), samples of shape (n, channels), or (n,) for mono with
    always_2d=False.

    dtype, gapless and half_rate are as for Reader. A stream whose channel count changes
    (files joined) gives two channels, its mono parts on both; one whose sample rate changes
    raises Error: read its parts with a Reader.
    """
    with Reader(source, dtype, gapless, half_rate, always_2d=always_2d) as reader:
        rate, length = reader.samplerate, reader.length
        begin, end = _span(start, stop, length)
        if begin:
            reader.seek(begin)
        count = None if end is None else max(0, end - begin)
        varies = reader._native.info()["flags"] & (_native.READER_VARIES_MODE
                                                    | _native.READER_VARIES_RATE)
        if length is None or varies:
            return reader._shaped(reader._read_rest(count)), rate
        left = max(0, length - begin)
        pcm = np.empty((left if count is None else min(count, left), reader.channels),
                       reader._fills)
        return reader._shaped(pcm[:reader._fill(pcm)]), rate


@dataclass(frozen=True)
class Info:
    """What aulo.info tells of a source. It pickles, so a cluster's workers can return it."""

    samplerate: int   # Hz (halved at half rate; in whole hertz, 5512 for the 5512.5 of 11025)
    channels: int     # 1 or 2, of the first frame
    length: int | None  # exact samples per channel decoded; None for a file object that cannot seek
    duration: float | None  # length in seconds, at the true rate; None without the length
    frames: int | None  # audio frames (the information frame not counted); None without the length
    version: float    # MPEG version: 1.0, 2.0 or 2.5
    layer: int        # 1, 2 or 3
    mode: str         # "stereo", "joint stereo", "dual channel" or "single channel"
    bitrate: int      # bit/s: the first frame's, or the mean of the audio frames when vbr
    vbr: bool         # frames differ in bitrate, or an information frame says so
    encoder: str      # the LAME tag's encoder ("LAME3.100"), "" without one
    delay: int        # encoder delay in samples (0 without a LAME tag)
    padding: int      # encoder padding in samples (0 without a LAME tag)
    tags: dict[str, str]  # the tags of TAG_KEYS that the file gives


def info(source: Source, gapless: bool = True, half_rate: bool = False) -> Info:
    """The stream's format, exact length, encoder and tags, from its headers (it decodes one frame)."""
    with Reader(source, gapless=gapless, half_rate=half_rate) as reader:
        first = reader._native.info()
        length = reader.length  # the scan finds out whether the bitrate varies, and its mean
        i = reader._native.info()
        vbr = bool(i["flags"] & _native.READER_VBR)
        rate = _true_rate(i["samplerate"], half_rate)
        return Info(samplerate=i["samplerate"], channels=i["channels"], length=length,
                    duration=None if length is None else length / rate,
                    frames=None if i["frames"] < 0 else i["frames"],
                    version=_VERSIONS.get(i["version"], float(i["version"])), layer=i["layer"],
                    mode=_MODES[i["mode"]], bitrate=(i if vbr else first)["bitrate"],
                    vbr=vbr, encoder=i["encoder"],
                    delay=i["delay"], padding=i["padding"], tags=reader.tags)
