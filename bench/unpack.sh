#!/usr/bin/env bash
# Unpack throughput and peak memory of quorvel beside Info-ZIP unzip, 7-Zip
# (one thread) and bsdtar, on archives of the benchmark corpora made once with
# `zip -r`; then quorvel's peak memory on a 2 GiB entry and on 100,000 small
# entries. Exits with status 1 when quorvel is slower than unzip on a corpus.
#
# Usage: bench/unpack.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary (default: a Release build in
# build-bench), REPEAT=runs per measurement, the fastest kept (default 3),
# TOOLS=the tools to compare, unzip first (default "unzip 7zz bsdtar quorvel").
set -euo pipefail
cd "$(dirname "$0")/.."

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-3}
/usr/bin/python3 bench/make_corpora.py "$corpora"

if [[ -z "${QUORVEL:-}" ]]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-bench -j2 --target quorvel >/dev/null
  QUORVEL=$PWD/build-bench/quorvel
fi

# The archives, made once and kept beside the corpora.
archives=$corpora/zip-r
mkdir -p "$archives"
for corpus in small incompressible compressible huge many; do
  if [[ ! -f "$archives/$corpus.zip" ]]; then
    echo "zipping $corpus" >&2
    (cd "$corpora" && zip -q -r "$archives/$corpus.tmp.zip" "$corpus")
    mv "$archives/$corpus.tmp.zip" "$archives/$corpus.zip"
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure TOOL CORPUS [RUNS]: extracts the corpus's archive into an empty
# folder and prints "seconds cpu_seconds peak_kib", keeping the fastest of
# RUNS (default $repeat) runs.
measure() {
  local tool=$1 archive=$archives/$2.zip runs=${3:-$repeat} best="" out=$work/out
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir "$out"
    case $tool in
      quorvel) cmd=("$QUORVEL" unpack "$out" "$archive") ;;
      unzip) cmd=(unzip -q "$archive" -d "$out") ;;
      7zz) cmd=(7zz x -mmt=1 -bd -bso0 -bsp0 "-o$out" "$archive") ;;
      bsdtar) cmd=(bsdtar -xf "$archive" -C "$out") ;;
    esac
    sync  # the previous run's writes are not charged to this one
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${cmd[@]}" >/dev/null
    read -r secs user sys kib <"$work/time"
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib"
    fi
  done
  rm -rf "$out"
  echo "$best"
}

slower=()
printf '%-15s %-8s %8s %8s %8s %9s %10s %9s\n' corpus tool "MB/s" "time s" "cpu s" \
  "peak MiB" "time/unzip" "cpu/unzip"
for corpus in small incompressible compressible; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  cat "$archives/$corpus.zip" >/dev/null  # same warm cache for all
  unzipsecs="" unzipcpu=""
  for tool in ${TOOLS:-unzip 7zz bsdtar quorvel}; do
    read -r secs cpu kib < <(measure "$tool" "$corpus")
    [[ $tool == unzip ]] && unzipsecs=$secs unzipcpu=$cpu
    awk -v c="$corpus" -v t="$tool" -v b="$bytes" -v s="$secs" -v u="$cpu" -v k="$kib" \
        -v zs="$unzipsecs" -v zu="$unzipcpu" 'BEGIN {
      printf "%-15s %-8s %8.1f %8.2f %8.2f %9.1f %10.2f %9.2f\n", c, t,
             (s > 0 ? b / s / 1e6 : 0), s, u, k / 1024, (zs > 0 ? s / zs : 0),
             (zu > 0 ? u / zu : 0) }'
    if [[ $tool == quorvel && -n $unzipsecs ]] &&
       awk -v a="$secs" -v b="$unzipsecs" 'BEGIN { exit !(a > b) }'; then
      slower+=("$corpus")
    fi
  done
done

echo
printf '%-15s %10s %10s %s\n' corpus "time s" "peak MiB" "(limit 32 MiB)"
for corpus in huge many; do
  read -r secs cpu kib < <(measure quorvel "$corpus" 1)
  awk -v c="$corpus" -v s="$secs" -v k="$kib" 'BEGIN {
    printf "%-15s %10.2f %10.1f %s\n", c, s, k / 1024, (k < 32 * 1024 ? "ok" : "OVER") }'
done

if ((${#slower[@]})); then
  echo "quorvel slower than unzip on: ${slower[*]}" >&2
  exit 1
fi
