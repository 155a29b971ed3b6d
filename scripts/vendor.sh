# shellcheck shell=bash
# Sourced by the scripts/update-*.sh: what they do alike. They run from the
# repository's top folder, with $work a scratch folder of their own.

# Sets gitdir to a git directory that has tag TAG of REPOSITORY: REPOSITORY
# itself when it is a local clone with the tag (read in place), else a
# shallow fetch of the tag alone into $work.
#   vendor_fetch_tag REPOSITORY TAG
vendor_fetch_tag() {
  local repo=$1 tag=$2
  if git --git-dir="$repo" rev-parse --quiet --verify "$tag^{commit}" >/dev/null 2>&1; then
    gitdir=$repo
  else
    gitdir=${work:?}/repo
    git init --quiet --bare "$gitdir"
    git --git-dir="$gitdir" fetch --quiet --depth 1 "$repo" "refs/tags/$tag:refs/tags/$tag"
  fi
}

# Applies third_party/patches/NAME/*.patch, in order, to third_party/NAME.
#   vendor_apply_patches NAME
vendor_apply_patches() {
  local patch
  for patch in third_party/patches/"$1"/*.patch; do
    [[ -e $patch ]] || continue
    echo "applying $patch"
    patch --quiet --forward -p1 -d third_party/"$1" < "$patch"
  done
}
