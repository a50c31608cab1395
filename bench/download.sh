#!/usr/bin/env bash
# Download throughput of the program on loopback: one stream, four streams at once, and
# random 64 KiB Range requests on keep-alive connections, with the program's peak RSS.
#
#   bench/download.sh [PROGRAM...]      (default: build/dropvane)
#
# Each program given is measured in turn on the same file, so two builds can be set side
# by side. Needs curl and wrk. SIZE_MIB (default 1024) sets the file's size, RUNS (3) the
# tries per figure (the best is shown), RANGE_SECONDS (5) the length of the Range run.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
range_seconds=${RANGE_SECONDS:-5}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(build/dropvane)

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

file="$work/share/big.bin"
mkdir -p "$work/share"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # in the page cache, so the disk is not what is measured

cat >"$work/range.lua" <<LUA
local size = $((size_mib * 1024 * 1024))
local piece = 65536
math.randomseed(42)
request = function()
    local first = math.random(0, size - piece)
    return wrk.format("GET", nil, { Range = "bytes=" .. first .. "-" .. (first + piece - 1) })
end
LUA

# CPU time the program has used so far, in clock ticks: steadier than speed on a busy machine.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
mib_per_s() { awk -v bytes="$1" -v seconds="$2" 'BEGIN { printf "%.0f", bytes / seconds / 1048576 }'; }
now() { date +%s.%N; }

printf '%-40s %14s %12s %15s %12s %10s\n' program "1 stream MiB/s" "CPU s/GiB" "4 streams MiB/s" "Range req/s" "peak RSS"
for program in "${programs[@]}"; do
    home="$work/home"
    rm -rf "$home"
    mkdir -p "$home"
    LOCALAPPDATA="$home/appdata" USERPROFILE="$home/profile" "$program" --headless "$file" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 50); do grep -q "^Same network" "$work/out" 2>/dev/null && break; sleep 0.1; done
    port=$(sed -n 's/^Dropvane .* on port \([0-9]*\)$/\1/p' "$work/out")
    url="http://127.0.0.1:$port/$(cat "$home/appdata/Dropvane/token.txt")/f/1/big.bin"

    ticks_before=$(cpu_ticks "$pid")
    best_one=0
    for _ in $(seq "$runs"); do
        speed=$(curl -s -o /dev/null -w '%{speed_download}' "$url")
        best_one=$(awk -v a="$best_one" -v b="$speed" 'BEGIN { print (b > a) ? b : a }')
    done

    cpu_per_gib=$(awk -v t="$(( $(cpu_ticks "$pid") - ticks_before ))" -v hz="$(getconf CLK_TCK)" \
        -v gib="$(awk -v r="$runs" -v m="$size_mib" 'BEGIN { print r * m / 1024 }')" 'BEGIN { printf "%.2f", t / hz / gib }')

    best_four=0
    for _ in $(seq "$runs"); do
        start=$(now)
        for _ in 1 2 3 4; do curl -s -o /dev/null "$url" & done
        wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
        seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        speed=$(awk -v s="$seconds" -v bytes="$((4 * size_mib * 1048576))" 'BEGIN { print bytes / s }')
        best_four=$(awk -v a="$best_four" -v b="$speed" 'BEGIN { print (b > a) ? b : a }')
    done

    ranges=$(wrk -t1 -c4 -d"${range_seconds}s" -s "$work/range.lua" "$url" | awk '/^Requests\/sec/ { print $2 }')
    rss=$(awk '/^VmHWM/ { printf "%d MiB", $2 / 1024 }' "/proc/$pid/status")

    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=

    printf '%-40s %14s %12s %15s %12.0f %10s\n' "$program" \
        "$(mib_per_s "$best_one" 1)" "$cpu_per_gib" "$(mib_per_s "$best_four" 1)" "$ranges" "$rss"
done
