#!/usr/bin/env bash
# Builds the library for other processors (aarch64, armhf, riscv64, and s390x, which is
# big-endian) and for WebAssembly (WASI, with and without SIMD128), runs the conformance hash
# program (full and half rate) on every conformance stream under qemu-user (Node's WASI for
# WebAssembly), and fails unless each gives the bits of the x86-64 build. Each build's kernel
# table test runs there too: its vector kernels against the portable ones, and the set it must
# detect (NEON on ARM, also 32-bit ARM without NEON as a Cortex-R5F, SIMD128 in WebAssembly),
# and the instruction counter of bench/arm-compare is built and loaded into qemu-aarch64.
# The cross compiler is clang with Debian's cross libraries and binutils: Debian's gcc cross
# compilers conflict with g++-multilib, which the i386 build needs. Packages (Debian):
# libstdc++-12-dev-{arm64,armhf,riscv64,s390x}-cross, binutils-TRIPLE of each, qemu-user,
# wasi-libc, libclang-rt-14-dev-wasm32, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32 and
# nodejs; `.ci/run` installs them when missing. Builds go to build-cross/, the hashes to
# build-cross/TARGET/hashes.txt. The toolchain files are cmake/toolchain-linux-cross.cmake and
# cmake/toolchain-wasi.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
conformance=$root/../shared/conformance

# Debian triple and qemu-user program of each target.
targets=(aarch64 armhf riscv64 s390x)
declare -A triple=(
  [aarch64]=aarch64-linux-gnu
  [armhf]=arm-linux-gnueabihf
  [riscv64]=riscv64-linux-gnu
  [s390x]=s390x-linux-gnu
)
declare -A qemu=([aarch64]=qemu-aarch64 [armhf]=qemu-arm [riscv64]=qemu-riscv64 [s390x]=qemu-s390x)

if [ ! -d "$conformance" ]; then
  echo "cross-check.sh: no conformance streams in $conformance" >&2
  exit 1
fi
streams=("$conformance"/*.bit)

missing=()
command -v clang++ >/dev/null || missing+=(clang)
for target in "${targets[@]}"; do
  t=${triple[$target]}
  [ -d "/usr/$t/include/c++" ] || missing+=("the C++ library of $t")
  command -v "$t-ld" >/dev/null || missing+=("binutils-$t")
  command -v "${qemu[$target]}" >/dev/null || missing+=("qemu-user (${qemu[$target]})")
done
command -v node >/dev/null || missing+=(nodejs)
[ -f /usr/lib/wasm32-wasi/libc++.a ] || missing+=("libc++-14-dev-wasm32 (WASI)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "cross-check.sh: missing ${missing[*]}" >&2
  exit 1
fi

# Only the library, the hash program and the kernel table test are built.
build() {  # directory, configure options
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAULO_WERROR=ON -DAULO_BUILD_TOOLS=OFF \
    -DAULO_BUILD_TESTS=ON "$@" >/dev/null &&
    cmake --build "$build" -j "$jobs" --target conformance_hash test_kernels >/dev/null
}

echo "== build x86-64"
build build-cross/x86-64
build-cross/x86-64/tests/conformance_hash "${streams[@]}" >build-cross/x86-64/hashes.txt

failed=0
# label, build directory, the set its kernel test must detect, then the runner of its programs
# (the emulator and its options).
check_target() {
  local label=$1 dir=$2 set=$3
  shift 3
  local program=$dir/tests/conformance_hash
  [ -f "$program.wasm" ] && program=$program.wasm
  if ! "$@" "$program" "${streams[@]}" >"$dir/hashes.txt"; then
    echo "== $label: the hash program failed under $1" >&2
    failed=1
  elif ! diff -u build-cross/x86-64/hashes.txt "$dir/hashes.txt"; then
    echo "== $label: decoded samples differ from x86-64's" >&2
    failed=1
  else
    echo "== $label: ${#streams[@]} streams, full and half rate, as on x86-64"
  fi
  kernel_test "$label" "$dir" "$set" "$@"
}

kernel_test() {  # label, build directory, detected set, runner...
  local label=$1 dir=$2 set=$3
  shift 3
  local program=$dir/tests/test_kernels
  [ -f "$program.wasm" ] && program=$program.wasm
  if AULO_TEST_DETECTED_ISA=$set "$@" "$program" >"$dir/test_kernels-$set.log" 2>&1; then
    echo "== $label: the kernel tables' test passes ($set detected)"
  else
    cat "$dir/test_kernels-$set.log" >&2
    echo "== $label: the kernel tables' test failed ($set expected)" >&2
    failed=1
  fi
}

declare -A detected=([aarch64]=neon [armhf]=neon [riscv64]=portable [s390x]=portable)
for target in "${targets[@]}"; do
  t=${triple[$target]}
  dir=build-cross/$target
  echo "== build $target ($t)"
  if ! build "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-cross.cmake" \
    -DAULO_TRIPLE="$t"; then
    echo "== $target: build failed" >&2
    failed=1
    continue
  fi
  check_target "$target" "$dir" "${detected[$target]}" "${qemu[$target]}" -L "/usr/$t"
done
# bench/arm-compare's instruction counter loads into qemu-user and counts.
plugin_counts() {
  cc -shared -fPIC -O2 -Wall -Wextra -Werror -o build-cross/qemu-count.so bench/qemu-count.c &&
    qemu-aarch64 -plugin build-cross/qemu-count.so -d plugin -L /usr/aarch64-linux-gnu \
      build-cross/aarch64/tests/conformance_hash "${streams[0]}" 2>&1 >/dev/null |
    grep -q "^guest instructions: [1-9]"
}
if plugin_counts; then
  echo "== the qemu plugin of bench/arm-compare counts guest instructions"
else
  echo "== the qemu plugin of bench/arm-compare counted nothing" >&2
  failed=1
fi

# 32-bit ARM without NEON (a Cortex-R5F has VFPv3-D16 only): the kernel asks for the portable set.
if [ -f build-cross/armhf/tests/test_kernels ]; then
  kernel_test "armhf without NEON" build-cross/armhf portable \
    qemu-arm -cpu cortex-r5f -L /usr/arm-linux-gnueabihf
fi

# WebAssembly under Node's WASI, without and with SIMD128.
for simd in OFF ON; do
  dir=build-cross/wasm-simd-$simd
  label="WebAssembly (SIMD128 $simd)"
  echo "== build $label"
  if ! build "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-wasi.cmake" \
    -DAULO_WASM_SIMD=$simd; then
    echo "== $label: build failed" >&2
    failed=1
    continue
  fi
  set=portable
  [ $simd = ON ] && set=simd128
  check_target "$label" "$dir" $set node --experimental-wasi-unstable-preview1 \
    "$root/scripts/wasi-run.mjs"
done
exit $failed
