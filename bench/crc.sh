#!/usr/bin/env bash
# Compares the CRC-32 implementations the archive writer can use (4 GiB through each, 3 rounds).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -o "$out/crc" "$here/crc.cpp" -lz -lisal
"$out/crc"
