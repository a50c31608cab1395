#!/usr/bin/env bash
# What a download costs while its reader does not read: 64 file downloads and then 64
# folder downloads (the program's cap on transfers at once) whose readers take a little
# and then stop, with the program's resident memory before and while they stall:
#   bash bench/stalled.sh
# Build first; DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
count=64

share="$bench_work/share"
mkdir -p "$share/album"
head -c $((256 << 20)) /dev/urandom >"$share/big.bin"
for number in 1 2 3 4; do head -c $((16 << 20)) /dev/urandom >"$share/album/$number.bin"; done
cat "$share/big.bin" "$share"/album/* >/dev/null  # into the page cache

start_program "$share/big.bin" "$share/album"

# Opens `count` downloads of PATH from as many loopback addresses (each client may hold only
# a few transfers), reads 64 KiB of each and then stops reading; prints the program's
# resident memory in MiB once the stalled transfers have settled, and holds them until
# its standard input closes.
stall() {
  python3 - "$program_port" "$1" "$count" "$program_pid" <<'PY'
import socket, sys, time
port, path, count, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
held = []
for number in range(count):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    sock.bind((f"127.0.1.{1 + number}", 0))
    sock.connect(("127.0.0.1", port))
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    got = 0
    while got < 64 * 1024:
        got += len(sock.recv(64 * 1024))
    held.append(sock)
time.sleep(3)
for line in open(f"/proc/{pid}/status"):
    if line.startswith("VmRSS:"):
        print(f"{int(line.split()[1]) / 1024:.1f}")
PY
}

idle=$(rss_mib "$program_pid")
files=$(stall "/$program_token/f/1/big.bin")
folders=$(stall "/$program_token/f/2/album.zip")
per_transfer() { awk -v a="$1" -v b="$idle" -v n="$count" 'BEGIN {printf "%.2f", (a - b) / n}'; }
row "program's RSS, idle, MiB" "$idle"
row "RSS with $count stalled file downloads, MiB" "$files"
row "  per stalled file download, MiB" "$(per_transfer "$files")" - - 'max=0.1'
row "RSS with $count stalled folder downloads, MiB" "$folders"
row "  per stalled folder download, MiB" "$(per_transfer "$folders")" - - 'max=0.75'
print_rows
