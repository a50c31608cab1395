#!/usr/bin/env bash
# What the open window costs while nothing happens: the program's CPU time (the run time of
# its threads) over SECONDS of the desktop page's poll, one "state" request
# every 800 ms on one keep-alive connection as the page sends it. The anchor is nginx
# answering the same poll with a copy of the same state answer, in the same run:
#   bash bench/idle_poll.sh [SECONDS]          (default 60)
# BEFORE_BIN names a second build (an earlier commit's) measured the same way, for a before
# and after. Build first (scripts/run.sh or scripts/test.sh); DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds="${1:-60}"

# The run time so far, in microseconds, of every thread of the processes given, one
# "tid time" line each (the scheduler's own count, finer than the clock ticks of
# /proc/<pid>/stat, which idle figures are smaller than). A thread that ends in between is
# not counted: the poll keeps one connection, and so one thread, for the whole run.
thread_times() {
  local pid task
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*; do
      awk -v tid="${task##*/}" '{printf "%s %d\n", tid, $1 / 1000}' "$task/schedstat" 2>/dev/null || true
    done
  done
}

# cpu_ms BEFORE AFTER: the milliseconds the threads ran between two thread_times.
cpu_ms() {
  awk 'NR == FNR {start[$1] = $2; next} {total += $2 - start[$1]} END {printf "%.1f", total / 1000}' "$1" "$2"
}

# poll PORT PATH HOST: the page's poll for the given time.
poll() {
  python3 - "$1" "$2" "$3" "$seconds" <<'PY'
import http.client, sys, time
port, path, host, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
end = time.monotonic() + seconds
next_poll = time.monotonic()
while next_poll < end:
    connection.request("GET", path, headers={"Host": host, "Cache-Control": "no-store"})
    response = connection.getresponse()
    response.read()
    assert response.status == 200, response.status
    next_poll += 0.8
    time.sleep(max(0, next_poll - time.monotonic()))
PY
}

# measure BIN: the program's CPU ms over the poll; leaves its state answer in state.json.
measure() {
  program_bin="$1" start_program
  local path="/a/$program_key/state" host="127.0.0.1:$program_port" before
  [ -f "$bench_work/state.json" ] || curl -s -H "Host: $host" "http://$host$path" >"$bench_work/state.json"
  sleep 1
  thread_times "$program_pid" >"$bench_work/t0"
  poll "$program_port" "$path" "$host"
  thread_times "$program_pid" >"$bench_work/t1"
  cpu_ms "$bench_work/t0" "$bench_work/t1"
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
}

after_ms=$(measure "$bench_bin")
before_ms=""
[ -n "${BEFORE_BIN:-}" ] && before_ms=$(measure "$BEFORE_BIN")

start_nginx "location = /state { default_type application/json; alias $bench_work/state.json; }"
sleep 1
nginx_pids=("$nginx_pid" $(pgrep -P "$nginx_pid"))
thread_times "${nginx_pids[@]}" >"$bench_work/t0"
poll "$nginx_port" /state "127.0.0.1:$nginx_port"
thread_times "${nginx_pids[@]}" >"$bench_work/t1"
nginx_ms=$(cpu_ms "$bench_work/t0" "$bench_work/t1")

row "CPU ms over ${seconds} s of the desktop page's poll" "$after_ms" "nginx, the same answer" "$nginx_ms"
if [ -n "$before_ms" ]; then
  row "the same, the build of BEFORE_BIN" "$before_ms" "nginx, the same answer" "$nginx_ms"
fi
print_rows
