#!/usr/bin/env bash
# File downloads on loopback against nginx serving the same file (sendfile on): one
# stream, four streams at once, random 64 KiB Range requests on keep-alive connections,
# the server's CPU time per GiB, and the program's memory:
#   bash bench/download.sh [ROUNDS]      (default 3 rounds, alternating; medians are shown)
# SIZE_MIB (default 2048) sets the file's size, RANGE_SECONDS (5) each Range run's length.
# Build first; DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
size_mib=${SIZE_MIB:-2048}
range_seconds=${RANGE_SECONDS:-5}
size=$((size_mib * 1024 * 1024))

mkdir -p "$bench_work/share"
file="$bench_work/share/big.bin"
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null  # in the page cache, so the disk is not what is measured

start_program "$file"
idle_rss=$(rss_mib "$program_pid")
ours_url="http://127.0.0.1:$program_port/$program_token/f/1/big.bin"
start_nginx "location = /big.bin { alias $file; }"
nginx_url="http://127.0.0.1:$nginx_port/big.bin"

cat >"$bench_work/range.lua" <<LUA
local size = $size
local piece = 65536
math.randomseed(42)
request = function()
    local first = math.random(0, size - piece)
    return wrk.format("GET", nil, { Range = "bytes=" .. first .. "-" .. (first + piece - 1) })
end
LUA

# CPU time used so far by a process and its threads, or by nginx's workers, in seconds.
cpu_seconds() {
  local pids=("$1")
  [ "$1" = "$nginx_pid" ] && mapfile -t pids < <(pgrep -P "$nginx_pid")
  local pid ticks=0
  for pid in "${pids[@]}"; do ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {print t / hz}'
}

one_stream() {  # URL SERVER_PID -> "MiB/s CPU-s-per-GiB"
  local before speed got
  before=$(cpu_seconds "$2")
  read -r speed got < <(curl -s -o /dev/null -w '%{speed_download} %{size_download}\n' "$1")
  [ "$got" = "$size" ] || { echo "$1 gave $got bytes, not $size" >&2; exit 1; }
  awk -v s="$speed" -v c="$(cpu_seconds "$2")" -v b="$before" -v mib="$size_mib" \
    'BEGIN {printf "%.0f %.2f\n", s / 1048576, (c - b) / (mib / 1024)}'
}
four_streams() {  # URL -> MiB/s of the four together
  local start pids=()
  start=$(now)
  for _ in 1 2 3 4; do curl -sf -o /dev/null "$1" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "a download of $1 failed" >&2; exit 1; }; done
  mib_per_s "$((4 * size))" "$(seconds_since "$start")"
}
ranges() { wrk -t1 -c4 -d"${range_seconds}s" -s "$bench_work/range.lua" "$1" | awk '/^Requests\/sec/ {printf "%.0f", $2}'; }

declare -A results
peak=0
for _ in $(seq "$rounds"); do
  results[ours_one]+="$(one_stream "$ours_url" "$program_pid")"$'\n'
  results[nginx_one]+="$(one_stream "$nginx_url" "$nginx_pid")"$'\n'
  reset_peak "$program_pid"
  results[ours_four]+="$(four_streams "$ours_url")"$'\n'
  peak=$(awk -v a="$peak" -v b="$(peak_rss_mib "$program_pid")" 'BEGIN {print (b > a) ? b : a}')
  results[nginx_four]+="$(four_streams "$nginx_url")"$'\n'
  results[ours_ranges]+="$(ranges "$ours_url")"$'\n'
  results[nginx_ranges]+="$(ranges "$nginx_url")"$'\n'
done
med() { grep . <<<"${results[$1]}" | cut -d' ' -f"${2:-1}" | median; }

row "file download, 1 stream, MiB/s (${size_mib} MiB file, curl)" "$(med ours_one)" nginx "$(med nginx_one)" 'ratio>=1.0'
row "file download, 4 streams at once, MiB/s in all" "$(med ours_four)" nginx "$(med nginx_four)" 'ratio>=1.0'
row "random 64 KiB Range requests/s (wrk, 4 keep-alive connections)" "$(med ours_ranges)" nginx "$(med nginx_ranges)" 'ratio>=1.0'
row "server CPU s per GiB sent, 1 stream (less is better)" "$(med ours_one 2)" nginx "$(med nginx_one 2)"
row "program's RSS when idle, MiB" "$idle_rss"
row "program's peak RSS during 4 parallel file downloads, MiB" "$peak" - - 'max=24'
print_rows
