#!/usr/bin/env bash
# Builds Dropvane and every test, runs them all and prints a summary. The builds are the
# presets of CMakePresets.json, one a stage:
#   tests       unit, black-box and page tests (build/)
#   fuzz        every fuzz target for a short while (fuzz/run.sh; build-fuzz/)
#   asan        unit and black-box tests built with address and undefined-behaviour checks (build-asan/)
#   tsan        unit and black-box tests built with thread checks (build-tsan/)
#   windows     the Windows program cross-built, its unit and black-box tests under Wine
#               (scripts/test-windows.sh; build-windows/)
# Every stage runs by default; DROPVANE_CHECKS=plain runs only the first (a quick check while
# working).
# Arguments go to every ctest run (for example -R routing). DROPVANE_FUZZ_SECONDS sets the
# time of each fuzz target (default 30).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

summary=()
failed=0
# Runs one stage and notes how it went and how long it took.
stage() {
  local name="$1" started=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    summary+=("$(printf '%-6s %-8s %5d s' ok "$name" $((SECONDS - started)))")
  else
    summary+=("$(printf '%-6s %-8s %5d s' FAILED "$name" $((SECONDS - started)))")
    failed=1
  fi
}

plain_tests() {
  cmake --preset plain >/dev/null &&
    cmake --build --preset plain -j"$(nproc)" &&
    ctest --preset plain "$@"
}

# The unit and black-box tests of a build with run-time checks (the preset asan or tsan,
# built in build-asan/ or build-tsan/). The program's standard error is not kept by the
# black-box tests, so every report goes to a file, and any report fails the stage.
checked_tests() {
  local preset="$1"
  shift
  local reports="$PWD/build-$preset/sanitizer-reports"
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j"$(nproc)" || return 1
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  ASAN_OPTIONS="log_path=$reports/asan" \
  UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
  TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1" \
    ctest --preset "$preset" "$@" || status=1
  if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
      echo "--- $report"
      head -60 "$report"
    done
    status=1
  fi
  return "$status"
}

stage tests plain_tests "$@"
if [ "${DROPVANE_CHECKS:-all}" != plain ]; then
  stage fuzz bash fuzz/run.sh --seconds "${DROPVANE_FUZZ_SECONDS:-30}"
  stage asan checked_tests asan "$@"
  stage tsan checked_tests tsan "$@"
  stage windows bash scripts/test-windows.sh "$@"
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
