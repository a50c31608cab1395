#!/usr/bin/env bash
# Folder downloads through the program on loopback, side by side with bsdtar and zip
# writing the same tree as a stored (uncompressed) ZIP, and the program's peak memory
# during four parallel folder downloads:
#   bash bench/folder_download.sh [ROUNDS]     (default 3 rounds, alternating; medians are shown)
# The tree: 2,000 files of 1-256 KiB and four of 200 MiB (about 1 GiB), read from the page
# cache in every run. Build first; DROPVANE_BIN names another build. BASELINE_BIN names
# a second build measured in the same rounds, alternating with the first (before/after).
# Then: a resume of the archive's last MiB with and without the CRC cache, and planning a
# folder of 100,000 files (its time beside find(1), its memory per entry).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"

tree="$bench_work/tree"
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
block = os.urandom(256 * 1024)
for i in range(2000):
    folder = os.path.join(root, "set%02d" % (i % 40))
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
cat "$tree"/large*.bin >/dev/null  # into the page cache

start_program "$tree"
url="http://127.0.0.1:$program_port/$program_token/f/1/tree"
archive_bytes=$(curl -sf "$url" | wc -c)
ours_pid=$program_pid
if [ -n "${BASELINE_BIN:-}" ]; then
  program_bin="$BASELINE_BIN" start_program "$tree"
  base_url="http://127.0.0.1:$program_port/$program_token/f/1/tree"
  base_pid=$program_pid
  [ "$(curl -sf "$base_url" | wc -c)" = "$archive_bytes" ] || { echo "the two builds differ in size" >&2; exit 1; }
fi

cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
# Wall seconds of one run of a command line (output to /dev/null unless it says otherwise).
timed() {
  local start
  start=$(now)
  bash -c "$1" >/dev/null
  seconds_since "$start"
}
store_zip="--format zip --options zip:compression=store -cf - -C '$bench_work' tree"

declare -A runs
for _ in $(seq "$rounds"); do
  before=$(cpu_of "$ours_pid")
  runs[ours]+="$(timed "curl -sf -o /dev/null '$url'")"$'\n'
  runs[ours_cpu]+="$(awk -v a="$before" -v b="$(cpu_of "$ours_pid")" 'BEGIN {print b - a}')"$'\n'
  if [ -n "${BASELINE_BIN:-}" ]; then
    before=$(cpu_of "$base_pid")
    runs[base]+="$(timed "curl -sf -o /dev/null '$base_url'")"$'\n'
    runs[base_cpu]+="$(awk -v a="$before" -v b="$(cpu_of "$base_pid")" 'BEGIN {print b - a}')"$'\n'
  fi
  runs[tar_null]+="$(timed "bsdtar $store_zip")"$'\n'
  # The same writer into a pipe that another process drains, as the program's archive
  # is; bsdtar's default 10 KiB blocks would make it slower than its best.
  runs[tar_pipe]+="$(timed "bsdtar -b 2048 $store_zip | cat")"$'\n'
  runs[zip]+="$(timed "cd '$bench_work' && zip -0 -qr - tree")"$'\n'
done
speed() { mib_per_s "$archive_bytes" "$(grep . <<<"${runs[$1]}" | median)"; }

# Peak memory: four downloads at once.
reset_peak "$ours_pid"
pids=()
for _ in 1 2 3 4; do curl -sf -o /dev/null "$url" & pids+=($!); done
wait "${pids[@]}"
peak=$(peak_rss_mib "$ours_pid")

ours=$(speed ours)
row "folder download, MiB/s (1 GiB, 2,004 files, curl)" "$ours" "bsdtar store zip to /dev/null" "$(speed tar_null)" 'ratio>=0.8'
row "folder download, MiB/s" "$ours" "bsdtar, 1 MiB blocks, into a pipe" "$(speed tar_pipe)" 'ratio>=0.8'
row "folder download, MiB/s" "$ours" "zip -0 to /dev/null" "$(speed zip)"
row "program CPU s per folder download" "$(grep . <<<"${runs[ours_cpu]}" | median)"
if [ -n "${BASELINE_BIN:-}" ]; then
  row "folder download, MiB/s, baseline build" "$(speed base)" "bsdtar, 1 MiB blocks, into a pipe" "$(speed tar_pipe)" 'ratio>=0.8'
  row "program CPU s per folder download, baseline build" "$(grep . <<<"${runs[base_cpu]}" | median)"
fi
row "program's peak RSS during 4 parallel folder downloads, MiB" "$peak" - - 'max=32'

# Resuming: the last MiB of the archive, which needs every file's CRC-32, once the program
# has sent the archive whole (its CRC cache knows them) and in a program just started
# (it reads the whole folder again to learn them).
resume_range="-r $((archive_bytes - 1048576))-"
resume_warm=$(timed "curl -sf $resume_range -o /dev/null '$url'")
start_program "$tree"
resume_cold=$(timed "curl -sf $resume_range -o /dev/null 'http://127.0.0.1:$program_port/$program_token/f/1/tree'")
row "resume at the archive's last MiB, s, CRCs from the cache" "$resume_warm" "a whole download" \
  "$(grep . <<<"${runs[ours]}" | median)"
row "resume at the archive's last MiB, s, CRCs read again" "$resume_cold" "a whole download" \
  "$(grep . <<<"${runs[ours]}" | median)"

# Planning: 100,000 files of 100 bytes in 100 folders. A HEAD request plans the archive
# (every file listed and opened once) and sends only its headers; find(1) lists the same
# tree with every file's size and time. The plan's memory is the program's peak during
# its first HEAD request beyond its resident size before it.
many="$bench_work/many"
python3 - "$many" <<'PY'
import os, sys
root = sys.argv[1]
for folder in range(100):
    path = os.path.join(root, "album %03d" % folder)
    os.makedirs(path)
    for i in range(1000):
        with open(os.path.join(path, "IMG_%05d.jpg" % (folder * 1000 + i)), "wb") as f:
            f.write(b"x" * 100)
PY
find "$many" >/dev/null
start_program "$many"
many_url="http://127.0.0.1:$program_port/$program_token/f/1/many"
sleep 3  # the folder's size count walks it once
idle=$(rss_mib "$program_pid")
reset_peak "$program_pid"
curl -sfI "$many_url" >/dev/null
plan_peak=$(peak_rss_mib "$program_pid")
for _ in $(seq "$rounds"); do
  runs[plan]+="$(timed "curl -sfI '$many_url'")"$'\n'
  runs[find]+="$(timed "find '$many' -printf '%s %T@\\n'")"$'\n'
done
row "planning 100,000 files, s (HEAD request)" "$(grep . <<<"${runs[plan]}" | median)" \
  "find, every file's size and time" "$(grep . <<<"${runs[find]}" | median)"
row "plan's memory, bytes per entry (100,100 entries)" \
  "$(awk -v a="$idle" -v b="$plan_peak" 'BEGIN {printf "%.0f", (b - a) * 1048576 / 100100}')"
print_rows
