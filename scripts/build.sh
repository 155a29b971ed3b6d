#!/usr/bin/env bash
# Builds build/quorvel (Release), installing missing Debian packages first.
# clang, as for the macOS binaries: its zlib-ng compresses about 10 % faster
# than gcc 12's, with the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build -j"$(nproc)" --target quorvel
