#!/usr/bin/env bash
# Replaces third_party/lzma-sdk with the C decoders that unpack needs from
# release TAG of the LZMA SDK (the C folder of 7-Zip's sources, where each
# release of the SDK comes from): LZMA, LZMA2 and xz with its filters and
# checks, and PPMd variant I (Ppmd8), with what they include and the
# licence notice. Every file kept must state its public-domain status in its
# own header; the script stops otherwise, since the rest of that tree is under
# other licences.
#   scripts/update-lzma-sdk.sh TAG [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: the public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
tag=${1:?usage: scripts/update-lzma-sdk.sh TAG [REPOSITORY]}
repo=${2:-https://github.com/ip7z/7zip.git}

sources=(Alloc Bra Bra86 BraIA64 CpuArch Delta Lzma2Dec LzmaDec Ppmd8 Ppmd8Dec Sha256 Sha256Opt
  Xz XzCrc64 XzCrc64Opt XzDec 7zCrc 7zCrcOpt)
headers=(7zCrc 7zTypes 7zWindows Alloc Bra Compiler CpuArch Delta Lzma2Dec LzmaDec Ppmd Ppmd8
  Precomp RotateDefs Sha256 Xz XzCrc64)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor_fetch_tag "$repo" "$tag"

paths=(DOC/License.txt)
for f in "${sources[@]}"; do paths+=("C/$f.c"); done
for f in "${headers[@]}"; do paths+=("C/$f.h"); done
mkdir -p "$work/out"
git --git-dir="$gitdir" archive "$tag" -- "${paths[@]}" | tar -x -C "$work/out"
for f in "$work"/out/C/*; do
  head -n 5 "$f" | grep -qi 'public domain' || { echo "${f##*/}: no public-domain notice" >&2; exit 1; }
done

find third_party/lzma-sdk -mindepth 1 ! -name README.md -delete 2>/dev/null || mkdir -p third_party/lzma-sdk
cp "$work"/out/C/* third_party/lzma-sdk/
cp "$work/out/DOC/License.txt" third_party/lzma-sdk/License.txt
vendor_apply_patches lzma-sdk
echo "third_party/lzma-sdk: LZMA SDK $tag, commit $(git --git-dir="$gitdir" rev-parse "$tag^{commit}")"
