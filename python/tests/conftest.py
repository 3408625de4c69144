"""Where the tests find their streams and the C library's decoder to compare with.

The conformance streams are ../shared/conformance beside the repository: their tests skip
without it, except in CI (CI=true), where that is a failure. aulo-decode is $AULO_DECODE, else
build/tools/aulo-decode of the repository (cmake -S . -B build && cmake --build build).
"""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = [ROOT / "examples" / "sample.mp3", ROOT / "examples" / "sample.mp1"]
CONFORMANCE = ROOT.parent / "shared" / "conformance"
CONFORMANCE_STREAMS = sorted(CONFORMANCE.glob("*.bit"))
TOOL = Path(os.environ.get("AULO_DECODE", ROOT / "build" / "tools" / "aulo-decode"))


def missing(what: str) -> None:
    """Skips the test, or fails it in CI, where nothing may be missing."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"CI=true, but {what}")
    pytest.skip(what)


def tool_output(path: Path, *options: str) -> bytes:
    """aulo-decode's headerless little-endian PCM of path."""
    if not TOOL.is_file():
        missing(f"no aulo-decode at {TOOL}: build the C library or set AULO_DECODE")
    return subprocess.run([str(TOOL), "-q", "--raw", *options, str(path), "-"],
                          check=True, stdout=subprocess.PIPE).stdout


@pytest.fixture(scope="session")
def sample_mp3() -> bytes:
    return SAMPLES[0].read_bytes()
