#!/usr/bin/env bash
# What an entry costs as trees grow deep and as archives grow large, quorvel
# beside bsdtar, the tools taking turns (one run each per round):
#
#   depth   pack and unpack of chains of 250, 500, 1,000 and 2,000 folders
#           (deep250 ... deep2000 of make_corpora.py, five entries a level):
#           microseconds per entry, median of the rounds, and the range
#   memory  pack and unpack of 1,000,000 tiny files (million) and of 100,000
#           files with 250-byte names (longnames): peak RSS (GNU time) and
#           bytes per entry (peak / entries), the largest of the rounds
#
# Unpack takes archives that bsdtar made of the corpora, once. With
# --callgrind, each depth is also run once under valgrind's callgrind (one
# worker, so the count is the same on every run) and the instructions per
# entry printed: the work in the program itself, which time on a shared
# machine shows only roughly; what the kernel does for a call is not counted.
#
# Usage: bench/costs.sh [--callgrind] [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL and QUORVEL1 (default: the Release builds of
# bench/binaries.sh; QUORVEL1, one worker, serves --callgrind),
# REPEAT=rounds (default 5), PARTS (default "depth memory"), DEPTHS (default
# "250 500 1000 2000"), MEMORY (default "million longnames"). Run it on two
# cores: taskset -c 2,3 bench/costs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
callgrind=0
if [[ ${1:-} == --callgrind ]]; then
  callgrind=1
  shift
fi
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-5}
parts=${PARTS:-depth memory}
depths=(${DEPTHS:-250 500 1000 2000})
memory=(${MEMORY:-million longnames})
sets=()
[[ $parts == *depth* ]] && for d in "${depths[@]}"; do sets+=("deep$d"); done
[[ $parts == *memory* ]] && sets+=("${memory[@]}")
/usr/bin/python3 bench/make_corpora.py "$corpora" "${sets[@]}"

source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

archives=$corpora/bsdtar
mkdir -p "$archives"
for set in "${sets[@]}"; do
  pack_once "$archives/$set.zip" "$corpora/$set" bsdtar -c --format zip -f
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run OP TOOL SET: one timed run, appended to $work/OP.TOOL.SET.times.
run() {
  local op=$1 tool=$2 set=$3 out=$work/out cmd
  case $op.$tool in
    pack.quorvel) cmd=("$QUORVEL" pack "$out" "$corpora/$set") ;;
    pack.bsdtar) cmd=(bsdtar -c --format zip -f "$out/$set.zip" -C "$corpora" "$set") ;;
    unpack.quorvel) cmd=("$QUORVEL" unpack "$out" "$archives/$set.zip") ;;
    unpack.bsdtar) cmd=(bsdtar -xf "$archives/$set.zip" -C "$out") ;;
  esac
  timed_run "$out" "$work/$op.$tool.$set.times" "${cmd[@]}"
}

# entries SET: the folders and files of the corpus, its root included.
entries() { find "$corpora/$1" | wc -l; }

for op in pack unpack; do
  for set in "${sets[@]}"; do
    for ((round = 0; round < repeat; round++)); do
      run "$op" quorvel "$set"
      run "$op" bsdtar "$set"
    done
  done
done

if [[ $parts == *depth* ]]; then
  echo
  echo "depth: microseconds per entry, median (fastest-slowest) of $repeat rounds"
  printf '%-6s %8s  %-24s %-24s %s\n' op depth quorvel bsdtar "bsdtar/quorvel"
  for op in pack unpack; do
    for d in "${depths[@]}"; do
      n=$(entries "deep$d")
      read -r qf qm qs _ _ < <(stats "$work/$op.quorvel.deep$d.times")
      read -r bf bm bs _ _ < <(stats "$work/$op.bsdtar.deep$d.times")
      awk -v op="$op" -v d="$d" -v n="$n" -v qf="$qf" -v qm="$qm" -v qs="$qs" \
          -v bf="$bf" -v bm="$bm" -v bs="$bs" 'BEGIN {
        u = 1e6 / n
        printf "%-6s %8d  %6.1f (%5.1f-%6.1f)     %6.1f (%5.1f-%6.1f)     %5.2fx\n",
               op, d, qm * u, qf * u, qs * u, bm * u, bf * u, bs * u, bm / qm }'
    done
  done
fi

if [[ $parts == *memory* ]]; then
  echo
  echo "memory: peak RSS (largest of $repeat rounds) and bytes per entry"
  printf '%-6s %-10s %9s %12s %12s %12s %12s\n' op corpus entries "quorvel MiB" "B/entry" \
    "bsdtar MiB" "B/entry"
  for op in pack unpack; do
    for set in "${memory[@]}"; do
      n=$(entries "$set")
      read -r _ _ _ _ qk < <(stats "$work/$op.quorvel.$set.times")
      read -r _ _ _ _ bk < <(stats "$work/$op.bsdtar.$set.times")
      awk -v op="$op" -v s="$set" -v n="$n" -v q="$qk" -v b="$bk" 'BEGIN {
        printf "%-6s %-10s %9d %12.1f %12.0f %12.1f %12.0f\n",
               op, s, n, q / 1024, q * 1024 / n, b / 1024, b * 1024 / n }'
    done
  done
fi

if ((callgrind)) && [[ $parts == *depth* ]]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
  one=$QUORVEL1  # one worker: the same count on every run
  echo
  echo "callgrind: instructions per entry (one worker)"
  printf '%-6s %8s %14s\n' op depth "Ir/entry"
  for op in pack unpack; do
    for d in "${depths[@]}"; do
      n=$(entries "deep$d")
      rm -rf "$work/out" && mkdir "$work/out"
      if [[ $op == pack ]]; then
        src=$corpora/deep$d
      else
        src=$archives/deep$d.zip
      fi
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
        "$one" "$op" "$work/out" "$src" >/dev/null 2>"$work/cg.err"
      ir=$(sed -n 's/^summary: //p' "$work/cg.out")
      awk -v op="$op" -v d="$d" -v ir="$ir" -v n="$n" 'BEGIN {
        printf "%-6s %8d %14.0f\n", op, d, ir / n }'
    done
  done
fi
