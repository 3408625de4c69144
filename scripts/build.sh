#!/usr/bin/env bash
# Builds the library and aulo-decode into build/ (the README's first command), installing first
# what the build needs when it is missing: a C and C++ compiler, cmake and make (Debian's g++,
# cmake, make, through apt-get as root or with sudo). GoogleTest is not needed: without it the
# tests are left out; `bash .ci/run` installs it and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
{ command -v cc && command -v c++; } >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
if [ ${#missing[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null; then
    echo "build.sh: install ${missing[*]} (a C/C++ compiler, cmake, make) first" >&2
    exit 1
  fi
  as_root=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "build.sh: run as root to install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "== installing ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build
cmake --build build -j "$(nproc)"
