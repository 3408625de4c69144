#!/usr/bin/env bash
# Builds the four deliverables into dist/: libaulo-64.so, libaulo-32.so (Linux x86-64, i386),
# aulo-64.dll, aulo-32.dll (Windows x86-64, i386; with import libraries libaulo-NN.dll.a for
# MinGW and aulo-NN.lib for MSVC, and export lists aulo-NN.def) and the header aulo.h.
#
# With --test it also builds and runs each build's whole test suite (the Windows ones under
# wine), links a C program against each file in dist/ as a user would and runs it, and checks
# that every conformance stream decodes to the same samples (hash, at full and half rate) in all
# four builds. Each suite and check is recorded (scripts/results.sh); run alone, it ends with
# their sum.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# shellcheck source=results.sh
source scripts/results.sh

test=0
case ${1:-} in
  --test) test=1 ;;
  "") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

targets=(linux-64 linux-32 windows-64 windows-32)
declare -A toolchain=(
  [linux-64]=""
  [linux-32]=cmake/toolchain-linux-i386.cmake
  [windows-64]=cmake/toolchain-mingw-x86_64.cmake
  [windows-32]=cmake/toolchain-mingw-i686.cmake
)
declare -A compiler=(
  [linux-64]="gcc"
  [linux-32]="gcc -m32"
  [windows-64]="x86_64-w64-mingw32-gcc-win32"
  [windows-32]="i686-w64-mingw32-gcc-win32"
)
bits() { echo "${1#*-}"; }
run_program() {  # target program args...
  local target=$1
  shift
  case $target in
    windows-*) "$root/scripts/wine-run.sh" "$@" ;;
    *) "$@" ;;
  esac
}

build() {
  local target=$1 args=(-DCMAKE_BUILD_TYPE=Release -DAULO_DIST=ON -DAULO_WERROR=ON)
  # aulo-decode, a POSIX program with an end-to-end test, comes with --test on Linux only.
  if [ $test = 1 ] && [[ $target == linux-* ]]; then
    args+=(-DAULO_BUILD_TOOLS=ON)
  else
    args+=(-DAULO_BUILD_TOOLS=OFF)
  fi
  if [ -n "${toolchain[$target]}" ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/${toolchain[$target]}")
  fi
  if [ $test = 1 ]; then
    args+=(-DAULO_BUILD_TESTS=ON)
  else
    args+=(-DAULO_BUILD_TESTS=OFF)
  fi
  echo "== build $target"
  cmake -S . -B "build-$target" "${args[@]}" >/dev/null &&
    cmake --build "build-$target" -j "$jobs" >/dev/null
}

collect() {
  local target=$1 n
  n=$(bits "$target")
  case $target in
    linux-*) cp "build-$target/libaulo-$n.so" dist/ ;;
    windows-*)
      cp "build-$target/bin/aulo-$n.dll" "build-$target/bin/aulo-$n.def" dist/
      cp "build-$target/bin/aulo-$n.lib" "build-$target/libaulo-$n.dll.a" dist/
      ;;
  esac
}

# A C program that includes only aulo.h, linked against the file in dist/ with the target's
# plain compiler driver: a DLL through either import library (GNU ld reads MSVC's as well).
check_dist_link() {
  local target=$1 n dir=build-dist-check/$1 library
  n=$(bits "$target")
  rm -rf "$dir"
  mkdir -p "$dir"
  case $target in
    linux-*)
      ${compiler[$target]} -std=c99 -pedantic -Wall -Werror -I dist tests/c_header.c \
        "dist/libaulo-$n.so" -o "$dir/c_header" || return 1
      LD_LIBRARY_PATH=$root/dist "$dir/c_header" || return 1
      ;;
    windows-*)
      cp "dist/aulo-$n.dll" "$dir/"
      for library in "libaulo-$n.dll.a" "aulo-$n.lib"; do
        ${compiler[$target]} -std=c99 -pedantic -Wall -Werror -I dist tests/c_header.c \
          "dist/$library" -o "$dir/c_header.exe" || return 1
        run_program "$target" "$dir/c_header.exe" || return 1
      done
      ;;
  esac
  echo "== $target: a C program links against dist/ and runs"
}

# The GoogleTest cases a build skipped (missing data, for instance), from ctest's log.
skipped_tests() {
  sed -n 's/^\[  SKIPPED \] \([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z0-9_/]*\).*/\1/p' \
    "build-$1/Testing/Temporary/LastTest.log" | sort -u
}

# A build may skip only what the Linux x86-64 build skipped too: the data that the native tests
# read (conformance streams, tables) must be readable under wine and in the i386 build as well.
check_skips() {
  local target reference extra failed=0
  reference=$(skipped_tests linux-64)
  for target in "${targets[@]}"; do
    extra=$(comm -13 <(echo "$reference") <(skipped_tests "$target"))
    if [ -n "$extra" ]; then
      echo "== $target skipped tests that linux-64 ran:" >&2
      echo "$extra" >&2
      failed=1
    fi
  done
  [ $failed = 0 ] || return 1
  if [ -n "$reference" ]; then
    echo "== skipped in every build:"
    echo "$reference"
  fi
}

# Every conformance stream's hash, per build, compared with the Linux x86-64 build's.
compare_hashes() {
  local conformance=$root/../shared/conformance target program reference=build-linux-64/hashes.txt
  if [ ! -d "$conformance" ]; then
    echo "== hashes skipped: no conformance streams in $conformance"
    return
  fi
  local streams=("$conformance"/*.bit)
  for target in "${targets[@]}"; do
    case $target in
      linux-*) program=build-$target/tests/conformance_hash ;;
      windows-*) program=build-$target/bin/conformance_hash.exe ;;
    esac
    if [ ! -x "$program" ]; then
      echo "== hashes skipped: $program was not built"
      return
    fi
    # Windows programs end their lines with CR LF.
    run_program "$target" "$program" "${streams[@]}" | tr -d '\r' >"build-$target/hashes.txt" ||
      return 1
  done
  local failed=0
  for target in "${targets[@]}"; do
    if ! diff -u "$reference" "build-$target/hashes.txt"; then
      echo "== $target: decoded samples differ from linux-64's" >&2
      failed=1
    fi
  done
  [ $failed = 0 ] || return 1
  echo "== hashes of ${#streams[@]} streams (full, half rate) agree in all four builds:"
  cat "$reference"
}

# Run alone, the results are this script's own; under test.sh they join the test command's.
if [ -z "${AULO_RESULTS:-}" ]; then
  export AULO_RESULTS=$root/build-results/results.txt
  mkdir -p build-results
  : >"$AULO_RESULTS"
  [ $test = 0 ] || trap summarise EXIT
fi

for target in "${targets[@]}"; do
  check "$target: build" build "$target" || exit 1
done

rm -rf dist
mkdir dist
cp include/aulo.h dist/
for target in "${targets[@]}"; do collect "$target"; done
echo "== dist/:"
ls dist

if [ $test = 1 ]; then
  for target in "${targets[@]}"; do
    echo "== test $target"
    run_ctest "$target" "build-$target" -j "$jobs" || true
  done
  check "skips agree across builds" check_skips || true
  for target in "${targets[@]}"; do
    check "$target: links against dist/" check_dist_link "$target" || true
  done
  check "decoded samples agree across builds" compare_hashes || true
  [ "$(failures)" = 0 ]
fi
