#!/usr/bin/env bash
# Several items as one archive, beside a folder download of the same bytes, in the same
# rounds (alternating):
#   bash bench/chosen_download.sh [ROUNDS]     (default 3 rounds; medians are shown)
# The tree: a folder of 2,000 files of 1-256 KiB in 40 sub-folders and four files of
# 200 MiB (about 1.2 GiB), read from the page cache in every run. The folder download
# shares the whole folder; the choice shares the four large files and the sub-folders'
# folder as five items and gets them as one archive. Build first; DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"

all="$bench_work/all"
python3 - "$all" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
block = os.urandom(256 * 1024)
for i in range(2000):
    folder = os.path.join(root, "sets", "set%02d" % (i % 40))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1024, 256 * 1024)
    start = rng.randint(0, len(block) - size)
    with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
        f.write(block[start:start + size])
big = os.urandom(1 << 20)
for i in range(4):
    with open(os.path.join(root, "large%d.bin" % i), "wb") as f:
        for _ in range(200):
            f.write(big)
PY
cat "$all"/large*.bin >/dev/null  # into the page cache

start_program "$all" "$all"/large0.bin "$all"/large1.bin "$all"/large2.bin "$all"/large3.bin "$all/sets"
base="http://127.0.0.1:$program_port/$program_token"
folder_url="$base/f/1/all"
chosen_url="$base/sel/2-3-4-5-6/chosen.zip"
folder_bytes=$(curl -sf "$folder_url" | wc -c)
chosen_bytes=$(curl -sf "$chosen_url" | wc -c)

timed() {
  local start
  start=$(now)
  curl -sf -o /dev/null "$1"
  seconds_since "$start"
}
declare -A runs
for _ in $(seq "$rounds"); do
  runs[folder]+="$(timed "$folder_url")"$'\n'
  runs[chosen]+="$(timed "$chosen_url")"$'\n'
done
speed() { mib_per_s "$2" "$(grep . <<<"${runs[$1]}" | median)"; }

row "several items as one archive, MiB/s (5 items, 2,004 files, curl)" "$(speed chosen "$chosen_bytes")" \
  "a folder download of the same files" "$(speed folder "$folder_bytes")" 'ratio>=0.9'
print_rows
