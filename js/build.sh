#!/usr/bin/env bash
# Builds the package's two modules with the WebAssembly CMake build (cmake/toolchain-wasi.cmake:
# Debian's clang 14 and WASI sysroot) and places them in js/: aulo.wasm, and aulo-simd.wasm with
# the SIMD128 kernels, which aulo.js loads where the engine validates SIMD128. The build
# directories are build-js-wasm and build-js-wasm-simd (AULO_WASM_BUILD names another prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${AULO_WASM_BUILD:-build-js-wasm}
if ! command -v wasm-opt >/dev/null; then
  echo "js/build.sh: the modules need wasm-opt (Debian's binaryen)" >&2
  exit 1
fi
module() {  # build directory, SIMD ON or OFF
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-wasi.cmake -DAULO_WASM_SIMD="$2" \
    -DAULO_WERROR=ON >/dev/null
  cmake --build "$1" -j "${AULO_JOBS:-4}" --target aulo-module
}
module "$prefix" OFF
module "$prefix-simd" ON
cp "$prefix/js/aulo.wasm" "$prefix-simd/js/aulo-simd.wasm" js/
ls -l js/aulo.wasm js/aulo-simd.wasm
