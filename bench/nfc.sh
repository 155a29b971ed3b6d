#!/usr/bin/env bash
# Prints the time nfc and foldKey take per entry name (Release build).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target nfc_bench >/dev/null
build-bench/nfc_bench
