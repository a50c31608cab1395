#!/usr/bin/env bash
# Small answers: "/__ping" against nginx serving the same 9 bytes, and the desktop page's
# "state" poll, with wrk on loopback:
#   bash bench/requests.sh [ROUNDS]        (default 3 rounds, alternating; medians are shown)
# Build first (scripts/run.sh or scripts/test.sh); DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"

start_program
printf dropvane >"$bench_work/ping.txt"
start_nginx "location = /__ping { default_type text/plain; alias $bench_work/ping.txt; }"
for port in "$program_port" "$nginx_port"; do
  [ "$(curl -s "http://127.0.0.1:$port/__ping")" = dropvane ] || { echo "port $port does not answer the ping" >&2; exit 1; }
done

# wrk's requests per second and p99 latency (in ms) of one run.
wrk_run() {
  local out
  out=$(wrk -t2 -c64 -d8s --latency "$@")
  awk '/^Requests\/sec:/ {rps = $2}
       $1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                    else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; p99 = v}
       END {print rps, p99}' <<<"$out"
}

ours=() theirs=() state=()
for _ in $(seq "$rounds"); do
  ours+=("$(wrk_run "http://127.0.0.1:$program_port/__ping")")
  theirs+=("$(wrk_run "http://127.0.0.1:$nginx_port/__ping")")
  # The window's poll: a LAN address lookup, the QR codes and the JSON.
  state+=("$(wrk_run "http://127.0.0.1:$program_port/a/$program_key/state" -H "Host: 127.0.0.1:$program_port")")
done
column_median() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }

row '"/__ping" requests/s (wrk -t2 -c64 -d8s)' "$(column_median 1 "${ours[@]}" | xargs printf '%.0f')" \
  nginx "$(column_median 1 "${theirs[@]}" | xargs printf '%.0f')" 'ratio>=0.9'
row '"/__ping" p99 latency, ms (less is better)' "$(column_median 2 "${ours[@]}")" nginx "$(column_median 2 "${theirs[@]}")"
row 'desktop "state" requests/s (same wrk)' "$(column_median 1 "${state[@]}" | xargs printf '%.0f')"
row 'desktop "state" p99 latency, ms' "$(column_median 2 "${state[@]}")"
print_rows
if grep -q '^Same network: none' "$program_home/out"; then
  echo "(no same-network link here: the state answers carried no QR code)"
fi
