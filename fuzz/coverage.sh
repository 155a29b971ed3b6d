#!/usr/bin/env bash
# What the corpora reach: builds the fuzz targets with clang's source-based
# coverage (no sanitizers) in build-cov, replays each target's corpora once,
# and prints line and function coverage of the files named (default: the
# surfaces the targets are there for).
#   fuzz/coverage.sh [-c DIR] [-t "target..."] [file...]
# -c DIR: the working corpora are DIR/corpus-<target> (e.g. build-fuzz), used
# beside fuzz/corpus/<target>; -t: the targets replayed (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
extra=""
targets="component entry_names nfc archive encrypted unpack unpack_password deflate64 methods
  find_block inflate_ahead ahead_reader pack_read"
while getopts c:t: opt; do
  case $opt in
    c) extra=$OPTARG ;;
    t) targets=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
files=("$@")
[[ ${#files[@]} -eq 0 ]] && files=(src/codec/find_block.cpp src/codec/inflate_ahead.cpp
  src/zip/writer.cpp src/zip/block_pipeline.cpp src/codec/deflate.cpp src/zip/encode.cpp
  src/crypto/passwords.cpp src/crypto/pbkdf2.cpp src/crypto/traditional.cpp src/crypto/aes.cpp
  src/crypto/encrypt.cpp src/zip/entry_stream.cpp src/unpack/unpack.cpp
  src/unpack/content_workers.cpp src/unpack/write_pipeline.cpp src/base/progress.cpp
  src/unicode/codepage.cpp)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B build-cov -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build build-cov -j"$(nproc)" --target $(printf 'fuzz_%s ' $targets) >/dev/null

profiles=build-cov/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for t in $targets; do
  dirs=(fuzz/corpus/"$t")
  [[ -n $extra && -d $extra/corpus-$t ]] && dirs+=("$extra/corpus-$t")
  LLVM_PROFILE_FILE="$profiles/$t-%p.profraw" build-cov/fuzz/fuzz_"$t" -runs=0 \
    -rss_limit_mb=4096 "${dirs[@]}" >/dev/null 2>&1 || echo "$t: replay failed" >&2
  objects+=(-object build-cov/fuzz/fuzz_"$t")
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
llvm-cov report -instr-profile="$profiles/all.profdata" "${objects[@]:1}" 2>/dev/null |
  python3 fuzz/coverage_table.py "${files[@]}"
