"""A folder of MPEG audio files measured on a Dask cluster: each file's duration, peak and loudness.

    python3 examples/corpus_table.py FOLDER [--workers N] [--scheduler ADDRESS]

Every file is decoded whole by a worker process (aulo.decode, float64), which sends back its
row: the aulo.Info of the file, its duration in seconds, its sample peak and its loudness, both
in dB of full scale. Loudness here is the RMS level (the mean square of all the samples of all
channels), unweighted. Without --scheduler the script starts a LocalCluster of N worker
processes (2 by default) on this machine; with it, it uses the scheduler of a cluster that is
already running. A file that is not MPEG audio comes back as the aulo.Error its worker raised,
and is listed with its message: both aulo.Info and aulo.Error pickle, which is all Dask needs to
carry them between processes. Needs Dask's distributed scheduler (Debian: python3-distributed).
"""

from __future__ import annotations

import argparse
import logging
import math
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import aulo

#: the names that hold MPEG audio, as aulo-decode knows them
SUFFIXES = (".mp1", ".mp2", ".mp3", ".mpa", ".mpga", ".m1a", ".m2a")


@dataclass(frozen=True)
class Row:
    """One file's measures."""

    name: str
    info: aulo.Info
    duration: float  # seconds
    peak: float      # dB of full scale: the largest magnitude of a sample
    loudness: float  # dB of full scale: the RMS level of all the samples


def decibels(power: float) -> float:
    return 10 * math.log10(power) if power > 0 else -math.inf


def measure(path: str) -> Row:
    """Decodes the file at path whole and measures it (raises aulo.Error for what is no MPEG
    audio)."""
    pcm, rate = aulo.decode(path, "float64")
    info = aulo.info(path)
    peak = float(np.max(np.abs(pcm))) if pcm.size else 0.0
    mean_square = float(np.mean(np.square(pcm))) if pcm.size else 0.0
    return Row(Path(path).name, info, len(pcm) / rate, decibels(peak * peak),
               decibels(mean_square))


def files_in(folder: Path) -> list[str]:
    """The MPEG audio files of the folder, by name."""
    return sorted(str(path) for path in folder.iterdir()
                  if path.is_file() and path.suffix.lower() in SUFFIXES)


def table(client, paths: list[str]) -> list[Row | aulo.Error]:
    """Each path's Row, or the aulo.Error that its decoding raised, measured on the client's
    cluster, in the order of paths."""
    futures = client.map(measure, paths, pure=False)
    results: list[Row | aulo.Error] = []
    for future in futures:
        try:
            results.append(future.result())
        except aulo.Error as error:
            results.append(error)
    return results


def show(paths: list[str], results: list[Row | aulo.Error]) -> None:
    print(f"{'file':30} {'rate':>6} {'ch':>2} {'duration':>10} {'peak':>8} {'loudness':>9}")
    for path, result in zip(paths, results):
        if isinstance(result, aulo.Error):
            print(f"{Path(path).name:30} {result}")
            continue
        print(f"{result.name:30} {result.info.samplerate:6} {result.info.channels:2} "
              f"{result.duration:9.3f}s {result.peak:6.1f}dB {result.loudness:7.1f}dB")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local "
                        "cluster (default 2)")
    parser.add_argument("--scheduler", help="the address of a running cluster's scheduler")
    args = parser.parse_args(argv)
    from dask.distributed import Client, LocalCluster

    paths = files_in(args.folder)
    if args.scheduler:
        with Client(args.scheduler) as client:
            show(paths, table(client, paths))
        return 0
    # The workers' logs would tell each failed file again, with a traceback.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        show(paths, table(client, paths))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
