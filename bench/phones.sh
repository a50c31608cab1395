#!/usr/bin/env bash
# Many phones at once on loopback: PHONES (default 16) scripted clients each send a file of
# SIZE_MIB (default 256) as the phone page does (16 MiB chunks, three in flight), all at the
# same time; in the same rounds, the same clients send the same pieces to nginx as WebDAV PUTs
# (the same streams at once), and as many dd processes write the same bytes at once, so that
# the figures tell whether the program or the disk is the limit. Prints the total rates and
# the program's peak memory meanwhile:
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
start_nginx "location /dav/ { dav_methods PUT; client_max_body_size 0; client_body_buffer_size 1m; }"
mkdir -p "$nginx_dir/html/dav" "$bench_work/dd"

# Runs COMMAND once per phone, all at once, with the phone's number in $number; prints the
# seconds until the last one ended.
all_at_once() {
  local start clients=() number pid
  start=$(now)
  for number in $(seq "$phones"); do
    # Each phone from an address of its own, as on a real network.
    UPLOAD_FROM="127.0.1.$number" number=$number bash -c "$1" >/dev/null &
    clients+=($!)
  done
  for pid in "${clients[@]}"; do wait "$pid"; done
  seconds_since "$start"
}

seconds=() nginx_seconds=() dd_seconds=() peak=0
for _ in $(seq "$rounds"); do
  sync
  reset_peak "$program_pid"
  seconds+=("$(all_at_once "python3 '$client' chunks '$program_port' '$program_token' '$file'")")
  peak=$(awk -v a="$peak" -v b="$(peak_rss_mib "$program_pid")" 'BEGIN {print (b > a) ? b : a}')
  count=0
  for stored in "$received"/phone*.bin; do
    cmp -s "$file" "$stored" || { echo "$stored differs from the file sent" >&2; exit 1; }
    count=$((count + 1))
  done
  [ "$count" -eq "$phones" ] || { echo "$count files received, not $phones" >&2; exit 1; }
  rm -f "$received"/phone*.bin

  sync
  nginx_seconds+=("$(all_at_once "python3 '$client' puts '$nginx_port' /dav/phone\$number '$file'")")
  for number in $(seq "$phones"); do
    cat "$nginx_dir/html/dav/phone$number".* | cmp -s "$file" - || { echo "nginx's pieces differ from the file sent" >&2; exit 1; }
  done
  rm -f "$nginx_dir"/html/dav/phone*

  sync
  dd_seconds+=("$(all_at_once "dd if='$file' of='$bench_work/dd/'\$number bs=16M status=none")")
  rm -f "$bench_work"/dd/*
done

total_rate() { mib_per_s $((phones * size_mib * 1024 * 1024)) "$(printf '%s\n' "$@" | median)"; }
row "upload from ${phones} phones at once, MiB/s in all (${size_mib} MiB each)" "$(total_rate "${seconds[@]}")" \
  "nginx WebDAV PUTs of the same pieces, the same streams at once" "$(total_rate "${nginx_seconds[@]}")" 'ratio>=1.0'
row "upload from ${phones} phones at once, MiB/s in all" "$(total_rate "${seconds[@]}")" \
  "${phones} dd bs=16M at once, same file system" "$(total_rate "${dd_seconds[@]}")" 'ratio>=0.5'
row "program's peak RSS during ${phones} uploads at once, MiB" "$peak" "" "" 'max=64'
print_rows
