#!/usr/bin/env bash
# Uploads on loopback: a file sent to the program as the phone page sends it (16 MiB
# chunks, three in flight, each on its own keep-alive connection), against nginx taking
# the same pieces as WebDAV PUTs of files of their own, the same bytes in one WebDAV PUT,
# and dd writing them to the same file system; and the program's peak memory meanwhile:
#   bash bench/upload.sh [ROUNDS]        (default 3 rounds, alternating; medians are shown)
# SIZE_MIB (default 1024) sets the file's size. Every upload is compared with the file
# sent. Build first; DROPVANE_BIN names another build. COMPARE_BIN names a second build (say,
# of the commit before a change), which takes the same uploads in the same rounds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
size_mib=${SIZE_MIB:-1024}
size=$((size_mib * 1024 * 1024))
client="$(dirname "$0")/upload_client.py"

file="$bench_work/big.bin"
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null

if [ -n "${COMPARE_BIN:-}" ]; then
  program_bin="$COMPARE_BIN" start_program
  compare_pid=$program_pid compare_port=$program_port compare_token=$program_token
  compare_received="$program_home/profile/Downloads/Dropvane/big.bin"
fi
start_program
received="$program_home/profile/Downloads/Dropvane/big.bin"
# nginx writes a body into its temporary folder through this buffer, then renames the
# file into place; 1 MiB is the program's own buffer.
start_nginx "location /dav/ { dav_methods PUT; client_max_body_size 0; client_body_buffer_size 1m; }"
mkdir -p "$nginx_dir/html/dav"

# Each timed run follows an untimed one of the same contestant and starts with nothing
# waiting to be written back; it removes what it wrote. On a virtual machine that hands
# free memory back to its host, the first run to take memory after a pause pays the host
# for every page (about 1.7 s per GiB here, more than the copies themselves), so a run of
# its own goes first.
checked_run() {  # OUTPUT COMMAND... -> seconds
  "${@:2}" >/dev/null
  rm -f "$1"
  sync
  local seconds
  seconds=$("${@:2}")
  cmp -s "$file" "$1" || { echo "$1 differs from the file sent" >&2; exit 1; }
  rm -f "$1"
  echo "$seconds"
}
dd_run() {
  local start
  start=$(now)
  dd if="$file" of="$bench_work/dd.out" bs=16M status=none
  seconds_since "$start"
}

# The pieces nginx stored, joined again, must be the file.
checked_pieces() {  # COMMAND... -> seconds
  "$@" >/dev/null
  rm -f "$nginx_dir"/html/dav/piece.*
  sync
  local seconds
  seconds=$("$@")
  cat "$nginx_dir"/html/dav/piece.* | cmp -s "$file" - || { echo "the pieces differ from the file sent" >&2; exit 1; }
  rm -f "$nginx_dir"/html/dav/piece.*
  echo "$seconds"
}

ours=() theirs=() dd=() pieces=() compared=()
peak=0
for _ in $(seq "$rounds"); do
  reset_peak "$program_pid"
  ours+=("$(checked_run "$received" python3 "$client" chunks "$program_port" "$program_token" "$file")")
  peak=$(awk -v a="$peak" -v b="$(peak_rss_mib "$program_pid")" 'BEGIN {print (b > a) ? b : a}')
  theirs+=("$(checked_run "$nginx_dir/html/dav/big.bin" python3 "$client" put "$nginx_port" /dav/big.bin "$file")")
  dd+=("$(checked_run "$bench_work/dd.out" dd_run)")
  pieces+=("$(checked_pieces python3 "$client" puts "$nginx_port" /dav/piece "$file")")
  if [ -n "${COMPARE_BIN:-}" ]; then
    compared+=("$(checked_run "$compare_received" python3 "$client" chunks "$compare_port" "$compare_token" "$file")")
  fi
done
speed() { mib_per_s "$size" "$(printf '%s\n' "$@" | median)"; }

row "upload, MiB/s (${size_mib} MiB in 16 MiB chunks, 3 in flight)" "$(speed "${ours[@]}")" \
  "dd bs=16M, same file system" "$(speed "${dd[@]}")" 'ratio>=0.5'
row "upload, MiB/s" "$(speed "${ours[@]}")" "nginx WebDAV PUTs of the same 16 MiB pieces, 3 in flight" \
  "$(speed "${pieces[@]}")" 'ratio>=1.0'
row "upload, MiB/s" "$(speed "${ours[@]}")" "nginx WebDAV PUT, 1 stream" "$(speed "${theirs[@]}")" 'ratio>1.0'
if [ -n "${COMPARE_BIN:-}" ]; then
  row "upload, MiB/s, this build" "$(speed "${ours[@]}")" "the same, COMPARE_BIN's build" "$(speed "${compared[@]}")" \
    'ratio>=0.95'
  row "upload, MiB/s, COMPARE_BIN's build" "$(speed "${compared[@]}")" "dd bs=16M, same file system" \
    "$(speed "${dd[@]}")"
fi
row "program's peak RSS during an upload, MiB" "$peak"
print_rows
