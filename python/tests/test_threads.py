"""Threads: separate readers decode at once and give the same bits; the GIL is given up while
the library decodes; a reader shared by threads serves one at a time."""

import io
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import aulo
from conftest import SAMPLES

SOURCES = [bytes, io.BytesIO, lambda data: SAMPLES[0]]  # in place, callbacks, a file


def test_threads_decode_the_same_bits(sample_mp3):
    expected = {dtype: aulo.decode(sample_mp3, dtype)[0] for dtype in ("int16", "float32")}
    jobs = [(make, dtype) for make in SOURCES for dtype in expected] * 4
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda job: aulo.decode(job[0](sample_mp3), job[1])[0], jobs))
    for (_, dtype), pcm in zip(jobs, results):
        assert np.array_equal(pcm, expected[dtype])


def test_the_gil_is_given_up_while_decoding(sample_mp3):
    data = sample_mp3 * 32  # joined: 144 s of audio
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)  # a thread that holds the GIL keeps it until it gives it up
    try:
        worker = threading.Thread(target=aulo.decode, args=(data,))
        worker.start()
        turns = 0  # times this thread had the GIL while the worker decoded
        while worker.is_alive():
            time.sleep(0.001)
            turns += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert turns > 10


def test_a_reader_shared_by_threads_reads_each_sample_once(sample_mp3):
    with aulo.Reader(io.BytesIO(sample_mp3), blocksize=777) as reader:
        length = reader.length

        def drain() -> int:
            return sum(len(block) for block in reader)

        with ThreadPoolExecutor(4) as pool:
            assert sum(pool.map(lambda _: drain(), range(4))) == length
