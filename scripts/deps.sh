#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/deps.sh build|test|bench
set -euo pipefail

# clang builds the Release binary (scripts/build.sh, bench/binaries.sh); gcc
# builds everything once more in the tests, for its warnings.
build_packages=(cmake gcc g++ make clang)
# Tests: GoogleTest, Unicode 15.0.0 data (with Unihan), the code page charmaps
# (locales), the dictionaries the name frequency table is generated from
# (hunspell-ko, -ru, -de-de, -fr-classical, -es, -pt-pt, -it, -ca, -nl, -da,
# -no, -sv, skkdic),
# clang for the sanitizer and fuzz builds, clang-format for the style check,
# the peer ZIP tools the interoperability tests run, FUSE for the macOS-like
# volume (tests/e2e/maclike_fs.py), and node, npm, file and llvm (llvm-lipo,
# llvm-objdump, llvm-nm) for the universal macOS cross build
# (scripts/macos-build.sh), zlib's header for the tests' build of zlib's
# own Deflate64 decoder (third_party/infback9; its types only, no library),
# the zstd, xz and bzip2 tools whose output the method tests unpack, and gcab
# for a CAB file that unpack names.
test_packages=(googletest libgtest-dev unicode-data locales hunspell-ko hunspell-ru hunspell-de-de
               hunspell-fr-classical hunspell-es hunspell-pt-pt hunspell-it hunspell-ca
               hunspell-nl hunspell-da hunspell-no hunspell-sv skkdic clang libclang-rt-14-dev
               clang-format-14
               zip unzip 7zip libarchive-tools python3 util-linux libicu-dev pkg-config time
               python3-fusepy fuse3 nodejs file llvm zlib1g-dev zstd xz-utils bzip2 gcab)

# Benchmarks: the peers they run, GNU time, Pillow for the image corpora,
# ffmpeg and heif-enc for the video and HEIC corpora, Linux's source for the
# source tree corpus, valgrind for the instruction counts of bench/status.sh
# --callgrind, zstd and xz for the other methods' archives (bench/methods.sh).
bench_packages=(zip unzip 7zip libarchive-tools python3 python3-pil time ffmpeg libheif-examples
                linux-source-6.1 valgrind zstd xz-utils)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  test) wanted+=("${test_packages[@]}") ;;
  bench) wanted+=("${bench_packages[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# Some nodejs builds carry npm and conflict with Debian's npm package, so npm
# is asked for only when the command is missing.
if [[ "${1:-build}" == test ]] && ! command -v npm >/dev/null; then missing+=(npm); fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
