#!/usr/bin/env bash
# Remakes the bundled samples from the project's synthesised music (tests/make_sample.cpp):
#   examples/sample.mp3: the music as 16-bit PCM, encoded by lame (Debian's lame 3.100) as
#     VBR at quality 2 (-V 2), so that it has the Xing/Info frame and LAME tag that
#     most MP3 files have;
#   examples/sample.mp1: the same music as Layer I, written by the tests' Layer I writer
#     (its analysis filterbank reads ../shared/tables).
# Usage: make-sample.sh [BUILD]   (a build with the tests; default build)
set -euo pipefail
cd "$(dirname "$0")/.."
generator=${1:-build}/tests/make-sample
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$generator" examples/sample.mp1
"$generator" "$work/sample.wav"
lame --quiet -V 2 "$work/sample.wav" examples/sample.mp3
ls -l examples/sample.mp1 examples/sample.mp3
