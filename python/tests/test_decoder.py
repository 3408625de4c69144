"""aulo.Decoder: bytes given piece by piece decode, joined, to aulo.decode's samples of the
whole input, whatever the cuts; it tells what it knows as it comes, and what stops it."""

import random

import numpy as np
import pytest

import aulo
from conftest import CONFORMANCE_STREAMS, SAMPLES


def pieces(data: bytes, how: str) -> list[bytes]:
    if how == "one byte at a time":
        return [data[i:i + 1] for i in range(len(data))]
    if how == "random 1..5000":
        rng, out, at = random.Random(len(data)), [], 0
        while at < len(data):
            n = rng.randint(1, 5000)
            out.append(data[at:at + n])
            at += n
        return out
    return [data]


def fed(data: bytes, how: str, **options) -> np.ndarray:
    decoder = aulo.Decoder(**options)
    given = [decoder.decode(piece) for piece in pieces(data, how)] + [decoder.flush()]
    for piece in given:
        assert piece.ndim == 2 and piece.dtype == decoder.dtype
    return np.concatenate([piece for piece in given if piece.size])


# (options, cuts): every option with random cuts, the cuts with the default options.
CASES = [({}, "one byte at a time"), ({}, "random 1..5000"), ({}, "whole"),
         ({"dtype": "float32"}, "random 1..5000"), ({"dtype": "int32"}, "random 1..5000"),
         ({"gapless": False}, "random 1..5000"), ({"half_rate": True}, "random 1..5000")]


@pytest.mark.parametrize("options,how", CASES)
@pytest.mark.parametrize("path", SAMPLES + CONFORMANCE_STREAMS[:4], ids=lambda p: p.name)
def test_pieces_joined_are_the_whole_decode(path, options, how):
    data = path.read_bytes()
    want, _ = aulo.decode(data, **options)
    got = fed(data, how, **options)
    assert got.dtype == want.dtype and got.shape == want.shape
    assert np.array_equal(got, want), f"{path.name}, {how}: not aulo.decode's samples"


def id3v2(title: str) -> bytes:
    text = b"\x00" + title.encode("latin-1")
    frame = b"TIT2" + len(text).to_bytes(4, "big") + b"\x00\x00" + text
    size = len(frame)
    return b"ID3\x03\x00\x00" + bytes((size >> 21 & 127, size >> 14 & 127, size >> 7 & 127,
                                       size & 127)) + frame


def test_it_tells_the_format_and_tags_once_the_first_frame_is_known():
    data = id3v2("Live") + SAMPLES[0].read_bytes()
    decoder = aulo.Decoder()
    assert decoder.samplerate is None and decoder.channels is None
    assert decoder.decode(data[:20]).shape == (0, 0)
    assert decoder.samplerate is None, "no frame is known from a tag's first bytes"
    first = decoder.decode(data[20:4000])
    assert decoder.samplerate == 44100 and decoder.channels == 2
    assert decoder.tags["title"] == "Live"
    rest = np.concatenate([first, decoder.decode(data[4000:]), decoder.flush()])
    assert np.array_equal(rest, aulo.decode(data)[0])
    with pytest.raises(ValueError):
        decoder.decode(b"\xff")
    assert decoder.flush().shape[0] == 0, "a second flush gives nothing more"


@pytest.mark.parametrize("data,code", [(bytes(range(256)) * 20, aulo.ERROR_NOT_MPEG),
                                       (b"", aulo.ERROR_NOT_MPEG)])
def test_input_that_is_not_mpeg_audio_raises_by_the_end(data, code):
    decoder = aulo.Decoder()
    assert decoder.decode(data).shape[0] == 0
    with pytest.raises(aulo.Error) as raised:
        decoder.flush()
    assert raised.value.code == code
