#include "crypto/passwords.h"

#include <algorithm>
#include <string>

#include "unicode/unicode.h"

namespace quorvel::crypto {

namespace {

void addCandidate(Passwords& out, Secret candidate) {
  for (const Secret& s : out.candidates) {
    if (s == candidate) return;
  }
  out.candidates.push_back(std::move(candidate));
}

}  // namespace

std::vector<size_t> Passwords::order() const {
  std::vector<size_t> out;
  out.reserve(candidates.size());
  const std::optional<size_t> first = settled();
  if (first) out.push_back(*first);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i != first) out.push_back(i);
  }
  return out;
}

Passwords passwordCandidates(const Secret& given, std::optional<unicode::CodePage> namesPage) {
  Passwords out;
  addCandidate(out, Secret(given.bytes()));
  const std::string_view text = given.view();
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return out;
  if (!unicode::isWellFormedUtf8(text)) return out;

  // Windows input gives composed text; a Mac may hand decomposed Hangul.
  std::string composed = unicode::nfc(text);
  addCandidate(out, Secret(composed));
  std::string encoded;
  const auto tryPage = [&](unicode::CodePage page) {
    if (unicode::encodeCodePage(page, composed, encoded)) addCandidate(out, Secret(encoded));
    clearBytes(encoded.data(), encoded.size());
  };
  if (namesPage) {
    tryPage(*namesPage);
  } else {
    for (auto page : {unicode::CodePage::cp949, unicode::CodePage::cp932, unicode::CodePage::cp936})
      tryPage(page);
  }
  clearBytes(composed.data(), composed.size());
  return out;
}

}  // namespace quorvel::crypto
