#!/usr/bin/env bash
# Formats our C++ sources (src/, tests/, fuzz/, bench/; not the generated Unicode
# tables) with .clang-format, or with --check changes nothing and fails on
# the first file that is not formatted. clang-format 14, as Debian 12 ships
# it: other versions lay some lines out differently.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'bench/*.cpp')
if [[ "${1:-}" == --check ]]; then
  exec clang-format-14 --dry-run -Werror "${files[@]}"
fi
clang-format-14 -i "${files[@]}"
