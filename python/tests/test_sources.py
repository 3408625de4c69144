"""Paths, bytes-like objects and file objects give the same samples and the same info."""

import io
from pathlib import Path

import numpy as np
import pytest

import aulo
from conftest import SAMPLES


class Pipe(io.RawIOBase):
    """A file object that cannot seek, read with readinto."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        return self._data.readinto(buffer)


class ReadOnly:
    """The least a file object can be: read() and nothing else."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def read(self, size: int) -> bytes:
        return self._data.read(size)


# name, source made from the path, whether the source can seek
KINDS = [
    ("str", lambda path: str(path), True),
    ("PathLike", lambda path: path, True),
    ("bytes", lambda path: path.read_bytes(), True),
    ("bytearray", lambda path: bytearray(path.read_bytes()), True),
    ("memoryview", lambda path: memoryview(b"--" + path.read_bytes())[2:], True),
    ("numpy", lambda path: np.fromfile(path, np.uint8), True),
    ("open file", lambda path: open(path, "rb"), True),
    ("unbuffered file", lambda path: open(path, "rb", buffering=0), True),
    ("BytesIO", lambda path: io.BytesIO(path.read_bytes()), True),
    ("pipe", lambda path: Pipe(path.read_bytes()), False),
    ("read() only", lambda path: ReadOnly(path.read_bytes()), False),
]


@pytest.mark.parametrize("name,make,seekable", KINDS, ids=[kind[0] for kind in KINDS])
@pytest.mark.parametrize("path", SAMPLES, ids=lambda path: path.name)
def test_every_kind_of_source_gives_the_same(path: Path, name, make, seekable):
    expected, rate = aulo.decode(path, "float32")
    whole = aulo.info(path)
    source = make(path)
    pcm, got_rate = aulo.decode(source, "float32")
    assert got_rate == rate and pcm.shape == expected.shape
    assert np.array_equal(pcm, expected)
    described = aulo.info(make(path))
    assert described == (whole if seekable else
                         aulo.Info(**{**whole.__dict__, "length": None, "duration": None,
                                      "frames": None, "bitrate": described.bitrate}))


def test_bytes_are_read_in_place_and_held_until_closed(sample_mp3):
    data = bytearray(sample_mp3)
    reader = aulo.Reader(data)
    with pytest.raises(BufferError):
        data.extend(b"more")  # the reader holds a view of it
    reader.read(1000)
    reader.close()
    data.extend(b"more")


def test_a_file_object_is_read_from_where_it_stands(sample_mp3):
    expected, _ = aulo.decode(sample_mp3)
    source = io.BytesIO(Path(SAMPLES[1]).read_bytes() + sample_mp3)  # another stream before it
    source.seek(len(SAMPLES[1].read_bytes()))
    with aulo.Reader(source) as reader:
        assert reader.length == len(expected)
        reader.seek(100000)
        assert np.array_equal(reader.read(1000), expected[100000:101000])
