#!/usr/bin/env bash
# Builds Dropvane and runs it; arguments go to the program (for example --headless PATH...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target dropvane -j"$(nproc)"
exec ./build/dropvane "$@"
