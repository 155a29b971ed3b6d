#!/usr/bin/env bash
# One large entry unpacked with every core and with one worker: the time a
# second core saves when one thread decodes and another writes. The entry is
# the "compressible" corpus's text file (make_corpora.py), in three archives
# made once: packed by quorvel (deflated), stored (`zip -0`) and `zip -5`.
# Prints, per archive and binary, the fastest, median and slowest wall time,
# the user+system CPU of the fastest run and the peak memory, and
# one-worker/all-cores of the fastest runs (above 1: every core is faster).
#
# The two binaries take turns, one run each per round, so a change in the
# machine's load falls on both alike. On a loaded machine wall time is
# mostly waiting for a core: compare CPU seconds too, and rerun when quiet.
#
# Usage: bench/unpack_one_entry.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL, QUORVEL1 as for bench/unpack.sh (bench/binaries.sh),
# REPEAT=rounds (default 5), ARCHIVES=where the archives are kept (default
# CORPUS_DIR/one-entry).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-5}
/usr/bin/python3 bench/make_corpora.py "$corpora" compressible
source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

archives=${ARCHIVES:-$corpora/one-entry}
mkdir -p "$archives"
if [[ ! -f "$archives/quorvel.zip" ]]; then
  rm -rf "$archives/packed" && mkdir "$archives/packed"
  "$QUORVEL" pack "$archives/packed" "$corpora/compressible" >/dev/null
  mv "$archives/packed/compressible.zip" "$archives/quorvel.zip"
  rmdir "$archives/packed"
fi
for level in 0 5; do
  pack_once "$archives/zip$level.zip" "$corpora/compressible" zip -q -"$level" -r
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run NAME BINARY ARCHIVE: one unpack, timed into $work/NAME.times.
run() { timed_run "$work/out" "$work/$1.times" "$2" unpack "$work/out" "$3"; }

printf '%-12s %-9s %7s %7s %7s %6s %8s %8s\n' archive binary "best s" median worst "cpu s" \
  "peak MiB" "q-1/q"
for name in quorvel zip0 zip5; do
  archive=$archives/$name.zip
  cat "$archive" >/dev/null  # same warm cache for both
  rm -f "$work"/*.times
  for ((round = 0; round < repeat; round++)); do
    run quorvel-1 "$QUORVEL1" "$archive"
    run quorvel "$QUORVEL" "$archive"
  done
  one=$(stats "$work/quorvel-1.times" | cut -d' ' -f1)
  for binary in quorvel-1 quorvel; do
    read -r secs median worst cpu kib < <(stats "$work/$binary.times")
    awk -v a="$name" -v t="$binary" -v s="$secs" -v m="$median" -v w="$worst" -v u="$cpu" \
        -v k="$kib" -v q="$one" 'BEGIN {
      printf "%-12s %-9s %7.2f %7.2f %7.2f %6.2f %8.1f %8.2f\n", a, t, s, m, w, u, k / 1024,
             (s > 0 ? q / s : 0) }'
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
