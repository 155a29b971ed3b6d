#!/usr/bin/env bash
# Pack of password-protected archives: quorvel with AES-256 beside
# `7zz a -tzip -mem=AES256 -p…` (which uses every core it is given), and
# quorvel with the traditional cipher beside `zip -5 -P`, on the small-files
# and text corpora, all pinned to the same cores (taskset). The tools take
# turns, one run each per round; the medians are compared ("peer/q": how many
# times faster quorvel's median was than the peer's). quorvel without
# encryption runs too, for the size check: an encrypted archive must be the
# plain one plus the format's bytes per file (12 for the traditional header;
# 16 + 2 + 10 for AES, and its 11-byte field in both headers), within 0.1 %.
#
# Usage: bench/pack_encrypted.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary (default: the Release build in
# build-bench), REPEAT=rounds (default 5), CPUS=the cores for taskset
# (default 0,1), CORPORA (default "small compressible").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-5}
cpus=${CPUS:-0,1}
password=bench-password
/usr/bin/python3 bench/make_corpora.py "$corpora" ${CORPORA:-small compressible}
QUORVEL1=unused source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc), pinned to $cpus; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT
pin=(taskset -c "$cpus")

# run TOOL CORPUS: packs once, timed into $work/TOOL.times, and notes the
# archive's size in $work/TOOL.size.
run() {
  local tool=$1 corpus=$2 out=$work/out
  rm -rf "$out" && mkdir "$out"
  settle
  case $tool in
    quorvel-aes256 | quorvel-zipcrypto)
      (cd "$corpora" && QUORVEL_ENCRYPTION=${tool#quorvel-} QUORVEL_PASSWORD_FD=3 \
        timed "${pin[@]}" "$QUORVEL" pack "$out" "$corpus" 3< <(printf %s "$password")) ;;
    quorvel-plain)
      (cd "$corpora" && timed "${pin[@]}" "$QUORVEL" pack "$out" "$corpus") ;;
    7zz-aes256)
      (cd "$corpora" && timed "${pin[@]}" 7zz a -bd -bso0 -bsp0 -tzip -mx5 -mmt=on -mem=AES256 \
        "-p$password" "$out/$corpus.zip" "$corpus") ;;
    zip-zipcrypto)
      (cd "$corpora" && timed "${pin[@]}" zip -q -5 -r -X -P "$password" "$out/$corpus.zip" \
        "$corpus") ;;
  esac >>"$work/$tool.times"
  stat -c %s "$out/$corpus.zip" >"$work/$tool.size"
  rm -rf "$out"
}

tools=(7zz-aes256 quorvel-aes256 zip-zipcrypto quorvel-zipcrypto quorvel-plain)
printf '%-13s %-18s %7s %7s %7s %7s %8s %12s %7s %s\n' corpus tool "MB/s" "best s" "median" \
  "cpu s" "peak MiB" "archive B" "peer/q" "size check"
for corpus in ${CORPORA:-small compressible}; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  files=$(find "$corpora/$corpus" -type f | wc -l)
  cat $(find "$corpora/$corpus" -type f) >/dev/null  # the same warm cache for every tool
  rm -f "$work"/*.times
  for ((round = 0; round < repeat; round++)); do
    for tool in "${tools[@]}"; do run "$tool" "$corpus"; done
  done
  declare -A med=()
  for tool in "${tools[@]}"; do med[$tool]=$(median "$work/$tool.times" | cut -d' ' -f1); done
  plain=$(cat "$work/quorvel-plain.size")
  for tool in "${tools[@]}"; do
    peer="" check=""
    case $tool in
      quorvel-aes256)
        peer=${med[7zz-aes256]}
        check=$(awk -v s="$(cat "$work/$tool.size")" -v p="$plain" -v f="$files" \
          'BEGIN { e = p + f * (28 + 22); printf "%+.4f %%", (s - e) * 100 / p }') ;;
      quorvel-zipcrypto)
        peer=${med[zip-zipcrypto]}
        check=$(awk -v s="$(cat "$work/$tool.size")" -v p="$plain" -v f="$files" \
          'BEGIN { e = p + f * 12; printf "%+.4f %%", (s - e) * 100 / p }') ;;
    esac
    stats "$work/$tool.times" | awk -v c="$corpus" -v t="$tool" -v b="$bytes" -v m="${med[$tool]}" \
        -v p="$peer" -v z="$(cat "$work/$tool.size")" -v k="$check" '{
      printf "%-13s %-18s %7.1f %7.2f %7.2f %7.2f %8.1f %12d %7s %s\n", c, t, b / m / 1e6, $1, $2,
             $4, $5 / 1024, z, (p != "" ? sprintf("%.2f", p / m) : ""), k }'
  done
  unset med
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
