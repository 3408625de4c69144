"""The package gives the C library's bits: those of aulo-decode (the C reader) for each dtype
and option, on the bundled samples and on the conformance streams."""

import hashlib

import numpy as np
import pytest

import aulo
from conftest import CONFORMANCE, CONFORMANCE_STREAMS, SAMPLES, missing, tool_output

# dtype, aulo-decode's format, decode's options, aulo-decode's options
CASES = [
    ("int16", "s16", {}, []),
    ("int32", "s32", {}, []),
    ("float32", "f32", {}, []),
    ("int16", "s16", {"half_rate": True}, ["--half-rate"]),
    ("int16", "s16", {"gapless": False}, ["--no-gapless"]),
]
# Goes from one channel to two, which aulo-decode maps to one: test_channel_change below.
CHANGING = "l3-he_mode"
STREAMS = [path for path in SAMPLES + CONFORMANCE_STREAMS if path.stem != CHANGING]


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def little_endian(pcm: np.ndarray) -> bytes:
    return pcm.astype(pcm.dtype.newbyteorder("<")).tobytes()


def test_conformance_streams_are_there():
    if not CONFORMANCE_STREAMS:
        missing(f"no conformance streams in {CONFORMANCE}: only the bundled samples are compared")


@pytest.mark.parametrize("dtype,format,options,flags", CASES,
                         ids=[f"{c[0]}{''.join(c[3])}" for c in CASES])
@pytest.mark.parametrize("path", STREAMS, ids=lambda path: path.name)
def test_decode_gives_the_bits_of_the_c_reader(path, dtype, format, options, flags):
    pcm, _ = aulo.decode(path, dtype, **options)
    assert pcm.dtype == np.dtype(dtype) and pcm.ndim == 2 and pcm.flags.c_contiguous
    assert pcm.shape[1] == aulo.info(path).channels
    assert digest(little_endian(pcm)) == digest(tool_output(path, "-f", format, *flags))


def test_channel_change_gives_two_channels_with_mono_parts_on_both():
    path = CONFORMANCE / f"{CHANGING}.bit"
    if not path.is_file():
        missing(f"no {path}")
    with aulo.Reader(path, "int32", blocksize=1 << 20) as reader:
        assert [block.shape[1] for block in reader] == [1, 2, 1]
    pcm, _ = aulo.decode(path, "int32")
    # aulo-decode mixes the stereo part down to (left + right) >> 1 of the decoder's values,
    # which int32 holds << 3 when nothing clips; the mean of a spread mono sample is itself.
    assert np.abs(pcm).max() < 2**31 - 8
    fixed = pcm.astype(np.int64) >> 3
    mixed = (((fixed[:, 0] + fixed[:, 1]) >> 1) << 3).astype("<i4")
    assert digest(mixed.tobytes()) == digest(tool_output(path, "-f", "s32"))
