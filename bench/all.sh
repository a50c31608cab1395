#!/usr/bin/env bash
# Every benchmark of the project, one table: each figure of the program beside nginx, the
# local zip tools or dd, the ratio, the goal and whether it is met, medians of ROUNDS runs:
#   bash bench/all.sh [ROUNDS]          (default 3; takes about 5 minutes with 3)
# Everything runs on loopback. Build first (scripts/run.sh or scripts/test.sh);
# DROPVANE_BIN names another build. Each script also runs on its own.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rounds="${1:-3}"
rows="$bench_work/all-rows"
log="$bench_work/log"

load() { cut -d' ' -f1-3 /proc/loadavg; }
first_line() { "$@" 2>&1 | head -n1; }

echo "Machine: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores," \
  "$(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory;" \
  "$(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "Program: $("$bench_bin" --version)"
echo "Tools: $(first_line nginx -v | sed 's|.*nginx/|nginx |'), $(first_line wrk -v | cut -d' ' -f1-2)," \
  "$(first_line curl --version | cut -d' ' -f1-2), $(first_line bsdtar --version | cut -d' ' -f1-2)," \
  "$(zip -v | sed -n 's/^This is Zip \([0-9.]*\).*/zip \1/p')"
echo "Load average (1, 5, 15 min) at start: $(load)"
echo "Medians of $rounds runs of each figure; everything on loopback."

for script in requests access download folder_download chosen_download stalled upload phones crc; do
  start=$SECONDS
  printf '%-16s' "$script" >&2
  if ! BENCH_ROWS="$rows" bash "$here/$script.sh" "$rounds" >"$log" 2>&1; then
    echo " failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  echo " $((SECONDS - start)) s" >&2
done

echo "Load average at end: $(load)"
echo
print_rows "$rows"
