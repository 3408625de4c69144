"""Reader: exact seeks, blocks, what it tells of a stream (info, tags, picture), closing."""

import numpy as np
import pytest

import aulo
from conftest import SAMPLES
from test_sources import Pipe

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
    (SAMPLES[0], {}, dict(samplerate=44100, channels=2, length=198450, version="1", layer=3,
                          mode="joint stereo", vbr=True, encoder="LAME3.100", delay=576,
                          padding=1422)),
    (SAMPLES[0], {"half_rate": True}, dict(samplerate=22050, length=99225)),
    (SAMPLES[0], {"gapless": False}, dict(length=174 * 1152)),
    (SAMPLES[1], {}, dict(samplerate=44100, channels=2, version="1", layer=1, bitrate=192000,
                          vbr=False, encoder="", delay=0, padding=0)),
]


@pytest.mark.parametrize("path,options,expected", INFO, ids=["mp3", "half rate", "no gapless",
                                                              "mp1"])
def test_info_tells_the_stream(path, options, expected):
    described = aulo.info(path, **options)
    assert {key: getattr(described, key) for key in expected} == expected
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
