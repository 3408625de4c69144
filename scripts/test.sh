#!/usr/bin/env bash
# Builds and runs every test: the release build, the sanitizer build, the Python and JavaScript
# packages, then the four deliverables (Windows ones under wine) with the comparison of their
# decoded samples, and that comparison on other processors (scripts/cross-check.sh). Every suite
# runs even when an earlier one failed; the last line adds up all of them, "N passed, N failed,
# N skipped" (ctest's, pytest's and node's tests, and one for each build and check), and the
# status is 1 when anything failed.
#
# Tests that need the shared data (../shared: conformance streams, tables) skip without it;
# in CI (CI=true) its absence is a failure instead.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

export AULO_RESULTS=$PWD/build-results/results.txt
mkdir -p build-results
: >"$AULO_RESULTS"
# shellcheck source=results.sh
source scripts/results.sh
trap summarise EXIT

shared_data() {
  [ -d ../shared/conformance ] && return
  echo "CI=true, but ../shared/conformance is missing: the tests that read it would only skip" >&2
  return 1
}
if [ "${CI:-}" = true ]; then
  check "shared data beside the clone" shared_data || exit 1
fi

configure_and_build() {  # build directory, configure options
  local build=$1
  shift
  cmake -S . -B "$build" -DAULO_WERROR=ON "$@" && cmake --build "$build" -j "$jobs"
}

# label, build directory, configure options: the build counts as one check, then its tests.
suite() {
  local label=$1 build=$2
  shift 2
  echo "== $label"
  check "$label: build" configure_and_build "$build" "$@" && run_ctest "$label" "$build" -j "$jobs"
}

suite release build -DCMAKE_BUILD_TYPE=Release -DAULO_BUILD_TESTS=ON
# clang's UndefinedBehaviorSanitizer also checks enumerations loaded from C callers, and the
# build proves that clang compiles the library as gcc does. It fills the large tables at load
# time, as the WebAssembly module does, so the tests check that form of them as well.
suite sanitizer build-sanitize -DCMAKE_BUILD_TYPE=Debug -DAULO_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DAULO_BUILD_TOOLS=ON -DAULO_BUILD_TESTS=ON \
  -DAULO_TABLES_AT_LOAD=ON

# The Python package, installed from the sources into a fresh venv as the README says (offline:
# Debian's numpy, setuptools and pybind11), its tests compared with the release build's tool.
python_package() {
  rm -rf build-python &&
    /usr/bin/python3 -m venv --system-site-packages build-python/venv &&
    build-python/venv/bin/pip install -q --no-index --no-build-isolation ./python
}
echo "== python"
if check "python: install" python_package; then
  AULO_DECODE=$PWD/build/tools/aulo-decode run_pytest python build-python/venv/bin/python \
    python/tests -q
fi

# The JavaScript package (js/): its two modules from the WebAssembly build, the SIMD128 kernels'
# tests against the portable kernels under Node's WASI, puppeteer-core from npm as
# js/package-lock.json pins it, then the Node tests, which compare with the release build's
# tool, and the browser test in headless Chromium.
wasm_kernel_tests() {
  cmake --build build-js-wasm-simd -j "$jobs" --target test_kernels test_synth_kernels \
    test_layer2_kernels
}
echo "== javascript"
if check "javascript: modules" bash js/build.sh; then
  check "javascript: SIMD128 kernel tests build" wasm_kernel_tests &&
    run_ctest "javascript: SIMD128 kernels" build-js-wasm-simd -R kernels
  check "javascript: npm ci" npm ci --prefix js --no-audit --no-fund &&
    AULO_DECODE=$PWD/build/tools/aulo-decode run_node_tests javascript js
fi

# Separate records on separate threads share nothing: the threaded test under ThreadSanitizer.
# clang's build of the shared library leaves the sanitizer's runtime to the programs.
threads() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAULO_SANITIZE_THREAD=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DAULO_WERROR=ON \
    -DAULO_BUILD_TOOLS=OFF -DAULO_BUILD_TESTS=ON &&
    cmake --build build-tsan -j "$jobs" --target aulo test_threads &&
    TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_threads
}
echo "== threads"
check "threads under ThreadSanitizer" threads

# A short fuzzing run of every target from the seed corpus.
echo "== fuzz"
check "fuzz targets, ${AULO_FUZZ_SECONDS:-15} s each" bash fuzz/run.sh "${AULO_FUZZ_SECONDS:-15}"
# Their corpora once more through an i386 sanitizer build.
check "fuzz corpora replayed on i386" bash fuzz/replay-i386.sh
# dist.sh records its own suites and checks; a stop before any of them failed counts once.
if ! bash scripts/dist.sh --test && [ "$(failures)" = 0 ]; then
  record 0 1 0 "dist.sh stopped"
fi

# The same bits on other processors (ARM, RISC-V, big-endian s390x) under qemu-user and in
# WebAssembly under Node, with each one's kernel table test.
echo "== other processors"
if [ -d ../shared/conformance ]; then
  check "aarch64, armhf, riscv64, s390x, WebAssembly decode as x86-64" bash scripts/cross-check.sh
else
  record 0 0 1 "other processors: no conformance streams"
fi

[ "$(failures)" = 0 ]
