#!/usr/bin/env bash
# Unpack of one archive whole and split, side by side: the archive `zip -r`
# made of a corpus, the same archive as a spanned set (`zip -s SIZE --out`:
# name.z01 … name.zip, the same entries with offsets counted per volume) and
# cut into pieces (`split`: name.zip.001 …, the same bytes), each given by its
# last part, on two pinned cores, taking turns one run each per round. Prints
# each form's fastest, median and slowest run and the split forms' fastest
# against the whole archive's. With CALLGRIND=1, each form runs once under
# callgrind instead, with one worker (QUORVEL1: decoding ahead on helper
# threads does more or less work by how the threads meet), and the user-space
# instructions are compared (repeatable on a loaded machine; system calls'
# time is not in them).
#
# Usage: bench/split.sh [--quick]
# Environment: QUORVEL=path to a built binary (default: the Release build in
# build-bench), QUORVEL1=one built with -DQUORVEL_WORKERS=1 (default: in
# build-bench-1; CALLGRIND=1 only), REPEAT=rounds (default 5, 1 with --quick), SETS=corpora
# (default "compressible small"), CORPORA=where they are, VOLUME=the volume
# size (default 16m), CPUS=the cores to pin to (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

source bench/lib.sh
corpus_options "compressible small" "$@"
[[ -n ${REPEAT:-} ]] || repeat=$([[ -n ${quick[*]} ]] && echo 1 || echo 5)
[[ -n ${CALLGRIND:-} ]] || QUORVEL1=unused
source bench/binaries.sh
volume=${VOLUME:-16m}
cpus=${CPUS:-0,1}
declare -A instructions=()
echo "cores: $cpus of $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

archives=$corpora/zip-r
mkdir -p "$archives"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-split.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -n ${CALLGRIND:-} ]]; then
  printf '%-14s %-8s %6s %15s %22s\n' corpus form parts instructions "vs whole"
else
  printf '%-14s %-8s %6s %8s %8s %8s %7s %9s\n' corpus form parts "best s" median worst "cpu s" \
    "vs whole"
fi
for corpus in "${names[@]}"; do
  pack_once "$archives/$corpus.zip" "$corpora/$corpus" zip -q -r
  whole=$archives/$corpus.zip
  sets=$work/sets/$corpus
  rm -rf "$sets" && mkdir -p "$sets/spanned" "$sets/pieces"
  zip -q -s "$volume" "$whole" --out "$sets/spanned/$corpus.zip"
  split -b "$volume" -d -a 3 --numeric-suffixes=1 "$whole" "$sets/pieces/$corpus.zip."
  declare -A given=(
    [whole]=$whole
    [spanned]=$sets/spanned/$corpus.zip
    [pieces]=$(ls "$sets/pieces/$corpus.zip."* | tail -1)
  )
  declare -A parts=([whole]=1 [spanned]=$(ls "$sets/spanned" | wc -l)
    [pieces]=$(ls "$sets/pieces" | wc -l))
  cat "$whole" "$sets"/spanned/* "$sets"/pieces/* >/dev/null  # same warm cache for all
  rm -f "$work"/*.times
  if [[ -n ${CALLGRIND:-} ]]; then
    for form in whole spanned pieces; do
      rm -rf "$work/out" "$work/cg" && mkdir "$work/out" "$work/cg"
      valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg/cg.%p" \
        "$QUORVEL1" unpack "$work/out" "${given[$form]}" >/dev/null 2>&1
      instructions[$form]=$(cat "$work"/cg/cg.* | awk '/^totals:/ { n += $2 } END { printf "%.0f", n }')
      awk -v c="$corpus" -v f="$form" -v p="${parts[$form]}" -v n="${instructions[$form]}" \
          -v b="${instructions[whole]}" 'BEGIN {
        printf "%-14s %-8s %6d %15.0f %+21.3f%%\n", c, f, p, n, (n / b - 1) * 100 }'
    done
    unset given parts
    continue
  fi
  for ((round = 0; round < repeat; round++)); do
    for form in whole spanned pieces; do
      timed_run "$work/out" "$work/$form.times" taskset -c "$cpus" "$QUORVEL" unpack "$work/out" \
        "${given[$form]}"
    done
  done
  base=$(stats "$work/whole.times" | cut -d' ' -f1)
  for form in whole spanned pieces; do
    read -r secs median worst cpu _ < <(stats "$work/$form.times")
    awk -v c="$corpus" -v f="$form" -v p="${parts[$form]}" -v s="$secs" -v m="$median" \
        -v w="$worst" -v u="$cpu" -v b="$base" 'BEGIN {
      printf "%-14s %-8s %6d %8.3f %8.3f %8.3f %7.2f %+8.1f%%\n", c, f, p, s, m, w, u,
             (s / b - 1) * 100 }'
  done
  unset given parts
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
