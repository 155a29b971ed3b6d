#!/usr/bin/env bash
# Runs real fuzzing campaigns: every target (or those named) for SECONDS each,
# growing a working corpus seeded from fuzz/corpus/<target>. Crashes land in
# fuzz/findings/; after a fix, copy the input into fuzz/corpus/<target> so the
# test suite replays it.
#   fuzz/campaign.sh [SECONDS] [target...]      e.g. fuzz/campaign.sh 1800 archive
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(component entry_names nfc archive unpack deflate64 methods)

scripts/deps.sh test
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

mkdir -p fuzz/findings
for t in "${targets[@]}"; do
  work="build-fuzz/corpus-$t"
  mkdir -p "$work"
  echo "== $t: ${seconds}s" >&2
  build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=fuzz/findings/"$t"- "$work" fuzz/corpus/"$t" 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY)' || true
  echo "corpus: $(ls "$work" | wc -l) inputs" >&2
done
