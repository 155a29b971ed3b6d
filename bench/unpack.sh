#!/usr/bin/env bash
# Unpack throughput and peak memory of quorvel next to Info-ZIP unzip, 7-Zip
# (one thread) and bsdtar, on archives of the benchmark corpora made once with
# `zip -r`; then quorvel's peak memory on a 2 GiB entry and on an archive of
# 100,000 small entries.
#
# Usage: bench/unpack.sh [path/to/quorvel] [runs]
# Needs: python3, zip, unzip, 7zz, bsdtar, /usr/bin/time (GNU).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
quorvel=$(realpath "${1:-$here/../build/quorvel}")
runs=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/make_corpora.py" "$work/corpora" >/dev/null

# Extracts $2 into a fresh folder with tool $1; prints "seconds peak_kib".
run_once() {
  local tool=$1 archive=$2 out=$work/out
  rm -rf "$out" && mkdir "$out"
  local cmd
  case $tool in
    quorvel) cmd=("$quorvel" unpack "$out" "$archive") ;;
    unzip) cmd=(unzip -q "$archive" -d "$out") ;;
    7zz) cmd=(7zz x -mmt=1 -bso0 -bsp0 "-o$out" "$archive") ;;
    bsdtar) cmd=(bsdtar -xf "$archive" -C "$out") ;;
  esac
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" >/dev/null
  cat "$work/time"
}

# Best time and highest peak over $runs runs: "seconds peak_kib".
measure() {
  local best="" peak=0 t m
  for ((i = 0; i < runs; i++)); do
    read -r t m < <(run_once "$1" "$2")
    if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    ((m > peak)) && peak=$m
  done
  echo "$best $peak"
}

uncompressed_bytes() {
  python3 -c 'import sys, zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$1"
}

printf '%-15s %-8s %9s %10s %10s %9s %10s\n' corpus tool seconds "MB/s" "peak MiB" "time/q" "peak/q"
slower=()
for corpus in small incompressible compressible; do
  archive=$work/$corpus.zip
  (cd "$work/corpora" && zip -qr "$archive" "$corpus")
  bytes=$(uncompressed_bytes "$archive")
  read -r qt qm < <(measure quorvel "$archive")
  for tool in quorvel unzip 7zz bsdtar; do
    if [[ $tool == quorvel ]]; then t=$qt m=$qm; else read -r t m < <(measure "$tool" "$archive"); fi
    awk -v c="$corpus" -v tool="$tool" -v t="$t" -v m="$m" -v b="$bytes" -v qt="$qt" -v qm="$qm" 'BEGIN {
      printf "%-15s %-8s %9.2f %10.1f %10.1f %9.2f %10.2f\n", c, tool, t, (t > 0 ? b / t / 1e6 : 0),
             m / 1024, (qt > 0 ? t / qt : 0), m / qm }'
    if [[ $tool == unzip ]] && awk "BEGIN{exit !($qt > $t)}"; then slower+=("$corpus"); fi
  done
  rm -rf "$work/out" "$archive"
done

echo
echo "quorvel peak memory (limit 32 MiB):"
python3 - "$work" <<'EOF'
import sys, zipfile, zlib
work = sys.argv[1]
# One entry of 2 GiB of zeros, deflated, written in pieces.
with zipfile.ZipFile(f"{work}/large-entry.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        piece = bytes(1 << 20)
        for _ in range(2048):
            f.write(piece)
# 100,000 small entries in 100 folders.
with zipfile.ZipFile(f"{work}/many-entries.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100_000):
        z.writestr(f"d{i // 1000:03d}/file-{i:06d}.txt", f"entry {i}\n" * (i % 50 + 1))
EOF
for archive in large-entry many-entries; do
  read -r t m < <(run_once quorvel "$work/$archive.zip")
  awk -v a="$archive" -v t="$t" -v m="$m" 'BEGIN {
    printf "  %-14s %7.2f s  peak %6.1f MiB  %s\n", a, t, m / 1024, (m / 1024 < 32 ? "ok" : "OVER") }'
  rm -rf "$work/out"
done

if ((${#slower[@]})); then
  echo "quorvel slower than unzip on: ${slower[*]}"
  exit 1
fi
