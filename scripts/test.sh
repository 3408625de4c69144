#!/usr/bin/env bash
# Builds and runs every test: the release build, the sanitizer build, then the four deliverables
# (Windows ones under wine) with the comparison of their decoded samples.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DAULO_SANITIZE=ON -DAULO_BUILD_TOOLS=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Separate records on separate threads share nothing: the threaded test under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAULO_SANITIZE_THREAD=ON \
  -DAULO_BUILD_TOOLS=OFF
cmake --build build-tsan -j "$jobs" --target test_threads
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_threads

bash scripts/dist.sh --test
