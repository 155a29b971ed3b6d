// Prints how long nfc and foldKey take per name for typical entry names.
// Built on demand: bench/nfc.sh.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "unicode/unicode.h"

namespace quorvel::unicode {
namespace {

// Keeps the compiler from dropping the work.
volatile size_t sink;

template <class F>
double nanosecondsPerName(const std::vector<std::string>& names, F f) {
  constexpr int kRounds = 200000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    for (const std::string& name : names) sink = sink + f(name).size();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / (double(kRounds) * double(names.size()));
}

void run() {
  const std::vector<std::pair<const char*, std::vector<std::string>>> sets = {
      {"ASCII", {"report.txt", "Photos/2024/IMG_0001.JPG", "src/unicode/unicode.cpp"}},
      {"Hangul NFC", {"사진/여름 휴가.jpg", "한글 문서.hwp"}},
      {"Hangul NFD",
       {"\u1109\u1161\u110c\u1175\u11ab/\u1112\u1161\u11ab.jpg",
        "\u1112\u1161\u11ab\u1100\u1173\u11af \u1106\u116e\u11ab\u1109\u1165.hwp"}},
      {"Latin NFD", {"Cafe\u0301/Re\u0301sume\u0301.pdf", "Stra\u00dfe/A\u0308rger.txt"}},
  };
  for (const auto& [label, names] : sets) {
    std::printf("%-11s nfc %7.1f ns/name   foldKey %7.1f ns/name\n", label,
                nanosecondsPerName(names, nfc), nanosecondsPerName(names, foldKey));
  }
}

}  // namespace
}  // namespace quorvel::unicode

int main() { quorvel::unicode::run(); }
