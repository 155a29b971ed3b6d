#!/usr/bin/env bash
# `quorvel list` and `quorvel test` beside their peers. list: an archive of
# 100,000 small files in 1,000 folders (`zip -r` of the `many` corpus: 101,000
# entries) against `unzip -Z1` and `7zz l`, with quorvel's peak memory
# against its budget of three times the central directory plus 8 MiB. test:
# the archives `zip -r` made of the corpora against `7zz t` and `unzip -tq`.
# Every tool writes its listing to /dev/null (bench/lib.sh's `timed`).
#
# The tools take turns, one run each per round; the fastest run of each is
# compared ("x" is the tool's time over quorvel's), and the median and
# slowest show how noisy the rounds were. Targets: list at least 3x both
# peers, test at least 2x `7zz t` and 3x `unzip -tq`; a missed target is
# marked and makes the exit status 1. Run it on two cores, as the figures
# in the README were: `taskset -c 2,3 bench/inspect.sh`.
#
# Usage: bench/inspect.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary (default: the Release build in
# build-bench), REPEAT=rounds (default 5), CORPORA=the corpora tested (default
# "small photos compressible").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-5}
tested=(${CORPORA:-small photos compressible})
/usr/bin/python3 bench/make_corpora.py "$corpora" many "${tested[@]}"
QUORVEL1=unused source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

archives=$corpora/zip-r
mkdir -p "$archives"
for corpus in many "${tested[@]}"; do
  pack_once "$archives/$corpus.zip" "$corpora/$corpus" zip -q -r
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The central directory's size, from the end record (no zip64 in these).
directory_size() {
  /usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
end = data.rindex(b"PK\x05\x06")
print(struct.unpack_from("<I", data, end + 12)[0])' "$1"
}

# run JOB TOOL ARCHIVE: one timed run, appended to $work/TOOL.times.
run() {
  local job=$1 tool=$2 archive=$3 cmd
  case $job/$tool in
    list/quorvel) cmd=("$QUORVEL" list "$archive") ;;
    list/unzip) cmd=(unzip -Z1 "$archive") ;;
    list/7zz) cmd=(7zz l -bd "$archive") ;;
    test/quorvel) cmd=("$QUORVEL" test "$archive") ;;
    test/unzip) cmd=(unzip -tq "$archive") ;;
    test/7zz) cmd=(7zz t -bd -bso0 -bsp0 "$archive") ;;
  esac
  settle
  timed "${cmd[@]}" >>"$work/$tool.times"
}

missed=0
printf '%-5s %-13s %-8s %7s %7s %7s %6s %8s %7s %s\n' job archive tool "best s" median worst \
  "cpu s" "peak MiB" "x" target
# measure JOB CORPUS TARGET_UNZIP TARGET_7ZZ: the rounds and the rows.
measure() {
  local job=$1 corpus=$2 archive=$archives/$2.zip
  local -A target=([unzip]=$3 [7zz]=$4)
  cat "$archive" >/dev/null
  rm -f "$work"/*.times
  for ((round = 0; round < repeat; round++)); do
    for tool in unzip 7zz quorvel; do run "$job" "$tool" "$archive"; done
  done
  local q
  q=$(stats "$work/quorvel.times" | cut -d' ' -f1)
  for tool in unzip 7zz quorvel; do
    read -r best med worst cpu peak < <(stats "$work/$tool.times")
    local x verdict=""
    x=$(awk -v t="$best" -v q="$q" 'BEGIN { printf "%.2f", t / q }')
    if [[ $tool != quorvel ]]; then
      if awk -v x="$x" -v g="${target[$tool]}" 'BEGIN { exit !(x >= g) }'; then
        verdict="holds (${target[$tool]}x)"
      else
        verdict="MISSED (${target[$tool]}x)"
        missed=1
      fi
    fi
    printf '%-5s %-13s %-8s %7.3f %7.3f %7.3f %6.2f %8.1f %7s %s\n' "$job" "$corpus" "$tool" \
      "$best" "$med" "$worst" "$cpu" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$x" \
      "$verdict"
  done
  if [[ $job == list ]]; then
    local cd budget
    cd=$(directory_size "$archive")
    budget=$(((3 * cd + 8 * 1024 * 1024) / 1024))
    read -r _ _ _ _ peak < <(stats "$work/quorvel.times")
    echo "list memory: central directory $((cd / 1024)) KiB, $(unzip -Z1 "$archive" | wc -l)" \
      "entries; quorvel's peak $peak KiB of a budget of $budget KiB:" \
      "$([[ $peak -lt $budget ]] && echo holds || echo MISSED)"
    [[ $peak -lt $budget ]] || missed=1
  fi
}

measure list many 3 3
for corpus in "${tested[@]}"; do measure test "$corpus" 3 2; done
exit $missed
