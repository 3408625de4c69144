#!/usr/bin/env bash
# Replays each target's corpus (the seeds and what fuzz/run.sh found) through a build with
# source-based coverage, and prints the line and branch coverage of the library per unit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz-coverage
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAULO_FUZZ_COVERAGE=ON > /dev/null
cmake --build "$build" -j "$(nproc)"
[ -d build-fuzz/corpus ] || bash fuzz/make-corpus.sh "$build" build-fuzz/corpus
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for target in stream paths decoder timer input; do
  dirs=(build-fuzz/corpus/$target)
  [ -d build-fuzz/work/$target ] && dirs+=(build-fuzz/work/$target)
  LLVM_PROFILE_FILE="$build/profiles/$target.profraw" \
    "$build/fuzz_$target" -runs=0 -artifact_prefix="$build/" "${dirs[@]}" > /dev/null 2>&1 || echo "fuzz_$target: a corpus input fails: run fuzz/run.sh"
  objects+=(-object "$build/fuzz_$target")
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/merged.profdata"
llvm-cov report -instr-profile="$build/merged.profdata" -show-branch-summary \
  "${objects[@]:1}" src/*.cpp src/x86/*.cpp
