#!/usr/bin/env bash
# Replaces third_party/boringssl-sha1 with SHA-1's block functions from
# BoringSSL at REF: the generated assembly for x86-64 and AArch64 (ELF and
# Mach-O), the two headers it includes, and the licence. Nothing else of the
# library is kept; third_party/sha1-glue picks a variant and hands it to Mbed TLS.
#   scripts/update-boringssl-sha1.sh REF [REPOSITORY]
# REF is a tag or commit; REPOSITORY a git URL or a local clone (default: the
# public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
ref=${1:?usage: scripts/update-boringssl-sha1.sh REF [REPOSITORY]}
repo=${2:-https://boringssl.googlesource.com/boringssl}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if git --git-dir="$repo" rev-parse --quiet --verify "$ref^{commit}" >/dev/null 2>&1; then
  gitdir=$repo  # a local clone that has the ref: read it in place
elif [[ -d $repo/.git || -f $repo/HEAD ]] && git -C "$repo" rev-parse --quiet --verify "$ref^{commit}" >/dev/null 2>&1; then
  gitdir=$(git -C "$repo" rev-parse --git-dir)
else
  gitdir=$work/repo
  git init --quiet --bare "$gitdir"
  git --git-dir="$gitdir" fetch --quiet --depth 1 "$repo" "$ref"
  ref=FETCH_HEAD
fi

paths=(LICENSE include/openssl/asm_base.h include/openssl/target.h
  gen/bcm/sha1-x86_64-linux.S gen/bcm/sha1-x86_64-apple.S
  gen/bcm/sha1-armv8-linux.S gen/bcm/sha1-armv8-apple.S)
rm -rf third_party/boringssl-sha1
mkdir third_party/boringssl-sha1
git --git-dir="$gitdir" archive "$ref" -- "${paths[@]}" | tar -x -C third_party/boringssl-sha1
echo "third_party/boringssl-sha1: BoringSSL commit $(git --git-dir="$gitdir" rev-parse "$ref^{commit}")"
