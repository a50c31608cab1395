#!/usr/bin/env bash
# Builds the fuzz targets (clang, in build-fuzz) and runs them, then prints a table.
#
#   bash fuzz/run.sh [TARGET...]                 each target for 30 seconds
#   bash fuzz/run.sh --seconds N [TARGET...]     each target for N seconds
#   bash fuzz/run.sh --long [--runs N] [TARGET...]
#                                                each target until it has run N inputs
#                                                (default 10 million), however long it takes
#   --jobs J                                     targets run side by side (default 2)
#
# Targets are named after fuzz/fuzz_<name>.cpp; without names, every one runs. The seeds in
# fuzz/corpus/<name>/ are only read; what the fuzzer learns is kept in build-fuzz/corpus/<name>/
# and used again by the next run. A finding ends that target's run with the input saved as
# build-fuzz/findings/<name>-*, its log in build-fuzz/logs/<name>.log, and a non-zero exit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

seconds=30
runs=""
jobs=2
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --long) seconds=""; runs="${runs:-10000000}"; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n "2,13p" "$0"; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DDROPVANE_FUZZ=ON -DDROPVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_targets >/dev/null

mkdir -p "$build/logs" "$build/findings"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
# A thread started under the address checker clears the checker's record of its whole stack,
# by mmap when that record is large, and every mmap stops the other threads' cores. With
# 8 MiB stacks this (for the thread of each folder download) held http_request to two thirds
# of its speed; threads get 2 MiB stacks here, and such records are cleared in place.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}clear_shadow_mmap_threshold=4194304"
ulimit -s 2048 2>/dev/null || true

run_target() {
  local name="$1" program="$build/fuzz/fuzz_$1"
  local seeds="$root/fuzz/corpus/$name" learned="$build/corpus/$name"
  if [ ! -x "$program" ]; then
    echo "no fuzz target named $name" >"$build/logs/$name.log"
    return 2
  fi
  mkdir -p "$learned"
  local args=(-print_final_stats=1 -timeout=20 -max_len=16384 -rss_limit_mb=4096
              "-artifact_prefix=$build/findings/$name-")
  [ -n "$seconds" ] && args+=("-max_total_time=$seconds")
  [ -n "$runs" ] && args+=("-runs=$runs")
  [ -f "$root/fuzz/$name.dict" ] && args+=("-dict=$root/fuzz/$name.dict")
  [ -d "$seeds" ] || seeds=""
  "$program" "${args[@]}" "$learned" ${seeds:+"$seeds"} >"$build/logs/$name.log" 2>&1
}

# Runs the targets, at most $jobs at once; each one's exit status lands in logs/<name>.status.
pids=()
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  ( status=0; run_target "$name" || status=$?; echo "$status" >"$build/logs/$name.status" ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
printf '%-22s %14s %9s %8s  %s\n' target executions seconds corpus result
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  status="$(cat "$build/logs/$name.status" 2>/dev/null || echo 2)"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  elapsed="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  corpus="$(find "$build/corpus/$name" -type f 2>/dev/null | wc -l)"
  result=ok
  if [ "$status" != 0 ]; then
    result="FINDING (exit $status): see $log"
    failed=1
  fi
  printf '%-22s %14s %9s %8s  %s\n' "$name" "${executions:--}" "${elapsed:--}" "$corpus" "$result"
done
if ((failed)); then
  for name in "${targets[@]}"; do
    if [ "$(cat "$build/logs/$name.status" 2>/dev/null || echo 2)" != 0 ]; then
      echo "--- $name"
      grep -E 'ERROR|check failed|malformed|SUMMARY|runtime error|Test unit written|no fuzz target' \
        "$build/logs/$name.log" | head -20 || true
    fi
  done
fi
exit "$failed"
