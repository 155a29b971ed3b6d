// Prints how many archives of the name corpus unpack reads as their writers
// meant them, per language and shape (tests/support/name_corpus.h).
// Usage: name_accuracy [ENCODED-CORPUS]
//        name_accuracy --weigh HEX-BYTES...   (each reading's likelihood)

#include <cstdio>
#include <cstring>
#include <string>

#include "names/entry_names.h"
#include "support/name_corpus.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::testing;
  if (argc > 1 && std::strcmp(argv[1], "--weigh") == 0) {
    for (int i = 2; i < argc; ++i) {
      std::string name;
      for (const char* h = argv[i]; h[0] && h[1]; h += 2) {
        name.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
      }
      std::printf("%s:", argv[i]);
      for (NameEncoding e :
           {NameEncoding::utf8, NameEncoding::cp949, NameEncoding::cp932, NameEncoding::cp936,
            NameEncoding::cp866, NameEncoding::cp437, NameEncoding::cp850}) {
        const auto w = nameLikelihood(e, name);
        std::printf(" %s=%s", std::string(nameEncodingLabel(e)).c_str(),
                    w ? std::to_string(*w).c_str() : "-");
      }
      std::printf("\n");
    }
    return 0;
  }
  const auto corpus = readNameCorpus(argc > 1 ? argv[1] : QUORVEL_NAME_CORPUS);
  const NameReader read = [](const std::vector<std::string_view>& stored) {
    std::vector<StoredName> names;
    for (std::string_view s : stored) names.push_back({s});
    return decodeEntryNames(names).value().names;
  };
  std::printf("%-6s %5s  %-22s %-22s %-22s\n", "lang", "names", shapeName(kShapes[0]),
              shapeName(kShapes[1]), shapeName(kShapes[2]));
  for (const CorpusLanguage& lang : corpus) {
    std::printf("%-6s %5zu ", lang.language.c_str(), lang.files.size());
    for (Shape shape : kShapes) {
      const Accuracy a = corpusAccuracy(lang, shape, read);
      char cell[64];
      std::snprintf(cell, sizeof cell, "%6.1f %% (%zu/%zu)", a.percent(), a.right, a.total);
      std::printf(" %-22s", cell);
    }
    std::printf("\n");
    for (Shape shape : kShapes) {
      const Accuracy a = corpusAccuracy(lang, shape, read);
      for (const std::string& w : a.wrong) std::printf("    %s: %s\n", shapeName(shape), w.c_str());
    }
  }
}
