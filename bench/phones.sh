#!/usr/bin/env bash
# Many phones at once on loopback: PHONES (default 16) scripted clients each send a file of
# SIZE_MIB (default 256) as the phone page does (16 MiB chunks, three in flight), all at the
# same time. Prints their total rate and the program's peak memory meanwhile:
#   bash bench/phones.sh [ROUNDS]        (default 3 rounds; medians are shown)
# Every received file is compared with the file sent. Build first; DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
phones=${PHONES:-16}
size_mib=${SIZE_MIB:-256}
client="$(dirname "$0")/upload_client.py"

file="$bench_work/phone.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
start_program
received="$program_home/profile/Downloads/Dropvane"

seconds=() peak=0
for _ in $(seq "$rounds"); do
  sync
  reset_peak "$program_pid"
  start=$(now)
  clients=()
  for number in $(seq "$phones"); do
    # Each phone from an address of its own, as on a real network.
    UPLOAD_FROM="127.0.1.$number" python3 "$client" chunks "$program_port" "$program_token" "$file" >/dev/null &
    clients+=($!)
  done
  for pid in "${clients[@]}"; do wait "$pid"; done
  seconds+=("$(seconds_since "$start")")
  peak=$(awk -v a="$peak" -v b="$(peak_rss_mib "$program_pid")" 'BEGIN {print (b > a) ? b : a}')
  count=0
  for stored in "$received"/phone*.bin; do
    cmp -s "$file" "$stored" || { echo "$stored differs from the file sent" >&2; exit 1; }
    count=$((count + 1))
  done
  [ "$count" -eq "$phones" ] || { echo "$count files received, not $phones" >&2; exit 1; }
  rm -f "$received"/phone*.bin
done

row "upload from ${phones} phones at once, MiB/s in all (${size_mib} MiB each)" \
  "$(mib_per_s $((phones * size_mib * 1024 * 1024)) "$(printf '%s\n' "${seconds[@]}" | median)")"
row "program's peak RSS during ${phones} uploads at once, MiB" "$peak" "" "" 'max=64'
print_rows
