#!/usr/bin/env bash
# Unpack of Deflate64 (method 9) archives: the benchmark corpora packed once
# with `7zz a -tzip -mm=Deflate64`, unpacked by quorvel beside `7zz x` (all
# threads) and `unzip`. Prints throughput (MB of content per second), elapsed
# and CPU seconds, peak RSS, and each tool's speed against the faster peer
# (peer's time / tool's time, fastest runs compared). Exits with status 1 when
# quorvel is not at least 1.5 times as fast as the faster peer on a corpus.
#
# Usage: bench/deflate64.sh [--quick]
#   --quick  corpora about 16 times smaller and one run each: a smoke run.
# Environment: CORPORA=where the corpora live (default /tmp/quorvel-bench, or
# /tmp/quorvel-bench-quick), QUORVEL=a built binary (default: the Release
# build in build-bench), REPEAT=rounds, in each of which every tool runs once
# (default 3, 1 with --quick), SETS=the corpora (default "compressible small").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

source bench/lib.sh
corpus_options "compressible small" "$@"

QUORVEL1=none
source bench/binaries.sh
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg), runs each: $repeat"

# The archives, made once and kept beside the corpora (7-Zip's default level).
archives=$corpora/7zz-deflate64
mkdir -p "$archives"
for name in "${names[@]}"; do
  pack_once "$archives/$name.zip" "$corpora/$name" 7zz a -tzip -mm=Deflate64 -bso0 -bsp0
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-deflate64.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run TOOL CORPUS: one extraction into an empty folder, timed into
# $work/TOOL.times.
run() {
  local tool=$1 archive=$archives/$2.zip out=$work/out cmd
  case $tool in
    quorvel) cmd=("$QUORVEL" unpack "$out" "$archive") ;;
    unzip) cmd=(unzip -q "$archive" -d "$out") ;;
    7zz) cmd=(7zz x -bd -bso0 -bsp0 "-o$out" "$archive") ;;
  esac
  timed_run "$out" "$work/$tool.times" "${cmd[@]}"
}

tools=(unzip 7zz quorvel)
short=()
printf '%-14s %-8s %8s %8s %8s %9s %9s\n' corpus tool "MB/s" "time s" "cpu s" "peak MiB" \
  "vs peer"
for name in "${names[@]}"; do
  bytes=$(du -sb --apparent-size "$corpora/$name" | cut -f1)
  cat "$archives/$name.zip" >/dev/null  # the same warm cache for all
  rm -f "$work"/*.times
  for ((round = 0; round < repeat; round++)); do
    for tool in "${tools[@]}"; do run "$tool" "$name"; done
  done
  declare -A best=()
  for tool in "${tools[@]}"; do best[$tool]=$(sort -n "$work/$tool.times" | head -n 1); done
  peer=$(printf '%s\n' "${best[unzip]%% *}" "${best[7zz]%% *}" | sort -n | head -n 1)
  for tool in "${tools[@]}"; do
    read -r secs cpu kib <<<"${best[$tool]}"
    awk -v c="$name" -v t="$tool" -v b="$bytes" -v s="$secs" -v u="$cpu" -v k="$kib" -v p="$peer" \
      'BEGIN { printf "%-14s %-8s %8.1f %8.2f %8.2f %9.1f %8.2fx\n", c, t,
               (s > 0 ? b / s / 1e6 : 0), s, u, k / 1024, (s > 0 ? p / s : 0) }'
  done
  if awk -v q="${best[quorvel]%% *}" -v p="$peer" 'BEGIN { exit !(q * 1.5 > p) }'; then
    short+=("$name")
  fi
  unset best
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((${#short[@]})); then
  echo "quorvel under 1.5 times the faster peer on: ${short[*]}" >&2
  exit 1
fi
