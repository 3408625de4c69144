#!/usr/bin/env bash
# Builds the static library (BUILD_SHARED_LIBS=OFF) of the sources in SOURCE into WORK with the
# given compilers, checks that libaulo.a defines only the header's names globally and needs only
# libc, then installs it and links the consumer programs against it (run.sh).
# Usage: static.sh SOURCE WORK C_COMPILER CXX_COMPILER
set -euo pipefail
source=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
cmake -S "$source" -B "$work/build" -DBUILD_SHARED_LIBS=OFF -DAULO_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER="$3" -DCMAKE_CXX_COMPILER="$4" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
CC=$3 bash "$source/scripts/check-library.sh" "$work/build/libaulo.a" "$source/include/aulo.h"
bash "$here/run.sh" "$work/build" "$work/consumer"
