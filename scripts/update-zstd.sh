#!/usr/bin/env bash
# Replaces third_party/zstd with the decompressing half of the Zstandard
# library from release TAG (v1.5.6): lib/common, lib/decompress, the two
# public headers and the licence. No compressor, dictionary builder, legacy
# formats or tools.
#   scripts/update-zstd.sh TAG [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: the public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
tag=${1:?usage: scripts/update-zstd.sh TAG [REPOSITORY]}
repo=${2:-https://github.com/facebook/zstd.git}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor_fetch_tag "$repo" "$tag"

rm -rf third_party/zstd
mkdir third_party/zstd
git --git-dir="$gitdir" archive "$tag" -- LICENSE lib/zstd.h lib/zstd_errors.h lib/common \
  lib/decompress | tar -x -C third_party/zstd
vendor_apply_patches zstd
echo "third_party/zstd: Zstandard $tag, commit $(git --git-dir="$gitdir" rev-parse "$tag^{commit}")"
