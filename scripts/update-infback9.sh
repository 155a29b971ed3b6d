#!/usr/bin/env bash
# Replaces third_party/infback9 with zlib's contrib/infback9 at REF (a tag,
# branch or commit) and zlib's LICENSE, then applies
# third_party/patches/infback9/*.patch (none today).
#   scripts/update-infback9.sh REF [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: the public repository).
# Our README.md and the stand-in zutil.h in third_party/infback9-glue stay.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
ref=${1:?usage: scripts/update-infback9.sh REF [REPOSITORY]}
repo=${2:-https://github.com/madler/zlib.git}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git init --quiet --bare "$work/repo"
if [[ -d $repo ]]; then
  commit=$(git -C "$repo" rev-parse "$ref^{commit}")
  git --git-dir="$work/repo" fetch --quiet "$repo" "$commit"
else
  git --git-dir="$work/repo" fetch --quiet --depth 1 "$repo" "$ref"
  commit=$(git --git-dir="$work/repo" rev-parse "FETCH_HEAD^{commit}")
fi

mkdir -p "$work/out"
git --git-dir="$work/repo" archive "$commit" -- contrib/infback9 LICENSE | tar -x -C "$work/out"
find third_party/infback9 -mindepth 1 ! -name README.md -delete 2>/dev/null || mkdir -p third_party/infback9
cp "$work"/out/contrib/infback9/* "$work/out/LICENSE" third_party/infback9/
vendor_apply_patches infback9
echo "third_party/infback9: zlib commit $commit"
