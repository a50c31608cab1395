#!/usr/bin/env bash
# The CRC-32 implementations the archive writer can use, 4 GiB in 1 MiB pieces through each:
#   bash bench/crc.sh [ROUNDS]        (default 3; medians are shown)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"
g++ -std=c++20 -O2 -o "$bench_work/crc" "$bench_root/bench/crc.cpp" -lz -lisal
"$bench_work/crc" "$rounds" | tee "$bench_work/crc.out"
grep -q 'same result: NO' "$bench_work/crc.out" && { echo "the two gave different CRCs" >&2; exit 1; }
gib_per_s() { awk -v field="$1" '{for (i = 1; i < NF; ++i) if ($i == field) {v = $(i + 1); print v + 0}}' "$bench_work/crc.out" | median; }
row "CRC-32, GiB/s (ISA-L, as the archive writer uses)" "$(gib_per_s crc32_gzip_refl:)" "zlib crc32" "$(gib_per_s crc32:)"
print_rows
