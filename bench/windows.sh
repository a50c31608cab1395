#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, on loopback: "/__ping" requests/s,
# a file download and an upload with the phone page's protocol (16 MiB chunks, three in
# flight), each checked against the file:
#   bash bench/windows.sh [ROUNDS]      (default 3 rounds, alternating; medians are shown)
# SIZE_MIB (default 1024) sets the file's size. Build both first (scripts/run.sh and
# scripts/build-windows.sh); DROPVANE_BIN names the Linux build, DROPVANE_WINDOWS_BIN the
# Windows one, DROPVANE_EMULATOR Wine's launcher and DROPVANE_LAUNCHER the launcher of
# tests/wine (built with the Windows tests). Wine runs in a prefix of this run's own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
size_mib=${SIZE_MIB:-1024}
size=$((size_mib * 1024 * 1024))
client="$(dirname "$0")/upload_client.py"
windows_bin="${DROPVANE_WINDOWS_BIN:-$bench_root/build-windows/dropvane.exe}"
emulator="${DROPVANE_EMULATOR:-/usr/lib/wine/wine64}"
launcher="${DROPVANE_LAUNCHER:-$bench_root/build-windows/tests/wine_launcher.exe}"
[ -f "$launcher" ] || { echo "no launcher at $launcher: build it (cmake --build build-windows --target wine_launcher)" >&2; exit 1; }

export WINEPREFIX="$bench_work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wineserver="$(dirname "$emulator")/wineserver"
# The prefix, then a server that stays for the run (see scripts/test-windows.sh).
"$emulator" wineboot --init </dev/null >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1; bench_cleanup' EXIT

file="$bench_work/big.bin"
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null

start_program "$file"
linux_port=$program_port linux_token=$program_token linux_home=$program_home
program_bin="$windows_bin" program_emulator="$emulator" program_launcher="$launcher" start_program "$file"
wine_port=$program_port wine_token=$program_token wine_home=$program_home

ping_rate() { wrk -t2 -c64 -d8s "http://127.0.0.1:$1/__ping" | awk '/^Requests\/sec:/ {printf "%.0f", $2}'; }
download_speed() {  # PORT TOKEN -> MiB/s
  local speed got
  read -r speed got < <(curl -s -o /dev/null -w '%{speed_download} %{size_download}\n' "http://127.0.0.1:$1/$2/f/1")
  [ "$got" = "$size" ] || { echo "port $1 gave $got bytes, not $size" >&2; exit 1; }
  awk -v s="$speed" 'BEGIN {printf "%.0f", s / 1048576}'
}
upload_seconds() {  # PORT TOKEN HOME -> seconds
  local received="$3/profile/Downloads/Dropvane/big.bin" seconds
  seconds=$(python3 "$client" chunks "$1" "$2" "$file")
  cmp -s "$file" "$received" || { echo "the upload to port $1 differs from the file sent" >&2; exit 1; }
  rm -f "$received"
  echo "$seconds"
}

declare -A results
for _ in $(seq "$rounds"); do
  for build in linux wine; do
    port_var="${build}_port" token_var="${build}_token" home_var="${build}_home"
    results[${build}_ping]+="$(ping_rate "${!port_var}")"$'\n'
    results[${build}_download]+="$(download_speed "${!port_var}" "${!token_var}")"$'\n'
    results[${build}_upload]+="$(upload_seconds "${!port_var}" "${!token_var}" "${!home_var}")"$'\n'
  done
done
med() { grep . <<<"${results[$1]}" | median; }

under_wine="the Windows build under Wine"
row '"/__ping" requests/s (wrk -t2 -c64 -d8s), the Linux build' "$(med linux_ping)" "$under_wine" "$(med wine_ping)"
row "file download, MiB/s (${size_mib} MiB file, curl), the Linux build" "$(med linux_download)" "$under_wine" \
  "$(med wine_download)"
row "upload, MiB/s (${size_mib} MiB in 16 MiB chunks, 3 in flight), the Linux build" \
  "$(mib_per_s "$size" "$(med linux_upload)")" "$under_wine" "$(mib_per_s "$size" "$(med wine_upload)")"
print_rows
