#!/usr/bin/env bash
# Replaces third_party/zlib-ng with release TAG of zlib-ng, leaving out its
# tests, fuzzers, CI and docs, then applies third_party/patches/zlib-ng/*.patch.
#   scripts/update-zlib-ng.sh TAG [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: the public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
tag=${1:?usage: scripts/update-zlib-ng.sh TAG [REPOSITORY]}
repo=${2:-https://github.com/zlib-ng/zlib-ng.git}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git init --quiet --bare "$work/repo"
git --git-dir="$work/repo" fetch --quiet --depth 1 "$repo" "refs/tags/$tag:refs/tags/$tag"

rm -rf third_party/zlib-ng
mkdir third_party/zlib-ng
git --git-dir="$work/repo" archive "$tag" -- . ':!test' ':!doc' ':!.codecov.yaml' \
  ':!.shellcheckrc' ':!FAQ.zlib' ':!PORTING.md' ':!INDEX.md' | tar -x -C third_party/zlib-ng
for patch in third_party/patches/zlib-ng/*.patch; do
  [[ -e $patch ]] || continue
  echo "applying $patch"
  patch --quiet --forward -p1 -d third_party/zlib-ng < "$patch"
done
echo "third_party/zlib-ng: zlib-ng $tag, commit $(git --git-dir="$work/repo" rev-parse "$tag^{commit}")"
