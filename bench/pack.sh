#!/usr/bin/env bash
# Pack throughput, archive size and peak memory of quorvel beside Info-ZIP zip
# (-5) and 7-Zip (ZIP format, level 5, one thread) on the same corpora, then
# quorvel's peak memory on a 2 GiB file and on 100,000 small files.
#
# Usage: bench/pack.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary (default: a Release build in
# build-bench), REPEAT=runs per measurement, the fastest kept (default 1),
# TOOLS=the tools to compare, zip first (default "zip 7zz quorvel").
set -euo pipefail
cd "$(dirname "$0")/.."

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-1}
/usr/bin/python3 bench/make_corpora.py "$corpora"

if [[ -z "${QUORVEL:-}" ]]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-bench -j2 --target quorvel >/dev/null
  QUORVEL=$PWD/build-bench/quorvel
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure TOOL CORPUS: runs one tool on one corpus and prints
# "seconds cpu_seconds peak_kib archive_bytes", keeping the fastest of
# $repeat runs. CPU time (user + system) is shown beside the elapsed time
# because on a busy machine it is the steadier of the two.
measure() {
  local tool=$1 corpus=$2 best="" out
  for ((i = 0; i < repeat; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    case $tool in
      quorvel) cmd=("$QUORVEL" pack "$work/out" "$corpora/$corpus") ;;
      zip) cmd=(zip -q -5 -r -X "$work/out/$corpus.zip" "$corpus") ;;
      7zz) cmd=(7zz a -bd -bso0 -tzip -mx5 -mmt=1 "$work/out/$corpus.zip" "$corpus") ;;
    esac
    (cd "$corpora" && /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${cmd[@]}" >/dev/null)
    read -r secs user sys kib <"$work/time"
    size=$(stat -c %s "$work/out/$corpus.zip")
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib $size"
    fi
  done
  echo "$best"
}

printf '%-15s %-8s %8s %8s %8s %12s %9s %9s %9s\n' corpus tool "MB/s" "time s" "cpu s" \
  "archive B" "peak MiB" "time/zip" "cpu/zip"
for corpus in small incompressible compressible; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  cat $(find "$corpora/$corpus" -type f) >/dev/null  # same warm cache for all
  zipsecs="" zipcpu=""
  for tool in ${TOOLS:-zip 7zz quorvel}; do
    read -r secs cpu kib size < <(measure "$tool" "$corpus")
    [[ $tool == zip ]] && zipsecs=$secs zipcpu=$cpu
    awk -v c="$corpus" -v t="$tool" -v b="$bytes" -v s="$secs" -v u="$cpu" -v k="$kib" \
        -v z="$size" -v zs="$zipsecs" -v zu="$zipcpu" 'BEGIN {
      printf "%-15s %-8s %8.1f %8.2f %8.2f %12d %9.1f %9.2f %9.2f\n", c, t,
             (s > 0 ? b / s / 1e6 : 0), s, u, z, k / 1024, (zs > 0 ? s / zs : 0),
             (zu > 0 ? u / zu : 0) }'
  done
done

echo
printf '%-15s %10s %10s %s\n' corpus "time s" "peak MiB" "(limit 32 MiB)"
for corpus in huge many; do
  read -r secs cpu kib size < <(measure quorvel "$corpus")
  awk -v c="$corpus" -v s="$secs" -v k="$kib" 'BEGIN {
    printf "%-15s %10.2f %10.1f %s\n", c, s, k / 1024, (k < 32 * 1024 ? "ok" : "OVER") }'
done
