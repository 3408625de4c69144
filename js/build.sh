#!/usr/bin/env bash
# Builds js/aulo.wasm and js/aulo-simd.wasm from the library's sources with clang for
# wasm32-wasi (Debian's wasi-libc and clang runtime), linked as a reactor that exports the
# public functions the package calls and js/src/glue.c, with the small malloc of
# js/src/alloc.c.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${AULO_WASM_BUILD:-build-wasm}
exports=(aulo_reader_open_memory aulo_reader_close aulo_reader_read aulo_reader_seek
  aulo_reader_tell aulo_reader_length aulo_reader_tag aulo_reader_error)
target=(--target=wasm32-wasi --sysroot=/usr)
flags=(-Wall -Wextra -Werror -fvisibility=hidden -Iinclude -Isrc -DAULO_BUILDING)
# The decoding stages are built for speed, the rest of the library (opening, scanning, tags)
# for size: the module is downloaded.
level() {
  case $1 in
    synth) echo -O3 ;;
    layer3 | layer3_bitstream | layer3_filterbank | pcm) echo -O2 ;;
    *) echo -Os ;;
  esac
}
one() {  # kind, extra flags
  local kind=$1
  shift
  mkdir -p "$build/$kind"
  local pids=()
  for source in src/*.cpp; do
    local unit
    unit=$(basename "$source" .cpp)
    clang++ "${target[@]}" -std=c++20 "$(level "$unit")" "${flags[@]}" "$@" -fno-exceptions \
      -fno-rtti -fno-threadsafe-statics -c "$source" -o "$build/$kind/$unit.o" &
    pids+=($!)
  done
  for source in js/src/*.c; do
    clang "${target[@]}" -std=c99 -Os "${flags[@]}" "$@" -c "$source" \
      -o "$build/$kind/$(basename "$source" .c).o" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  local out=js/aulo.wasm
  [ "$kind" = simd128 ] && out=js/aulo-simd.wasm
  clang++ "${target[@]}" -mexec-model=reactor -nostdlib++ -Wl,--gc-sections ${AULO_WASM_LINK_FLAGS--Wl,--strip-all} \
    "${exports[@]/#/-Wl,--export=}" "$build/$kind"/*.o \
    -lc-printscan-no-floating-point -o "$out"
}
one portable
one simd128 -msimd128
ls -l js/aulo.wasm js/aulo-simd.wasm
