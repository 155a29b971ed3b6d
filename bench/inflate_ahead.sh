#!/usr/bin/env bash
# Prints zlib-ng's rate on the first deflated entry of ARCHIVE and what
# helpers of codec/inflate_ahead.h get from its restart points, or windowless
# from any block (Release build).
#   bench/inflate_ahead.sh ARCHIVE
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-bench -j2 --target inflate_ahead_bench >/dev/null
build-bench/inflate_ahead_bench "${1:?usage: bench/inflate_ahead.sh ARCHIVE}"
