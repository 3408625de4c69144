# Results of the test command, shared by test.sh and dist.sh (sourced, not run): every ctest,
# pytest and node suite and every check adds a line "passed failed skipped label" to the file $AULO_RESULTS,
# and summarise adds them up into one line, "N passed, N failed, N skipped".

record() {  # passed failed skipped label
  echo "$*" >>"$AULO_RESULTS"
}

# A count of ctest's JUnit report: an attribute of its <testsuite> element (0 when absent).
junit_count() {  # report attribute
  local value
  value=$(sed -n '/<testsuite/,/>/p' "$1" | sed -n "s/.*\\b$2=\"\\([0-9]*\\)\".*/\\1/p" | head -1)
  echo "${value:-0}"
}

# Runs ctest in BUILD and records its counts from ctest's JUnit report (disabled tests count as
# skipped). Returns ctest's status; the caller goes on with the next suite.
run_ctest() {  # label build [ctest options]
  local label=$1 build=$2 status=0 report tests failed skipped
  shift 2
  report=$(cd "$build" && pwd)/Testing/junit.xml
  rm -f "$report"
  ctest --test-dir "$build" --output-on-failure --output-junit "$report" "$@" || status=$?
  if [ ! -f "$report" ]; then
    record 0 1 0 "$label: ctest wrote no report"
    return 1
  fi
  tests=$(junit_count "$report" tests)
  failed=$(junit_count "$report" failures)
  skipped=$(($(junit_count "$report" skipped) + $(junit_count "$report" disabled)))
  # A run that failed without a failing test (a test that could not start, for one) counts too.
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    record "$((tests - skipped))" 1 "$skipped" "$label: ctest failed"
  else
    record "$((tests - failed - skipped))" "$failed" "$skipped" "$label"
  fi
  return "$status"
}

# Runs pytest with PYTHON on TESTS and records its counts from its JUnit report (errors count
# as failures). A run that collected no test fails. Returns pytest's status.
run_pytest() {  # label python tests [pytest options]
  local label=$1 python=$2 tests=$3 status=0 report count failed skipped
  shift 3
  report=$(mktemp)
  "$python" -P -m pytest -p no:cacheprovider --junitxml="$report" "$tests" "$@" || status=$?
  count=$(junit_count "$report" tests)
  failed=$(($(junit_count "$report" failures) + $(junit_count "$report" errors)))
  skipped=$(junit_count "$report" skipped)
  rm -f "$report"
  if [ "$count" = 0 ]; then
    record 0 1 0 "$label: pytest ran no test"
    return 1
  fi
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    record "$((count - skipped))" 1 "$skipped" "$label: pytest failed"
  else
    record "$((count - failed - skipped))" "$failed" "$skipped" "$label"
  fi
  return "$status"
}

# Runs Node's test runner in DIR on its test/*.test.js and records the counts of its TAP
# summary (todo counts as skipped). A run that ran no test fails. Returns node's status.
run_node_tests() {  # label dir
  local label=$1 dir=$2 status=0 report count failed skipped
  report=$(mktemp)
  (cd "$dir" && node --test --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$report" test/*.test.js) || status=$?
  count=$(sed -n 's/^# tests //p' "$report")
  failed=$(($(sed -n 's/^# fail //p' "$report") + $(sed -n 's/^# cancelled //p' "$report")))
  skipped=$(($(sed -n 's/^# skipped //p' "$report") + $(sed -n 's/^# todo //p' "$report")))
  rm -f "$report"
  if [ "${count:-0}" = 0 ]; then
    record 0 1 0 "$label: node ran no test"
    return 1
  fi
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    record "$((count - skipped))" 1 "$skipped" "$label: node --test failed"
  else
    record "$((count - failed - skipped))" "$failed" "$skipped" "$label"
  fi
  return "$status"
}

# Runs a command as one check of its own.
check() {  # label command...
  local label=$1
  shift
  if "$@"; then
    record 1 0 0 "$label"
  else
    record 0 1 0 "$label"
    return 1
  fi
}

failures() { awk '{ f += $2 } END { print f + 0 }' "$AULO_RESULTS"; }

summarise() {
  if [ -s "$AULO_RESULTS" ]; then
    awk '$2 > 0 { $1 = $2 = $3 = ""; sub(/^ +/, ""); print "== failed: " $0 }' "$AULO_RESULTS"
  fi
  awk '{ p += $1; f += $2; s += $3 }
    END { printf "%d passed, %d failed, %d skipped\n", p, f, s }' "$AULO_RESULTS"
}
