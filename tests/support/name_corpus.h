#pragma once

// The name corpus (tests/data/name_corpus.txt, stored in each language's
// code page by tests/data/encode_name_corpus.py) as archives of three shapes,
// and how many of them a name reader gets right. Shared by the corpus test
// and bench/name_accuracy.cpp, which prints the table.

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

struct CorpusName {
  std::string stored;  // as the code page holds it
  std::string text;    // as the person wrote it
};

struct CorpusLanguage {
  std::string language;
  std::vector<CorpusName> folders;
  std::vector<CorpusName> files;
};

inline std::vector<CorpusLanguage> readNameCorpus(const std::string& path) {
  std::vector<CorpusLanguage> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string language, hex;
    int folder = 0;
    fields >> language >> hex >> folder;
    fields.get();
    std::string text;
    std::getline(fields, text);
    std::string stored;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      stored.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    if (out.empty() || out.back().language != language) out.push_back({language, {}, {}});
    (folder ? out.back().folders : out.back().files).push_back({stored, text});
  }
  return out;
}

// A lone file; a folder entry and 3 to 5 files in it; a folder and 20 files.
// The files are taken in turn from every starting point of the list, so
// each shape has as many archives as the language has files.
enum class Shape { lone, fewInFolder, twentyInFolder };
inline constexpr Shape kShapes[] = {Shape::lone, Shape::fewInFolder, Shape::twentyInFolder};
inline const char* shapeName(Shape s) {
  return s == Shape::lone          ? "lone file"
         : s == Shape::fewInFolder ? "folder of 3-5"
                                   : "folder of 20";
}

inline std::vector<std::vector<CorpusName>> corpusArchives(const CorpusLanguage& lang,
                                                           Shape shape) {
  std::vector<std::vector<CorpusName>> out;
  const size_t n = lang.files.size();
  for (size_t i = 0; i < n; ++i) {
    if (shape == Shape::lone) {
      out.push_back({lang.files[i]});
      continue;
    }
    const size_t count = shape == Shape::fewInFolder ? 3 + i % 3 : 20;
    const CorpusName& folder = lang.folders[i % lang.folders.size()];
    std::vector<CorpusName> archive = {{folder.stored + "/", folder.text + "/"}};
    for (size_t k = 0; k < count; ++k) {
      const CorpusName& f = lang.files[(i + k) % n];
      archive.push_back({folder.stored + "/" + f.stored, folder.text + "/" + f.text});
    }
    out.push_back(std::move(archive));
  }
  return out;
}

// Reads every stored name of one archive (none has the UTF-8 flag).
using NameReader = std::function<std::vector<std::string>(const std::vector<std::string_view>&)>;

struct Accuracy {
  size_t right = 0;
  size_t total = 0;
  std::vector<std::string> wrong;  // each archive read wrong: its last name and how it read
  double percent() const { return total ? 100.0 * static_cast<double>(right) / total : 0; }
};

inline Accuracy corpusAccuracy(const CorpusLanguage& lang, Shape shape, const NameReader& read) {
  Accuracy a;
  for (const std::vector<CorpusName>& archive : corpusArchives(lang, shape)) {
    std::vector<std::string_view> stored;
    for (const CorpusName& n : archive) stored.push_back(n.stored);
    const std::vector<std::string> names = read(stored);
    bool right = names.size() == archive.size();
    for (size_t i = 0; right && i < names.size(); ++i) right = names[i] == archive[i].text;
    ++a.total;
    if (right) {
      ++a.right;
    } else {
      a.wrong.push_back(archive.back().text + " -> " + (names.empty() ? "" : names.back()));
    }
  }
  return a;
}

}  // namespace quorvel::testing
