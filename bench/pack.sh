#!/usr/bin/env bash
# Pack throughput, archive size and peak memory of quorvel, with every core and
# with one compression worker, beside Info-ZIP zip (-5) and 7-Zip (ZIP format,
# level 5, one thread and all threads) on the same corpora, then quorvel's
# peak memory on a 2 GiB file and on 100,000 small files.
#
# Usage: bench/pack.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary and QUORVEL1=one built with
# -DQUORVEL_WORKERS=1 (default: Release builds in build-bench and
# build-bench-1), REPEAT=runs per measurement, the fastest kept (default 1),
# TOOLS=the tools to compare, zip first
# (default "zip 7zz-1 7zz-mt quorvel-1 quorvel").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-1}
/usr/bin/python3 bench/make_corpora.py "$corpora"

source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure TOOL CORPUS: runs one tool on one corpus and prints
# "seconds cpu_seconds peak_kib archive_bytes", keeping the fastest of
# $repeat runs. CPU time (user + system) is shown beside the elapsed time
# because on a busy machine it is the steadier of the two.
measure() {
  local tool=$1 corpus=$2 best="" line secs cpu kib size
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$work/out" && mkdir "$work/out" && settle
    case $tool in
      quorvel) cmd=("$QUORVEL" pack "$work/out" "$corpora/$corpus") ;;
      quorvel-1) cmd=("$QUORVEL1" pack "$work/out" "$corpora/$corpus") ;;
      zip) cmd=(zip -q -5 -r -X "$work/out/$corpus.zip" "$corpus") ;;
      7zz-1) cmd=(7zz a -bd -bso0 -tzip -mx5 -mmt=1 "$work/out/$corpus.zip" "$corpus") ;;
      7zz-mt) cmd=(7zz a -bd -bso0 -tzip -mx5 -mmt=on "$work/out/$corpus.zip" "$corpus") ;;
    esac
    line=$(cd "$corpora" && timed "${cmd[@]}")
    read -r secs cpu kib <<<"$line"
    size=$(stat -c %s "$work/out/$corpus.zip")
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$secs $cpu $kib $size"
    fi
  done
  echo "$best"
}

printf '%-15s %-9s %8s %8s %8s %12s %9s %9s %9s\n' corpus tool "MB/s" "time s" "cpu s" \
  "archive B" "peak MiB" "time/zip" "size/q-1"
for corpus in small photos video heic compressible; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  cat $(find "$corpora/$corpus" -type f) >/dev/null  # same warm cache for all
  zipsecs="" onesize=""
  for tool in ${TOOLS:-zip 7zz-1 7zz-mt quorvel-1 quorvel}; do
    read -r secs cpu kib size < <(measure "$tool" "$corpus")
    [[ $tool == zip ]] && zipsecs=$secs
    [[ $tool == quorvel-1 ]] && onesize=$size
    # size/q-1: the archive's size against one-worker quorvel's.
    awk -v c="$corpus" -v t="$tool" -v b="$bytes" -v s="$secs" -v u="$cpu" -v k="$kib" \
        -v z="$size" -v zs="$zipsecs" -v o="$onesize" 'BEGIN {
      printf "%-15s %-9s %8.1f %8.2f %8.2f %12d %9.1f %9.2f %9.4f\n", c, t,
             (s > 0 ? b / s / 1e6 : 0), s, u, z, k / 1024, (zs > 0 ? s / zs : 0),
             (o > 0 ? z / o : 0) }'
  done
done

echo
printf '%-15s %10s %10s %s\n' corpus "time s" "peak MiB" "(limit 64 MiB)"
for corpus in huge many; do
  read -r secs cpu kib size < <(measure quorvel "$corpus")
  awk -v c="$corpus" -v s="$secs" -v k="$kib" 'BEGIN {
    printf "%-15s %10.2f %10.1f %s\n", c, s, k / 1024, (k < 64 * 1024 ? "ok" : "OVER") }'
done
