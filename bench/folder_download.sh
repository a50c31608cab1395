#!/usr/bin/env bash
# Folder downloads through the program, side by side with bsdtar and zip writing the same
# tree as a stored (uncompressed) ZIP to /dev/null, and the program's peak memory during
# four parallel folder downloads:
#   bash bench/folder_download.sh [runs]     (default 3 runs each; medians are shown)
# The tree: 2,000 files of 1-256 KiB and four of 200 MiB (about 1 GiB), read from the page
# cache in every run. Everything runs on loopback. Build first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${DROPVANE_BIN:-$root/build/dropvane}"
runs="${1:-3}"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

tree="$work/tree"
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
tree_bytes=$(du -sb --apparent-size "$tree" | cut -f1)
cat "$tree"/large*.bin >/dev/null  # into the page cache

mkdir -p "$work/home"
LOCALAPPDATA="$work/home/appdata" USERPROFILE="$work/home/profile" "$bin" --headless "$tree" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "Same network" "$work/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.* on port \([0-9]*\)$/\1/p' "$work/out")
token=$(cat "$work/home/appdata/Dropvane/token.txt")
url="http://127.0.0.1:$port/$token/f/1/tree"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
program_cpu() { awk '{print ($14 + $15) / 100}' "/proc/$pid/stat"; }
# One run of a command with its output to /dev/null: "wall-seconds cpu-seconds", the CPU
# being the command's own, or the program's when the command is its client.
run_once() {
  local TIMEFORMAT='%R %U %S' times before after
  before=$(program_cpu)
  times=$({ time "$@" >/dev/null; } 2>&1)
  after=$(program_cpu)
  awk -v t="$times" -v a="$before" -v b="$after" -v ours="$ours_cpu" \
    'BEGIN {split(t, f, " "); print f[1], ours ? b - a : f[2] + f[3]}'
}
# Median wall and CPU seconds of `runs` runs.
timed() {
  local results
  results=$(for _ in $(seq "$runs"); do run_once "$@"; done)
  echo "$(cut -d' ' -f1 <<<"$results" | median) $(cut -d' ' -f2 <<<"$results" | median)"
}

archive_bytes=$(curl -sf "$url" | wc -c)
ours_cpu=1
read -r ours ours_cpu_s < <(timed curl -sf -o /dev/null "$url")
ours_cpu=0
read -r tar_time tar_cpu < <(timed bsdtar --format zip --options zip:compression=store -cf - -C "$work" tree)
read -r zip_time zip_cpu < <(cd "$work" && timed zip -0 -qr - tree)

# Peak memory: four downloads at once; VmHWM is the most the process has ever held.
for _ in 1 2 3 4; do curl -sf -o /dev/null "$url" & done
wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")

mib_per_s() { awk -v bytes="$archive_bytes" -v t="$1" 'BEGIN {printf "%.0f", bytes / 1048576 / t}'; }
echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo); medians of $runs runs"
echo "Tree: $tree_bytes bytes in 2,004 files; archive: $archive_bytes bytes; CPU s: the program's own for its row"
printf '%-48s %9s %8s %10s %9s\n' "Measure" "seconds" "MiB/s" "vs bsdtar" "CPU s"
row() {
  printf '%-48s %9.2f %8s %10.2f %9.2f\n' "$1" "$2" "$(mib_per_s "$2")" \
    "$(awk -v a="$2" -v b="$tar_time" 'BEGIN {print b/a}')" "$3"
}
row "folder download (program; curl over loopback)" "$ours" "$ours_cpu_s"
row "bsdtar --format zip, store, to /dev/null" "$tar_time" "$tar_cpu"
row "zip -0 -qr - to /dev/null" "$zip_time" "$zip_cpu"
printf '%-48s %9s\n' "program's peak RSS, four parallel folder downloads (MiB)" "$(awk -v k="$peak_kib" 'BEGIN {printf "%.1f", k/1024}')"
