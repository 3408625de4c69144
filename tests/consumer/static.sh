#!/usr/bin/env bash
# Builds the static library (BUILD_SHARED_LIBS=OFF) of the sources in SOURCE into WORK with the
# given configure options (the compilers, a toolchain file), checks that libaulo.a defines only
# the header's names globally and needs only libc, then installs it and links the consumer
# programs against it (run.sh) with the C compiler command $CC ("gcc -m32" for i386) and, when
# the options name one, the toolchain file.
# Usage: static.sh SOURCE WORK [CONFIGURE OPTIONS]
set -euo pipefail
source=$1
work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
cmake -S "$source" -B "$work/build" -DBUILD_SHARED_LIBS=OFF -DAULO_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
bash "$source/scripts/check-library.sh" "$work/build/libaulo.a" "$source/include/aulo.h"
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$work/build/CMakeCache.txt")
if [ -n "$toolchain" ]; then
  export CMAKE_TOOLCHAIN_FILE=$toolchain
fi
bash "$here/run.sh" "$work/build" "$work/consumer"
