#!/usr/bin/env bash
# Builds Dropvane and runs it; arguments go to the program (for example --headless PATH...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
# A build of its own without the tests, whose tools only scripts/test.sh installs.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROPVANE_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)"
exec ./build-run/dropvane "$@"
