#!/usr/bin/env bash
# Unpack throughput and peak memory of quorvel, with every core and with one
# worker, beside Info-ZIP unzip, 7-Zip (one thread) and bsdtar, on archives of
# the benchmark corpora made once with `zip -r`; then the peak memory of both
# quorvel builds on a 2 GiB entry and on 100,000 small entries. Exits with
# status 1 when quorvel is slower than unzip, or slower on every core than with
# one worker, on a corpus.
#
# The tools take turns, one run each per round, so a change in the machine's
# load falls on all of them alike; the fastest run of each is compared, and the
# median and slowest show how noisy the rounds were.
#
# Usage: bench/unpack.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary and QUORVEL1=one built with
# -DQUORVEL_WORKERS=1 (default: Release builds in build-bench and
# build-bench-1), REPEAT=rounds (default 3), TOOLS=the tools to compare
# (default "unzip 7zz bsdtar quorvel-1 quorvel"), CORPORA=the timed corpora
# (default "small photos compressible").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-3}
tools=(${TOOLS:-unzip 7zz bsdtar quorvel-1 quorvel})
/usr/bin/python3 bench/make_corpora.py "$corpora"

source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# The archives, made once and kept beside the corpora.
archives=$corpora/zip-r
mkdir -p "$archives"
for corpus in small photos compressible huge many; do
  pack_once "$archives/$corpus.zip" "$corpora/$corpus" zip -q -r
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run TOOL CORPUS: extracts the corpus's archive into an empty folder once,
# timed into $work/TOOL.times.
run() {
  local tool=$1 archive=$archives/$2.zip out=$work/out cmd
  case $tool in
    quorvel) cmd=("$QUORVEL" unpack "$out" "$archive") ;;
    quorvel-1) cmd=("$QUORVEL1" unpack "$out" "$archive") ;;
    unzip) cmd=(unzip -q "$archive" -d "$out") ;;
    7zz) cmd=(7zz x -mmt=1 -bd -bso0 -bsp0 "-o$out" "$archive") ;;
    bsdtar) cmd=(bsdtar -xf "$archive" -C "$out") ;;
  esac
  timed_run "$out" "$work/$tool.times" "${cmd[@]}"
}

slower=()
printf '%-14s %-9s %7s %7s %7s %7s %6s %8s %8s %8s\n' corpus tool "MB/s" "best s" "median" \
  "worst" "cpu s" "peak MiB" "q-1/tool" "bsd/tool"
for corpus in ${CORPORA:-small photos compressible}; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  cat "$archives/$corpus.zip" >/dev/null  # same warm cache for all
  rm -f "$work"/*.times
  for ((round = 0; round < repeat; round++)); do
    for tool in "${tools[@]}"; do run "$tool" "$corpus"; done
  done
  declare -A best=()
  for tool in "${tools[@]}"; do best[$tool]=$(stats "$work/$tool.times" | cut -d' ' -f1); done
  for tool in "${tools[@]}"; do
    read -r secs median worst cpu kib < <(stats "$work/$tool.times")
    # q-1/tool and bsd/tool: how many times faster than one-worker quorvel
    # and than bsdtar, fastest runs compared.
    awk -v c="$corpus" -v t="$tool" -v b="$bytes" -v s="$secs" -v m="$median" -v w="$worst" \
        -v u="$cpu" -v k="$kib" -v q="${best[quorvel-1]:-0}" -v d="${best[bsdtar]:-0}" 'BEGIN {
      printf "%-14s %-9s %7.1f %7.2f %7.2f %7.2f %6.2f %8.1f %8.2f %8.2f\n", c, t,
             (s > 0 ? b / s / 1e6 : 0), s, m, w, u, k / 1024, (s > 0 ? q / s : 0),
             (s > 0 ? d / s : 0) }'
  done
  if [[ -n ${best[unzip]:-} ]] &&
     awk -v a="${best[quorvel]}" -v b="${best[unzip]}" 'BEGIN { exit !(a > b) }'; then
    slower+=("$corpus (than unzip)")
  fi
  if [[ -n ${best[quorvel-1]:-} ]] &&
     awk -v a="${best[quorvel]}" -v b="${best[quorvel-1]}" 'BEGIN { exit !(a > b) }'; then
    slower+=("$corpus (than one worker)")
  fi
  unset best
done

echo
printf '%-14s %-9s %10s %10s %s\n' corpus tool "time s" "peak MiB" "(limit 32 MiB)"
for corpus in huge many; do
  for tool in quorvel-1 quorvel; do
    rm -f "$work/$tool.times"
    run "$tool" "$corpus"
    read -r secs _ _ _ kib < <(stats "$work/$tool.times")
    awk -v c="$corpus" -v t="$tool" -v s="$secs" -v k="$kib" 'BEGIN {
      printf "%-14s %-9s %10.2f %10.1f %s\n", c, t, s, k / 1024, (k < 32 * 1024 ? "ok" : "OVER") }'
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

if ((${#slower[@]})); then
  echo "quorvel slower on: ${slower[*]}" >&2
  exit 1
fi
