#!/usr/bin/env bash
# The cost of one file on loopback: COUNT (default 2000) files of SIZE bytes (default 4096)
# sent one after another on one keep-alive connection, each an upload of one chunk as the
# phone page sends a photo, against nginx storing each as a WebDAV PUT of its own:
#   bash bench/per_file.sh [ROUNDS]      (default 3 rounds; medians are shown)
# COMPARE_BIN names a second build (say, of the commit before a change), which takes the same
# files in the same rounds. Build first; DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
count=${COUNT:-2000}
size=${SIZE:-4096}
client="$(dirname "$0")/upload_client.py"

start_program
ours_port=$program_port ours_token=$program_token ours_recv="$program_home/profile/Downloads/Dropvane"
if [ -n "${COMPARE_BIN:-}" ]; then
  program_bin="$COMPARE_BIN" start_program
  compare_recv="$program_home/profile/Downloads/Dropvane"
fi
start_nginx "location /dav/ { dav_methods PUT; client_max_body_size 0; client_body_buffer_size 1m; }"
mkdir -p "$nginx_dir/html/dav"

# Each run removes what it stored; the count must be whole.
stored_run() {  # FOLDER COMMAND... -> microseconds a file
  local seconds stored
  seconds=$("${@:2}")
  stored=$(find "$1" -maxdepth 1 -type f ! -name '.*' | wc -l)
  [ "$stored" -eq "$count" ] || { echo "$stored files stored in $1, not $count" >&2; exit 1; }
  find "$1" -mindepth 1 -delete
  awk -v s="$seconds" -v n="$count" 'BEGIN {printf "%.0f", s / n * 1e6}'
}

ours=() theirs=() compared=()
for _ in $(seq "$rounds"); do
  ours+=("$(stored_run "$ours_recv" python3 "$client" files "$ours_port" "$ours_token" "$count" "$size")")
  theirs+=("$(stored_run "$nginx_dir/html/dav" python3 "$client" files "$nginx_port" /dav/ "$count" "$size")")
  if [ -n "${COMPARE_BIN:-}" ]; then
    compared+=("$(stored_run "$compare_recv" python3 "$client" files "$program_port" "$program_token" "$count" "$size")")
  fi
done
us() { printf '%s\n' "$@" | median; }
row "one file of ${size} B, one after another, µs each" "$(us "${ours[@]}")" \
  "nginx WebDAV PUT of each" "$(us "${theirs[@]}")" ''
if [ -n "${COMPARE_BIN:-}" ]; then
  row "one file of ${size} B, µs each, this build" "$(us "${ours[@]}")" "COMPARE_BIN" "$(us "${compared[@]}")" ''
fi
print_rows
