#!/usr/bin/env bash
# Replays every fuzz target's corpus (the seeds, what fuzz/run.sh kept in build-fuzz/work, and
# fuzz/regressions) once through an i386 build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang -m32, libclang-rt's i386 runtimes), where sizes are 32
# bits. Run after fuzz/run.sh; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz-i386
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for program in "$build"/fuzz_*; do
  target=${program##*/fuzz_}
  dirs=()
  for dir in build-fuzz/corpus/$target build-fuzz/work/$target fuzz/regressions/$target; do
    [ -d "$dir" ] && dirs+=("$dir")
  done
  [ ${#dirs[@]} -gt 0 ] || continue
  echo "== i386 fuzz_$target: $(find "${dirs[@]}" -type f | wc -l) inputs"
  # -runs=0: every input of the corpus once, no fuzzing.
  if ! "$program" -runs=0 -timeout=30 -rss_limit_mb=2048 "${dirs[@]}" \
      > "$build/fuzz_$target.log" 2>&1; then
    tail -n 40 "$build/fuzz_$target.log"
    status=1
  fi
done
exit $status
