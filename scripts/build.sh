#!/usr/bin/env bash
# Builds build/quorvel (Release), installing missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quorvel
