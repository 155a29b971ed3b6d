#!/usr/bin/env bash
# Prints how many archives of the name corpus unpack reads right, per
# language and shape: for the work tree (built in build/), or with a commit
# for that commit's name reading, compiled on the side (listing every archive
# read wrong, so that two commits' readings can be compared line by line).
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
git archive "$1" src | tar -x -C "$corpus"
cat >"$corpus/main.cpp" <<'CPP'
#include <cstdio>
#include "names/entry_names.h"
#include "support/name_corpus.h"
int main(int, char** argv) {
  using namespace quorvel::testing;
  const NameReader read = [](const std::vector<std::string_view>& stored) {
    std::vector<quorvel::StoredName> names;
    for (std::string_view s : stored) names.push_back({s});
    auto read = quorvel::decodeEntryNames(names);
    // Earlier commits gave the list itself, later ones a result holding it.
    if constexpr (requires { read.value().names; }) {
      return read.value().names;
    } else {
      return read;
    }
  };
  for (const CorpusLanguage& lang : readNameCorpus(argv[1])) {
    std::printf("%-6s %5zu ", lang.language.c_str(), lang.files.size());
    for (Shape shape : kShapes) {
      const Accuracy a = corpusAccuracy(lang, shape, read);
      std::printf(" %s %6.1f %% (%zu/%zu) ", shapeName(shape), a.percent(), a.right, a.total);
    }
    std::printf("\n");
    for (Shape shape : kShapes) {
      const Accuracy a = corpusAccuracy(lang, shape, read);
      for (const std::string& w : a.wrong) std::printf("    %s: %s\n", shapeName(shape), w.c_str());
    }
  }
}
CPP
sources=("$corpus/src/names/entry_names.cpp" "$corpus/src/unicode/codepage.cpp"
         "$corpus/src/unicode/unicode.cpp")
# Later commits report errors and quote names through these.
for f in src/names/component.cpp src/base/error.cpp src/platform/error_reasons.cpp; do
  [[ -f "$corpus/$f" ]] && sources+=("$corpus/$f")
done
g++ -std=c++20 -O1 -I "$corpus/src" -I tests "$corpus/main.cpp" "${sources[@]}" -o "$corpus/before"
"$corpus/before" "$corpus/corpus.txt"
