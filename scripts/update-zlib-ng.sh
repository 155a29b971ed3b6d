#!/usr/bin/env bash
# Replaces third_party/zlib-ng with one release of zlib-ng, leaving out its
# tests, fuzzers, CI and docs, then applies third_party/patches/zlib-ng/*.patch.
#   scripts/update-zlib-ng.sh REVISION [REPOSITORY]
# REVISION is a release tag (2.2.3) or a full 40-digit commit id, for a release
# commit that carries no tag in REPOSITORY. REPOSITORY is a git URL or a local
# clone (default: the public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
revision=${1:?usage: scripts/update-zlib-ng.sh REVISION [REPOSITORY]}
repo=${2:-https://github.com/zlib-ng/zlib-ng.git}

if [[ $revision =~ ^[0-9a-f]{40}$ ]]; then
  refspec=$revision
else
  refspec=refs/tags/$revision:refs/tags/$revision
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git init --quiet --bare "$work/repo"
git --git-dir="$work/repo" fetch --quiet --depth 1 "$repo" "$refspec"
commit=$(git --git-dir="$work/repo" rev-parse "FETCH_HEAD^{commit}")
version=$(git --git-dir="$work/repo" show "$commit:zlib-ng.h.in" |
  sed -n 's/^#define ZLIBNG_VERSION "\(.*\)"$/\1/p')

# tar -m: the files get today's time, not the commit's, so that make rebuilds
# what an older build folder compiled from the previous release.
rm -rf third_party/zlib-ng
mkdir third_party/zlib-ng
git --git-dir="$work/repo" archive "$commit" -- . ':!test' ':!doc' ':!.codecov.yaml' \
  ':!.shellcheckrc' ':!FAQ.zlib' ':!PORTING.md' ':!INDEX.md' | tar -x -m -C third_party/zlib-ng
vendor_apply_patches zlib-ng
echo "third_party/zlib-ng: zlib-ng $version ($revision), commit $commit"
