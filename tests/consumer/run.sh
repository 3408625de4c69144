#!/usr/bin/env bash
# Installs the build in BUILD into a fresh prefix under WORK, then builds and runs the consumer
# project against it twice: through find_package(aulo CONFIG) and through pkg-config; also
# compiles it, and the staged-calls example, by hand with the flags pkg-config gives, as the
# README's linking section does. The installed aulo-decode must run as it is, with no
# LD_LIBRARY_PATH (its run path finds the library under any prefix), and an install outside
# the linker's search path must leave ldconfig alone. A static build (libaulo.a) is linked with
# pkg-config --static, and its programs must need nothing but libc. The C compiler command is
# $CC (default cc).
# Usage: run.sh BUILD WORK
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
read -ra cc <<<"${CC:-cc}"

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

pc=$(find "$prefix" -name aulo.pc)
libdir=$(dirname "$(dirname "$pc")")
if [ -e "$libdir/libaulo.a" ]; then
  library=$libdir/libaulo.a
  pkg_config=(pkg-config --static)
  [ ! -e "$libdir/libaulo.so" ] || { echo "a static build installed libaulo.so" >&2; exit 1; }
else
  library=$libdir/libaulo.so
  pkg_config=(pkg-config)
fi
for file in "$prefix/include/aulo.h" "$library" "$libdir/cmake/aulo/auloConfig.cmake"; do
  [ -e "$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
if [ "${pkg_config[*]}" = pkg-config ]; then
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ -e "$libdir/$soname" ] || { echo "no link for the SONAME $soname in $libdir" >&2; exit 1; }
fi
if grep -q ldconfig "$work/install.log"; then
  echo "ldconfig ran for $libdir, which the linker does not search:" >&2
  cat "$work/install.log" >&2
  exit 1
fi
examples=$here/../../examples
if [ -e "$prefix/bin/aulo-decode" ]; then
  echo "== installed aulo-decode, no LD_LIBRARY_PATH"
  env -u LD_LIBRARY_PATH "$prefix/bin/aulo-decode" -q "$examples/sample.mp3" "$work/sample.wav"
  [ -s "$work/sample.wav" ] || { echo "installed aulo-decode wrote nothing" >&2; exit 1; }
fi

# A program linked with the static library runs with no LD_LIBRARY_PATH and needs only libc.
run() {
  echo "== $1"
  shift
  if [ "$library" = "$libdir/libaulo.so" ]; then
    LD_LIBRARY_PATH=$libdir "$@"
    return
  fi
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ "$needed" != libc.so.6 ]; then
    echo "$1 needs more than libc: ${needed//$'\n'/ }" >&2
    return 1
  fi
  env -u LD_LIBRARY_PATH "$@"
}

cmake -S "$here" -B "$work/config" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/config" >/dev/null
run "find_package(aulo CONFIG)" "$work/config/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
cmake -S "$here" -B "$work/pkg-config" -DAULO_USE_PKG_CONFIG=ON >/dev/null
cmake --build "$work/pkg-config" >/dev/null
run "pkg-config (CMake)" "$work/pkg-config/consumer"

# shellcheck disable=SC2046
"${cc[@]}" -o "$work/consumer-cc" "$here/consumer.c" $("${pkg_config[@]}" --cflags --libs aulo)
run "${pkg_config[*]} (cc)" "$work/consumer-cc"
# shellcheck disable=SC2046
"${cc[@]}" "$examples/decode_staged.c" -o "$work/decode_staged" \
  $("${pkg_config[@]}" --cflags --libs aulo)
run "${pkg_config[*]} (cc), the staged-calls example" "$work/decode_staged" "$examples/sample.mp3" \
  "$work/sample.raw"
[ -s "$work/sample.raw" ] || { echo "decode_staged wrote nothing" >&2; exit 1; }
