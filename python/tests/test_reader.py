"""Reader: exact seeks, blocks, what it tells of a stream (info, tags, picture), closing."""

import os
import pickle

import numpy as np
import pytest

import aulo
from conftest import ROOT, SAMPLES
from test_sources import Pipe

MONO = ROOT / "tests" / "data" / "tone-22050-mono.mp3"
MPEG25 = ROOT / "tests" / "data" / "tone-11025-mono.mp3"  # 11025 Hz: its half rate is 5512.5

OPTIONS = [{}, {"half_rate": True}, {"gapless": False}]


def targets(length: int) -> list[int]:
    """Frame edges and their neighbours, the middle, the last sample, the end and beyond."""
    return [0, 1, 383, 384, 575, 576, 1151, 1152, 4625, length // 2, length - 1, length,
            length + 1000]


@pytest.mark.parametrize("options", OPTIONS, ids=["full", "half rate", "no gapless"])
@pytest.mark.parametrize("path", SAMPLES, ids=lambda path: path.name)
def test_a_seek_reads_what_reading_from_the_start_gives(path, options):
    whole, _ = aulo.decode(path, **options)
    length = len(whole)
    with aulo.Reader(path, **options) as reader:
        assert reader.length == length
        for target in sorted(targets(length), key=lambda t: (t * 7919) % 101):  # back and forth
            reader.seek(target)
            assert reader.tell() == min(target, length)
            assert np.array_equal(reader.read(3000), whole[target:target + 3000]), target
            assert reader.tell() == min(target + 3000, length)


@pytest.mark.parametrize("path", SAMPLES, ids=lambda path: path.name)
def test_an_input_that_cannot_seek_seeks_forward_only(path):
    whole, _ = aulo.decode(path)
    with aulo.Reader(Pipe(path.read_bytes())) as reader:
        assert reader.length is None
        ahead = targets(len(whole))[1:-1]
        for target, following in zip(ahead, ahead[1:]):
            reader.seek(target)
            n = following - target
            assert np.array_equal(reader.read(n), whole[target:target + n]), target
        with pytest.raises(aulo.Error) as error:
            reader.seek(0)
        assert error.value.code == aulo.ERROR_SEEK_BACKWARD


def test_blocks_add_up_to_the_whole(sample_mp3):
    whole, _ = aulo.decode(sample_mp3, "int32")
    with aulo.Reader(sample_mp3, "int32", blocksize=1000) as reader:
        assert reader.read(0).shape == (0, 2)
        blocks = list(reader)
        assert all(0 < len(block) <= 1000 for block in blocks)
        assert np.array_equal(np.concatenate(blocks), whole)
        end = reader.read(1000)
        assert end.shape == (0, 2) and end.dtype == np.int32


# The bundled samples: 4.5 s at 44100 Hz, stereo (tests/make_sample.cpp), lame -V 2 and the
# project's Layer I writer at 192 kbit/s.
INFO = [
    (SAMPLES[0], {}, dict(samplerate=44100, channels=2, length=198450, duration=4.5, frames=174,
                          version=1.0, layer=3, mode="joint stereo", vbr=True,
                          encoder="LAME3.100", delay=576, padding=1422)),
    (SAMPLES[0], {"half_rate": True}, dict(samplerate=22050, length=99225, duration=4.5)),
    (SAMPLES[0], {"gapless": False}, dict(length=174 * 1152, frames=174)),
    (SAMPLES[1], {}, dict(samplerate=44100, channels=2, version=1.0, layer=1, bitrate=192000,
                          vbr=False, encoder="", delay=0, padding=0)),
    (MONO, {}, dict(samplerate=22050, channels=1, version=2.0, layer=3, frames=22)),
    (MPEG25, {}, dict(samplerate=11025, version=2.5, length=23616, duration=23616 / 11025)),
    (MPEG25, {"half_rate": True}, dict(samplerate=5512, length=11808, duration=11808 / 5512.5)),
]


@pytest.mark.parametrize("path,options,expected", INFO, ids=["mp3", "half rate", "no gapless",
                                                              "mp1", "lsf", "mpeg 2.5",
                                                              "5512.5 Hz"])
def test_info_tells_the_stream(path, options, expected):
    described = aulo.info(path, **options)
    assert {key: getattr(described, key) for key in expected} == expected
    assert type(described.version) is float
    assert pickle.loads(pickle.dumps(described)) == described
    with aulo.Reader(path, **options) as reader:
        assert (reader.samplerate, reader.channels, reader.length) == (
            described.samplerate, described.channels, described.length)


def id3v2(frames: list[tuple[str, bytes]]) -> bytes:
    body = b"".join(name.encode() + len(data).to_bytes(4, "big") + b"\0\0" + data
                    for name, data in frames)
    size = bytes((len(body) >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return b"ID3\x03\x00\x00" + size + body


def id3v1(title: str, artist: str, album: str, year: str, genre: int) -> bytes:
    def field(text: str, size: int) -> bytes:
        return text.encode("latin-1").ljust(size, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
            + field("", 30) + bytes([genre]))


def utf16(text: str) -> bytes:
    return b"\x01" + text.encode("utf-16")


def test_tags_and_picture_come_from_the_first_tag_that_gives_them(sample_mp3):
    cover = b"\x89PNG not really"
    front = id3v2([("TIT2", utf16("Tïtle")), ("TPE1", utf16("Ärtist")),
                   ("TXXX", utf16("mood") + b"\0\0" + "calm".encode("utf-16")[2:]),
                   ("APIC", b"\0image/png\0\x03cover\0" + cover)])
    back = id3v1("Other title", "", "Album", "2024", 13)
    with aulo.Reader(front + sample_mp3 + back) as reader:
        assert reader.tags == {"title": "Tïtle", "artist": "Ärtist", "album": "Album",
                               "year": "2024", "genre": "Pop"}
        assert reader.tag("TXXX:mood") == "calm" and reader.tag("TPE2") is None
        assert reader.picture == (3, "image/png", cover)
    assert aulo.info(front + sample_mp3 + back).tags["title"] == "Tïtle"
    with aulo.Reader(sample_mp3) as reader:
        assert reader.tags == {} and reader.picture is None


def test_a_closed_reader_raises(sample_mp3):
    with aulo.Reader(sample_mp3) as reader:
        reader.read(10)
    for use in (lambda: reader.read(10), lambda: reader.seek(0), reader.tell,
                lambda: reader.samplerate, lambda: reader.tags):
        with pytest.raises(ValueError, match="closed"):
            use()
    reader.close()


@pytest.mark.parametrize("path", [SAMPLES[0], MONO], ids=["stereo", "mono"])
def test_float64_holds_the_values_of_float32_exactly(path):
    pcm32, _ = aulo.decode(path, "float32")
    pcm64, _ = aulo.decode(path, "float64")
    assert pcm64.dtype == np.float64 and np.array_equal(pcm64, pcm32.astype(np.float64))
    with aulo.Reader(path, "float64") as reader:
        assert np.array_equal(np.concatenate(list(reader)), pcm64)


def test_mono_is_one_dimensional_unless_always_2d():
    two_d, _ = aulo.decode(MONO)
    one_d, _ = aulo.decode(MONO, always_2d=False)
    assert two_d.shape == (11025, 1) and one_d.shape == (11025,)
    assert np.array_equal(one_d, two_d[:, 0])
    with aulo.Reader(MONO, always_2d=False, blocksize=5000) as reader:
        assert reader.read(10).shape == (10,)
        assert [block.shape for block in reader] == [(5000,), (5000,), (1015,)]
    stereo, _ = aulo.decode(SAMPLES[0], always_2d=False)
    assert stereo.shape == (198450, 2)


# start, stop: the whole decode's samples [start:stop], negative ones from the end
SPANS = [(0, None), (1000, None), (0, 1152), (4625, 9000), (198000, None), (198450, None),
         (250000, None), (5000, 100), (-1000, None), (-3000, -1000), (10, -198445)]


@pytest.mark.parametrize("start,stop", SPANS)
def test_decode_from_start_to_stop_gives_that_part_of_the_whole(sample_mp3, start, stop):
    whole, _ = aulo.decode(sample_mp3)
    part, rate = aulo.decode(sample_mp3, start=start, stop=stop)
    assert rate == 44100 and np.array_equal(part, whole[start:stop])
    if start >= 0 and (stop is None or stop >= 0):  # forward only, through a pipe
        piped, _ = aulo.decode(Pipe(sample_mp3), start=start, stop=stop)
        assert np.array_equal(piped, whole[start:stop])


def test_read_without_a_count_reads_the_rest(sample_mp3):
    whole, _ = aulo.decode(sample_mp3)
    with aulo.Reader(sample_mp3) as reader:
        assert np.array_equal(reader.read(), whole)
        assert reader.read().shape == (0, 2)
        reader.seek(150000)
        assert np.array_equal(reader.read(-1), whole[150000:])


# offset, whence, where the reader goes from sample 1000 (the length is 198450)
SEEKS = [(5, os.SEEK_SET, 5), (500, os.SEEK_CUR, 1500), (-1000, os.SEEK_CUR, 0),
         (-450, os.SEEK_END, 198000), (0, os.SEEK_END, 198450), (10**6, os.SEEK_SET, 198450),
         (10, os.SEEK_END, 198450)]


@pytest.mark.parametrize("offset,whence,position", SEEKS)
def test_seek_takes_whence_and_says_where_it_went(sample_mp3, offset, whence, position):
    whole, _ = aulo.decode(sample_mp3)
    with aulo.Reader(sample_mp3) as reader:
        assert len(reader) == len(whole) == 198450
        reader.seek(1000)
        assert reader.seek(offset, whence) == position == reader.tell()
        assert np.array_equal(reader.read(100), whole[position:position + 100])


def test_a_joined_files_tags_are_the_same_however_it_is_read(sample_mp3):
    """The tags before the first frame and at the end, not those met between."""
    joined = (id3v2([("TIT2", utf16("Front"))]) + sample_mp3
              + id3v1("Middle", "Between", "", "1999", 1) + sample_mp3
              + id3v1("End", "Last", "Album", "2024", 13))
    told = aulo.info(joined).tags
    assert told == {"title": "Front", "artist": "Last", "album": "Album", "year": "2024",
                    "genre": "Pop"}
    with aulo.Reader(joined) as reader:
        assert reader.tags == told
        assert reader.length > 0  # the scan meets the tag between the files
        reader.read()
        assert reader.tags == told
    with aulo.Reader(Pipe(joined)) as reader:  # its end tags come at its end
        reader.read()
        assert reader.tags == told
