#!/usr/bin/env bash
# Replaces third_party/bzip2 with libbzip2 from release TAG (bzip2-1.0.8):
# the library's sources and the licence, without the command-line tools,
# tests and manual. The compressor's files stay because the library's one
# object file refers to them; only decompression is called.
#   scripts/update-bzip2.sh TAG [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: a public mirror of the
# upstream repository, whose release tags it carries).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
tag=${1:?usage: scripts/update-bzip2.sh TAG [REPOSITORY]}
repo=${2:-https://github.com/libarchive/bzip2.git}

files=(LICENSE blocksort.c bzlib.c bzlib.h bzlib_private.h compress.c crctable.c decompress.c
  huffman.c randtable.c)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor_fetch_tag "$repo" "$tag"

rm -rf third_party/bzip2
mkdir third_party/bzip2
git --git-dir="$gitdir" archive "$tag" -- "${files[@]}" | tar -x -C third_party/bzip2
vendor_apply_patches bzip2
echo "third_party/bzip2: $tag, commit $(git --git-dir="$gitdir" rev-parse "$tag^{commit}")"
