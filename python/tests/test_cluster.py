"""examples/corpus_table.py on a LocalCluster of two worker processes: the table its workers send
back is what aulo.decode gives in this process, and a file that is no MPEG audio comes back as
its aulo.Error."""

import logging
import math
import shutil
import sys

import numpy as np
import pytest

import aulo
from conftest import ROOT, SAMPLES, missing

sys.path.insert(0, str(ROOT / "examples"))  # the workers take the path with them
import corpus_table  # noqa: E402


def test_a_folder_measured_on_two_worker_processes_is_measured_as_here(tmp_path):
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        missing("no dask.distributed (Debian: python3-distributed)")
    for path in [*SAMPLES, ROOT / "tests" / "data" / "tone-22050-mono.mp3"]:
        shutil.copy(path, tmp_path)
    (tmp_path / "not-audio.mp3").write_bytes(b"OggS" + bytes(4000))
    (tmp_path / "notes.txt").write_text("not listed")
    paths = corpus_table.files_in(tmp_path)
    assert [p.rsplit("/", 1)[1] for p in paths] == ["not-audio.mp3", "sample.mp1", "sample.mp3",
                                                   "tone-22050-mono.mp3"]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        results = corpus_table.table(client, paths)
    error = results[0]
    assert isinstance(error, aulo.Error) and str(error) == "an Ogg file, not MPEG audio"
    assert results[1:] == [corpus_table.measure(path) for path in paths[1:]]  # as in one process
    for path, row in zip(paths[1:], results[1:]):
        pcm, rate = aulo.decode(path, "float64")
        assert row.info == aulo.info(path) and row.duration == len(pcm) / rate
        assert math.isclose(row.peak, 20 * math.log10(np.max(np.abs(pcm))), abs_tol=1e-12)
        assert math.isclose(row.loudness, 10 * math.log10(np.mean(pcm ** 2)), abs_tol=1e-12)
        assert 0 >= row.peak > row.loudness > -60
