#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for SECONDS (default 30) from the seed
# corpus; exits non-zero on any finding (crash, sanitizer report, broken invariant, timeout,
# leak). Findings land in build-fuzz/findings/TARGET/.
set -euo pipefail
seconds=${1:-30}
cd "$(dirname "$0")/.."
build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/corpus"
bash fuzz/make-corpus.sh "$build" "$build/corpus"

# Inputs of past findings, run first with the seeds.
regressions() { [ -d "fuzz/regressions/$1" ] && echo "fuzz/regressions/$1"; true; }

status=0
targets=$(cd fuzz && ls fuzz_*.c* | sed 's/^fuzz_//; s/\.c.*$//')
for target in $targets; do
  mkdir -p "$build/findings/$target" "$build/work/$target"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
      "$build/work/$target" "$build/corpus/$target" $(regressions "$target") \
      2> "$build/fuzz_$target.log"; then
    tail -n 40 "$build/fuzz_$target.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units' "$build/fuzz_$target.log" || true
done
exit $status
