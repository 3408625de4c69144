"""Failures raise cleanly: aulo.Error for what is not MPEG audio, OSError for a file that cannot
be opened, the very exception a file object raised, TypeError and ValueError for misuse."""

import io
import pickle

import pytest

import aulo
from test_sources import Pipe


def riff_wave_pcm() -> bytes:
    fmt = (1).to_bytes(2, "little") + (2).to_bytes(2, "little") + (44100).to_bytes(4, "little")
    fmt += (176400).to_bytes(4, "little") + (4).to_bytes(2, "little") + (16).to_bytes(2, "little")
    data = bytes(4000)
    return (b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
            + (16).to_bytes(4, "little") + fmt + b"data" + len(data).to_bytes(4, "little") + data)


# name, source, the library's message (its code is ERROR_NOT_MPEG when the message says so)
NOT_MPEG = [
    ("empty", b"", "no MPEG audio found"),
    ("zeros", bytes(20000), "no MPEG audio found"),
    ("text", b"not audio at all\n" * 1000, "no MPEG audio found"),
    ("FLAC", b"fLaC\0\0\0\x22" + bytes(2000), "a FLAC file, not MPEG audio"),
    ("RIFF/WAVE with PCM", riff_wave_pcm(), "a RIFF/WAVE file, not MPEG audio"),
    ("Ogg", b"OggS" + bytes(4000), "an Ogg file, not MPEG audio"),
]


@pytest.mark.parametrize("name,data,message", NOT_MPEG, ids=[case[0] for case in NOT_MPEG])
@pytest.mark.parametrize("kind", [bytes, io.BytesIO])
def test_what_is_not_mpeg_audio_raises_aulo_error(name, data, message, kind):
    with pytest.raises(aulo.Error) as error:
        aulo.decode(kind(data))
    assert error.value.message == str(error.value) == message
    assert (error.value.code == aulo.ERROR_NOT_MPEG) == (message == "no MPEG audio found")


def test_a_file_that_cannot_be_opened_raises_its_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        aulo.decode(tmp_path / "missing.mp3")
    assert missing.value.filename == str(tmp_path / "missing.mp3")
    with pytest.raises(IsADirectoryError):
        aulo.Reader(tmp_path)


class Failing(io.RawIOBase):
    """Reads `data` and raises `failure` once `after` bytes have been read, or in `method`."""

    def __init__(self, data: bytes, after: int = 0, method: str = "readinto",
                 result=None, seekable: bool = True) -> None:
        self.data, self.after, self.method, self.result = io.BytesIO(data), after, method, result
        self._seekable = seekable
        self.failure = LookupError("the disk is gone")

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def readinto(self, buffer):
        if self.method == "readinto" and self.data.tell() >= self.after:
            if self.result is not None:
                return self.result(buffer)
            raise self.failure
        return self.data.readinto(buffer)

    def seek(self, offset: int, whence: int = 0) -> int:
        if self.method == "seek" and offset > 0:
            raise self.failure
        return self.data.seek(offset, whence)

    def tell(self) -> int:
        return self.data.tell()


@pytest.mark.parametrize("after", [0, 20000], ids=["at open", "while decoding"])
def test_an_exception_of_a_file_object_is_raised_as_it_was(sample_mp3, after):
    source = Failing(sample_mp3, after=after, seekable=False)
    with pytest.raises(LookupError) as error:
        aulo.decode(source)
    assert error.value is source.failure


def test_an_exception_in_seek_is_raised_as_it_was(sample_mp3):
    source = Failing(sample_mp3, method="")
    with aulo.Reader(source) as reader:
        source.method = "seek"
        with pytest.raises(LookupError) as error:
            reader.seek(100000)
    assert error.value is source.failure


# what readinto gives, the exception it becomes
WRONG_READS = [
    (lambda buffer: len(buffer) + 1, ValueError),
    (lambda buffer: None, BlockingIOError),
    (lambda buffer: "many", TypeError),
    (lambda buffer: 2**70, OverflowError),
]


@pytest.mark.parametrize("result,exception", WRONG_READS, ids=["too many", "None", "str", "huge"])
def test_a_wrong_read_raises(sample_mp3, result, exception):
    with pytest.raises(exception):
        aulo.decode(Failing(sample_mp3, after=10000, result=result, seekable=False))


class TextRead:
    def read(self, size: int) -> str:
        return "ID3"


# source or call, exception, words of its message
MISUSE = [
    (lambda mp3: aulo.decode(12), TypeError, "source must be"),
    (lambda mp3: aulo.decode(io.StringIO("x")), TypeError, "text mode"),
    (lambda mp3: aulo.decode(TextRead()), TypeError, "must give bytes, not str"),
    (lambda mp3: aulo.decode(mp3, "int8"), ValueError, "dtype"),
    (lambda mp3: aulo.Reader(mp3).seek(-1), ValueError, "negative"),
    (lambda mp3: aulo.Reader(mp3).seek(-1, 1), ValueError, "negative"),
    (lambda mp3: aulo.Reader(mp3).seek(0, 3), ValueError, "whence must be 0, 1 or 2"),
    (lambda mp3: aulo.Reader(mp3).seek(1.5), TypeError, "offset must be an int, not float"),
    (lambda mp3: aulo.Reader(mp3).read(-2), ValueError, "negative"),
    (lambda mp3: aulo.Reader(mp3).read(2.5), TypeError, "samples must be an int, not float"),
    (lambda mp3: aulo.Reader(mp3, blocksize=0), ValueError, "blocksize must be positive"),
    (lambda mp3: aulo.Reader(mp3, blocksize=1.0), TypeError, "blocksize must be an int"),
    (lambda mp3: aulo.decode(mp3, start=0.5), TypeError, "start must be an int"),
    (lambda mp3: aulo.decode(Pipe(mp3), start=-10), ValueError, "from the end"),
    (lambda mp3: len(aulo.Reader(Pipe(mp3))), TypeError, "length of a source that cannot seek"),
]


@pytest.mark.parametrize("call,exception,words", MISUSE,
                         ids=["int", "text file", "read gives str", "dtype", "seek", "seek back",
                              "whence", "seek 1.5", "read", "read 2.5", "blocksize 0",
                              "blocksize 1.0", "start 0.5", "start from a pipe's end", "len"])
def test_misuse_raises(sample_mp3, call, exception, words):
    with pytest.raises(exception, match=words):
        call(sample_mp3)


def test_an_error_pickles_with_its_code_and_message():
    with pytest.raises(aulo.Error) as raised:
        aulo.decode(b"fLaC" + bytes(2000))
    again = pickle.loads(pickle.dumps(raised.value))
    assert type(again) is aulo.Error
    assert (again.code, again.message, str(again)) == (raised.value.code, raised.value.message,
                                                       "a FLAC file, not MPEG audio")
