#!/usr/bin/env bash
# Pack and unpack side by side in one run: quorvel (every core and one
# worker) beside `zip -5`, 7-Zip (ZIP, level 5, all threads), and for unpack
# `unzip`, `bsdtar` and `7zz` (one thread), on each benchmark corpus and on any
# extra folders given. Prints for every tool: throughput (MB of content per
# second), elapsed and CPU seconds (user + system), peak RSS (GNU time) and
# archive size; and each time against the reference peer (`zip -5` for pack,
# bsdtar for unpack) as speed = peer's time / tool's time. The archives
# unpacked are the ones `zip -5` made in the pack step.
#
# Usage: bench/compare.sh [--quick] [EXTRA_FOLDER...]
#   --quick  corpora about 16 times smaller and one run each: a smoke run.
# Environment: CORPORA=where the corpora live (default /tmp/quorvel-bench, or
# /tmp/quorvel-bench-quick), QUORVEL=a built binary and QUORVEL1=one built
# with -DQUORVEL_WORKERS=1 (default: Release builds in build-bench and
# build-bench-1; QUORVEL1=none leaves the one-worker row out), REPEAT=rounds,
# in each of which every tool runs once and the median run of each is shown
# (default 3, 1 with --quick; 7-Zip's pack, many times slower than the rest,
# runs in the first round only), SETS=the corpora timed (default
# "small linux photos portraits video heic compressible").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

source bench/lib.sh
corpus_options "small linux photos portraits video heic compressible" "$@"
set -- "${args[@]}"

source bench/binaries.sh

# Every corpus as "name folder".
sets=()
for c in "${names[@]}"; do sets+=("$c $corpora/$c"); done
for extra in "$@"; do
  folder=$(realpath "$extra")
  [[ -d $folder ]] || { echo "not a folder: $extra" >&2; exit 2; }
  sets+=("$(basename "$folder") $folder")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/zips"
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg), runs each: $repeat"

fresh_out() { rm -rf "$work/out" && mkdir "$work/out" && settle; }

row() {  # corpus op tool bytes secs cpu kib size refsecs
  awk -v c="$1" -v o="$2" -v t="$3" -v b="$4" -v s="$5" -v u="$6" -v k="$7" -v z="$8" -v r="$9" 'BEGIN {
    printf "%-15s %-6s %-9s %8.1f %8.3f %8.2f %9.1f %12s %7s\n", c, o, t,
           (s > 0 ? b / s / 1e6 : 0), s, u, k / 1024, z,
           (r > 0 && s > 0 ? sprintf("%.2fx", r / s) : "-") }'
}

printf '%-15s %-6s %-9s %8s %8s %8s %9s %12s %7s\n' corpus op tool "MB/s" "time s" "cpu s" \
  "peak MiB" "archive B" speed
# The tools take turns, one run each per round, so that a change in the
# machine's speed during the run falls on all of them alike.
pack_tools=(zip 7zz-mt quorvel)
[[ $QUORVEL1 != none ]] && pack_tools=(zip 7zz-mt quorvel-1 quorvel)
unpack_tools=(bsdtar unzip 7zz-1 quorvel)
for set in "${sets[@]}"; do
  name=${set%% *} folder=${set#* }
  parent=$(dirname "$folder") base=$(basename "$folder")
  bytes=$(du -sb --apparent-size "$folder" | cut -f1)
  find "$folder" -type f -exec cat {} + >/dev/null  # the same warm cache for all
  rm -f "$work"/*.runs
  for ((round = 0; round < repeat; round++)); do
    for tool in "${pack_tools[@]}"; do
      [[ $tool == 7zz-mt ]] && ((round > 0)) && continue
      case $tool in
        zip) cmd=(zip -q -5 -r -X "$work/out/$base.zip" "$base") ;;
        7zz-mt) cmd=(7zz a -bd -bso0 -tzip -mx5 -mmt=on "$work/out/$base.zip" "$base") ;;
        quorvel-1) cmd=("$QUORVEL1" pack "$work/out" "$folder") ;;
        quorvel) cmd=("$QUORVEL" pack "$work/out" "$folder") ;;
      esac
      fresh_out
      line=$(cd "$parent" && timed "${cmd[@]}")
      echo "$line $(stat -c %s "$work/out/$base.zip")" >>"$work/pack.$tool.runs"
      [[ $tool == zip ]] && cp "$work/out/$base.zip" "$work/zips/$name.zip"
    done
  done
  ref=$(median "$work/pack.zip.runs" | cut -d' ' -f1)
  for tool in "${pack_tools[@]}"; do
    read -r secs cpu kib size < <(median "$work/pack.$tool.runs")
    row "$name" pack "$tool" "$bytes" "$secs" "$cpu" "$kib" "$size" "$ref"
  done
  archive=$work/zips/$name.zip
  cat "$archive" >/dev/null
  for ((round = 0; round < repeat; round++)); do
    for tool in "${unpack_tools[@]}"; do
      case $tool in
        bsdtar) cmd=(bsdtar -xf "$archive" -C "$work/out") ;;
        unzip) cmd=(unzip -q "$archive" -d "$work/out") ;;
        7zz-1) cmd=(7zz x -mmt=1 -bd -bso0 -bsp0 "-o$work/out" "$archive") ;;
        quorvel) cmd=("$QUORVEL" unpack "$work/out" "$archive") ;;
      esac
      fresh_out
      timed "${cmd[@]}" >>"$work/unpack.$tool.runs"
    done
  done
  ref=$(median "$work/unpack.bsdtar.runs" | cut -d' ' -f1)
  for tool in "${unpack_tools[@]}"; do
    read -r secs cpu kib < <(median "$work/unpack.$tool.runs")
    row "$name" unpack "$tool" "$bytes" "$secs" "$cpu" "$kib" "$(stat -c %s "$archive")" "$ref"
  done
  rm -rf "$work/out"
done
