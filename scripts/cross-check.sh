#!/usr/bin/env bash
# Builds the library for other processors (aarch64, armhf, riscv64, and s390x, which is
# big-endian), runs the conformance hash program (full and half rate) on every conformance
# stream under qemu-user, and fails unless each gives the bits of the x86-64 build. The cross
# compiler is clang with Debian's cross libraries and binutils: Debian's gcc cross compilers
# conflict with g++-multilib, which the i386 build needs. Packages (Debian):
# libstdc++-12-dev-{arm64,armhf,riscv64,s390x}-cross, binutils-TRIPLE of each, qemu-user;
# `.ci/run` installs them when missing. Builds go to build-cross/, the hashes to
# build-cross/TARGET/hashes.txt.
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "cross-check.sh: missing ${missing[*]}" >&2
  exit 1
fi

# Only the library and the hash program are built (tests on, so that it is defined; the
# GoogleTest programs are not built).
build() {  # directory, configure options
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAULO_WERROR=ON -DAULO_BUILD_TOOLS=OFF \
    -DAULO_BUILD_TESTS=ON "$@" >/dev/null &&
    cmake --build "$build" -j "$jobs" --target conformance_hash >/dev/null
}

echo "== build x86-64"
build build-cross/x86-64
build-cross/x86-64/tests/conformance_hash "${streams[@]}" >build-cross/x86-64/hashes.txt

failed=0
for target in "${targets[@]}"; do
  t=${triple[$target]}
  dir=build-cross/$target
  echo "== build $target ($t)"
  if ! build "$dir" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${t%%-*}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_C_COMPILER_TARGET="$t" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_TARGET="$t" -DCMAKE_FIND_ROOT_PATH="/usr/$t" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="${qemu[$target]};-L;/usr/$t"; then
    echo "== $target: build failed" >&2
    failed=1
    continue
  fi
  if ! "${qemu[$target]}" -L "/usr/$t" "$dir/tests/conformance_hash" "${streams[@]}" \
    >"$dir/hashes.txt"; then
    echo "== $target: the hash program failed under ${qemu[$target]}" >&2
    failed=1
  elif ! diff -u build-cross/x86-64/hashes.txt "$dir/hashes.txt"; then
    echo "== $target: decoded samples differ from x86-64's" >&2
    failed=1
  else
    echo "== $target: ${#streams[@]} streams, full and half rate, as on x86-64"
  fi
done
exit $failed
