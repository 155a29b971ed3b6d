#!/usr/bin/env bash
# Prints how many archives of the name corpus unpack reads right, per
# language and shape: for the work tree (built in build/), or with a commit
# for that commit's name reading (whose decodeEntryNames gave a plain list of
# names, as before the encoding could be chosen), compiled on the side.
# Usage: bench/name_accuracy.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
python3 tests/data/encode_name_corpus.py tests/data/name_corpus.txt "$corpus/corpus.txt"
if [[ $# -eq 0 ]]; then
  cmake -S . -B build >/dev/null
  cmake --build build --target name_accuracy -j2 >/dev/null
  exec build/src/names/name_accuracy "$corpus/corpus.txt"
fi
for f in src/names/entry_names.h src/names/entry_names.cpp src/unicode/codepage.h \
         src/unicode/codepage.cpp src/unicode/codepage_tables.inc src/unicode/unicode.h \
         src/unicode/unicode.cpp src/unicode/tables.inc; do
  mkdir -p "$corpus/$(dirname "$f")"
  git show "$1:$f" >"$corpus/$f"
done
cat >"$corpus/main.cpp" <<'CPP'
#include <cstdio>
#include "names/entry_names.h"
#include "support/name_corpus.h"
int main(int, char** argv) {
  using namespace quorvel::testing;
  const NameReader read = [](const std::vector<std::string_view>& stored) {
    std::vector<quorvel::StoredName> names;
    for (std::string_view s : stored) names.push_back({s});
    return quorvel::decodeEntryNames(names);
  };
  for (const CorpusLanguage& lang : readNameCorpus(argv[1])) {
    std::printf("%-6s %5zu ", lang.language.c_str(), lang.files.size());
    for (Shape shape : kShapes) {
      const Accuracy a = corpusAccuracy(lang, shape, read);
      std::printf(" %s %6.1f %% (%zu/%zu) ", shapeName(shape), a.percent(), a.right, a.total);
    }
    std::printf("\n");
  }
}
CPP
g++ -std=c++20 -O1 -I "$corpus/src" -I tests "$corpus/main.cpp" "$corpus/src/names/entry_names.cpp" \
  "$corpus/src/unicode/codepage.cpp" "$corpus/src/unicode/unicode.cpp" -o "$corpus/before"
"$corpus/before" "$corpus/corpus.txt"
