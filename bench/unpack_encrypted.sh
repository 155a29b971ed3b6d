#!/usr/bin/env bash
# Unpack throughput and peak memory on password-protected archives: the small
# and compressible corpora packed by 7-Zip with AES-256 and by Info-ZIP with
# the traditional cipher, unpacked by quorvel (the password on a descriptor,
# as the front end hands it over) beside `7zz x -p` and `bsdtar --passphrase`.
# The tools take turns, one run each per round; the fastest run of each is
# compared, and q/fastest peer is how many times faster quorvel was than the
# fastest peer.
#
# Usage: bench/unpack_encrypted.sh [CORPUS_DIR]   (default /tmp/quorvel-bench)
# Environment: QUORVEL=path to a built binary (default: the Release build in
# build-bench), REPEAT=rounds (default 3), CORPORA (default "small
# compressible").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

corpora=${1:-/tmp/quorvel-bench}
repeat=${REPEAT:-3}
password=bench-password
tools=(7zz bsdtar quorvel)
/usr/bin/python3 bench/make_corpora.py "$corpora" ${CORPORA:-small compressible}
QUORVEL1=unused source bench/binaries.sh
source bench/lib.sh
echo "cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

archives=$corpora/encrypted
mkdir -p "$archives"
for corpus in ${CORPORA:-small compressible}; do
  if [[ ! -f "$archives/$corpus-aes256.zip" ]]; then
    echo "packing $corpus with 7zz, AES-256" >&2
    (cd "$corpora" && 7zz a -tzip -bso0 -bsp0 -mem=AES256 "-p$password" \
      "$archives/$corpus-aes256.tmp.zip" "$corpus")
    mv "$archives/$corpus-aes256.tmp.zip" "$archives/$corpus-aes256.zip"
  fi
  if [[ ! -f "$archives/$corpus-zipcrypto.zip" ]]; then
    echo "packing $corpus with zip -P" >&2
    (cd "$corpora" && zip -q -r -P "$password" "$archives/$corpus-zipcrypto.tmp.zip" "$corpus")
    mv "$archives/$corpus-zipcrypto.tmp.zip" "$archives/$corpus-zipcrypto.zip"
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-out.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run TOOL ARCHIVE: extracts once, timed into $work/TOOL.times.
run() {
  local tool=$1 archive=$2 out=$work/out
  case $tool in
    quorvel)
      timed_run "$out" "$work/$tool.times" env QUORVEL_PASSWORD_FD=3 \
        "$QUORVEL" unpack "$out" "$archive" 3< <(printf %s "$password") ;;
    7zz)
      timed_run "$out" "$work/$tool.times" 7zz x -bd -bso0 -bsp0 "-p$password" "-o$out" "$archive" ;;
    bsdtar)
      timed_run "$out" "$work/$tool.times" bsdtar --passphrase "$password" -xf "$archive" -C "$out" ;;
  esac
}

printf '%-24s %-8s %7s %7s %7s %6s %8s %12s\n' archive tool "MB/s" "best s" "median" "cpu s" \
  "peak MiB" "q/fastest"
for corpus in ${CORPORA:-small compressible}; do
  bytes=$(du -sb --apparent-size "$corpora/$corpus" | cut -f1)
  for kind in aes256 zipcrypto; do
    archive=$archives/$corpus-$kind.zip
    cat "$archive" >/dev/null
    rm -f "$work"/*.times
    for ((round = 0; round < repeat; round++)); do
      for tool in "${tools[@]}"; do run "$tool" "$archive"; done
    done
    declare -A best=()
    for tool in "${tools[@]}"; do best[$tool]=$(sort -n "$work/$tool.times" | head -n 1 | cut -d' ' -f1); done
    peer=$(printf '%s\n' "${best[7zz]}" "${best[bsdtar]}" | sort -n | head -n 1)
    for tool in "${tools[@]}"; do
      sort -n "$work/$tool.times" | awk -v a="$corpus-$kind" -v t="$tool" -v b="$bytes" \
          -v q="${best[quorvel]}" -v p="$peer" '
        { s[NR] = $1; c[NR] = $2; if ($3 > k) k = $3 }
        END { printf "%-24s %-8s %7.1f %7.2f %7.2f %6.2f %8.1f %12s\n", a, t, b / s[1] / 1e6, s[1],
              s[int((NR + 1) / 2)], c[1], k / 1024, (t == "quorvel" ? sprintf("%.2f", p / q) : "") }'
    done
    unset best
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
