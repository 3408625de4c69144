"""aulo: MPEG audio (MPEG-1, MPEG-2 and 2.5; Layers I, II and III) decoded to NumPy arrays.

The decoder computes in 32-bit fixed point, so every build gives the same bits: these are the
bits of the C library's reader, which this package compiles in.

    import aulo
    pcm, rate = aulo.decode("song.mp3")          # int16, shape (samples, channels)
    with aulo.Reader("song.mp3", dtype="float32") as reader:
        reader.seek(60 * reader.samplerate)      # exact to the sample
        minute = reader.read(60 * reader.samplerate)

A source is a path (str or os.PathLike), a bytes-like object (read in place, never copied) or
a binary file object (read through its read/readinto; seekable when the object says so).
Decoding runs without the GIL, so threads decode in parallel.
"""

from __future__ import annotations

import io
import os
from dataclasses import dataclass
from typing import BinaryIO, Iterator, Union

import numpy as np

from . import _native
from ._errors import Error

__all__ = ["decode", "info", "Info", "Reader", "Error", "ERROR_NOT_MPEG", "ERROR_IO",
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
TAG_KEYS = ("title", "artist", "album", "year", "track", "genre", "comment")
#: the C library's version string, "aulo MAJOR.MINOR.PATCH (STAGE)"
library_version: str = _native.version

_FORMATS = {"int16": _native.PCM_S16, "int32": _native.PCM_S32, "float32": _native.PCM_F32}
_VERSIONS = {1: "1", 2: "2", 25: "2.5"}
_MODES = {0: "single channel", 1: "dual channel", 2: "joint stereo", 3: "stereo"}
# Samples per channel a call decodes without the GIL: Ctrl-C is seen between two.
_CHUNK = 1 << 18


def _options(gapless: bool, half_rate: bool, ignore_crc: bool) -> int:
    return ((0 if gapless else _native.OPTION_NO_GAPLESS)
            | (_native.OPTION_HALFSAMPLERATE if half_rate else 0)
            | (_native.OPTION_IGNORECRC if ignore_crc else 0))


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

    dtype is "int16" (rounded to nearest and clipped), "int32" (the sample << 3, clipped) or
    "float32" (the decoder's value / 2^28, 1.0 full scale, not clipped). gapless=False keeps
    the encoder delay and padding a LAME tag marks; half_rate decodes at half the sample rate;
    ignore_crc plays frames that fail their CRC as decoded (else the last good frame is
    repeated in their place). Arrays have the shape (samples, channels).

    A reader is also a context manager and an iterable of blocks of `blocksize` samples. Its
    samplerate and channels are those of the samples read next; they change only where the
    stream does (files joined), and a read never spans such a change.
    """

    def __init__(self, source: Source, dtype: str | np.dtype = "int16", gapless: bool = True,
                 half_rate: bool = False, ignore_crc: bool = False,
                 blocksize: int = 4096) -> None:
        self.dtype = np.dtype(dtype)
        if self.dtype.name not in _FORMATS:
            raise ValueError(f"dtype must be one of {', '.join(_FORMATS)}, not {dtype!r}")
        self._format = _FORMATS[self.dtype.name]
        self.blocksize = blocksize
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
        """Hz of the samples read next (halved at half rate)."""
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

    @property
    def tags(self) -> dict[str, str]:
        """The tags of TAG_KEYS that the file gives (ID3v2, ID3v1, APEv2; the first wins)."""
        return {key: value for key in TAG_KEYS if (value := self._native.tag(key)) is not None}

    def tag(self, key: str) -> str | None:
        """Any tag by the library's key: those of TAG_KEYS, an ID3v2 frame id ("TPE2",
        "TXXX:description") or an APEv2 item ("APE:Key")."""
        return self._native.tag(key)

    @property
    def picture(self) -> tuple[int, str, bytes] | None:
        """The first attached picture: (picture type, 3 the front cover; MIME type; bytes)."""
        return self._native.picture()

    def read(self, samples: int) -> np.ndarray:
        """Up to `samples` samples per channel, shape (n, channels); n is 0 at the end."""
        if samples < 0:
            raise ValueError("samples must not be negative")
        pcm = np.empty(samples * self.channels, self.dtype)
        got, channels = self._native.read_into(pcm, samples, self._format)
        if got * channels < pcm.size:
            pcm.resize(got * channels, refcheck=False)
        return pcm.reshape(got, channels)

    def seek(self, sample: int) -> None:
        """Goes to sample `sample` (per channel, from the start): the next read gives exactly
        what reading from the start gives there. At or past the end, the reader is at the end.
        A file object that cannot seek goes forward only (aulo.Error, ERROR_SEEK_BACKWARD)."""
        if sample < 0:
            raise ValueError("sample must not be negative")
        self._native.seek(sample)

    def tell(self) -> int:
        """The next sample to be read, counted per channel from the start."""
        return self._native.tell()

    def __iter__(self) -> Iterator[np.ndarray]:
        while len(block := self.read(self.blocksize)):
            yield block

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

    def _read_rest(self) -> np.ndarray:
        """The rest in one array: mono parts of a stream that changes its channel count are
        spread to both channels. A change of the sample rate is an Error."""
        rate, blocks = self.samplerate, []
        while (now := self.samplerate) == rate:
            block = self.read(_CHUNK)
            if not len(block):
                break
            blocks.append(block)
        else:
            raise Error(None, f"the sample rate changes from {rate} Hz to {now} Hz at sample "
                        f"{self.tell()}: aulo.Reader reads each part")
        width = max((block.shape[1] for block in blocks), default=self.channels)
        return np.concatenate([np.repeat(block, width // block.shape[1], axis=1)
                               for block in blocks] or [np.empty((0, width), self.dtype)])


def decode(source: Source, dtype: str | np.dtype = "int16", gapless: bool = True,
           half_rate: bool = False) -> tuple[np.ndarray, int]:
    """Decodes the whole source: (samples, sample rate), samples of shape (n, channels).

    dtype, gapless and half_rate are as for Reader. A stream whose channel count changes
    (files joined) gives two channels, its mono parts on both; one whose sample rate changes
    raises Error: read its parts with a Reader.
    """
    with Reader(source, dtype, gapless, half_rate) as reader:
        rate, length = reader.samplerate, reader.length
        varies = reader._native.info()["flags"] & (_native.READER_VARIES_MODE
                                                    | _native.READER_VARIES_RATE)
        if length is None or varies:
            return reader._read_rest(), rate
        pcm = np.empty((length, reader.channels), reader.dtype)
        return pcm[:reader._fill(pcm)], rate


@dataclass(frozen=True)
class Info:
    """What aulo.info tells of a source."""

    samplerate: int   # Hz (halved at half rate)
    channels: int     # 1 or 2, of the first frame
    length: int | None  # exact samples per channel decoded; None for a file object that cannot seek
    version: str      # MPEG version: "1", "2" or "2.5"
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
        return Info(samplerate=i["samplerate"], channels=i["channels"], length=length,
                    version=_VERSIONS.get(i["version"], str(i["version"])), layer=i["layer"],
                    mode=_MODES[i["mode"]], bitrate=(i if vbr else first)["bitrate"],
                    vbr=vbr, encoder=i["encoder"],
                    delay=i["delay"], padding=i["padding"], tags=reader.tags)
