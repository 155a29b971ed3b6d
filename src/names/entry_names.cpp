#include "names/entry_names.h"

#include <algorithm>
#include <array>

#include "unicode/unicode.h"

namespace quorvel {
namespace {

using unicode::CodePage;

// The candidates, in the order that settles ties.
constexpr std::array kCandidates = {CodePage::cp949, CodePage::cp932, CodePage::cp936,
                                    CodePage::cp866, CodePage::cp437};

// Characters that speak for a page: code points first..last whose first byte
// lies in leadFirst..leadLast and whose second byte, if any, is at least
// trailMin (0x00-0xFF, 0x00: no condition on the bytes). ASCII never counts:
// it reads the same under every page, so it says nothing about which one a
// name was written in.
struct Typical {
  CodePage page;
  char32_t first;
  char32_t last;
  uint8_t leadFirst;
  uint8_t leadLast;
  uint8_t trailMin;
};

constexpr Typical kTypical[] = {
    // Hangul syllables of KS X 1001, rows 16-40. The extension rows of
    // Unified Hangul Code (trail bytes below 0xA1) are what a name in another
    // double-byte page most often reads as, so they count for nothing.
    {CodePage::cp949, 0xAC00, 0xD7A3, 0xB0, 0xC8, 0xA1},
    // Hiragana and (full-width) katakana of JIS X 0208. Half-width katakana
    // (U+FF61-U+FF9F, single bytes 0xA1-0xDF) are what Korean and Chinese
    // lead bytes read as, so they are not listed.
    {CodePage::cp932, 0x3041, 0x309F, 0x00, 0xFF, 0x00},
    {CodePage::cp932, 0x30A0, 0x30FF, 0x00, 0xFF, 0x00},
    // Kanji of JIS X 0208, levels 1 and 2: lead bytes 0x88-0xEA. The NEC and
    // IBM extension kanji (0xED, 0xEE, 0xFA-0xFC) do not count.
    {CodePage::cp932, 0x4E00, 0x9FFF, 0x88, 0xEA, 0x00},
    // Hanzi of GB 2312, rows 16-87; the GBK extensions (trail bytes below
    // 0xA1, lead bytes below 0xB0) do not count.
    {CodePage::cp936, 0x4E00, 0x9FFF, 0xB0, 0xF7, 0xA1},
    // Cyrillic letters.
    {CodePage::cp866, 0x0400, 0x045F, 0x00, 0xFF, 0x00},
    // Latin letters beyond ASCII (the accented letters and ß of 437).
    {CodePage::cp437, 0x00C0, 0x00D6, 0x00, 0xFF, 0x00},
    {CodePage::cp437, 0x00D8, 0x00F6, 0x00, 0xFF, 0x00},
    {CodePage::cp437, 0x00F8, 0x024F, 0x00, 0xFF, 0x00},
};

// The rows of kTypical for one page, which are listed together.
std::span<const Typical> typicalOf(CodePage page) {
  const auto first = std::find_if(std::begin(kTypical), std::end(kTypical),
                                  [&](const Typical& t) { return t.page == page; });
  const auto last =
      std::find_if(first, std::end(kTypical), [&](const Typical& t) { return t.page != page; });
  return {first, last};
}

bool isTypical(std::span<const Typical> rows, char32_t cp, std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const unsigned trail = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : 0xFF;
  return std::any_of(rows.begin(), rows.end(), [&](const Typical& t) {
    return cp >= t.first && cp <= t.last && lead >= t.leadFirst && lead <= t.leadLast &&
           trail >= t.trailMin;
  });
}

// For letters: the two scripts that a mixed word is made of.
bool isLatin(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0x00C0 && cp <= 0x024F);
}
bool isCyrillic(char32_t cp) { return cp >= 0x0400 && cp <= 0x04FF; }

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<uint64_t> codePageScore(CodePage page, std::string_view name) {
  const std::span<const Typical> rows = typicalOf(page);
  uint64_t total = 0;
  uint64_t word = 0;  // typical bytes of the word being read
  bool latin = false, cyrillic = false;
  auto endWord = [&] {
    if (!(latin && cyrillic)) total += word;
    word = 0;
    latin = cyrillic = false;
  };
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    if (byte < 0x80) {  // ASCII: never typical, a Latin letter or no letter
      const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
      if (letter) {
        latin = true;
      } else {
        endWord();
      }
      name.remove_prefix(1);
      continue;
    }
    const unicode::Decoded d = unicode::decodeCodePageChar(page, name);
    if (d.length == 0) return std::nullopt;
    const uint64_t typical = isTypical(rows, d.cp, name.substr(0, d.length)) ? d.length : 0;
    if (unicode::majorCategory(d.cp) == unicode::MajorCategory::letter) {
      word += typical;
      latin |= isLatin(d.cp);
      cyrillic |= isCyrillic(d.cp);
    } else {
      endWord();
      total += typical;  // a kana mark or the like, outside any word
    }
    name.remove_prefix(d.length);
  }
  endWord();
  return total;
}

std::optional<CodePage> chooseCodePage(std::span<const std::string_view> names) {
  if (std::all_of(names.begin(), names.end(), unicode::isWellFormedUtf8)) return std::nullopt;
  std::array<std::optional<uint64_t>, kCandidates.size()> totals;
  totals.fill(0);
  for (std::string_view name : names) {
    if (isAscii(name)) continue;  // the same under every page, and scores 0
    for (size_t i = 0; i < kCandidates.size(); ++i) {
      if (!totals[i]) continue;
      const auto score = codePageScore(kCandidates[i], name);
      totals[i] = score ? std::optional(*totals[i] + *score) : std::nullopt;
    }
  }
  std::optional<size_t> best;
  for (size_t i = 0; i < kCandidates.size(); ++i) {
    if (totals[i] && (!best || *totals[i] > *totals[*best])) best = i;
  }
  // 437 assigns every byte, so it always qualifies.
  return kCandidates[best.value_or(kCandidates.size() - 1)];
}

bool readUnderCodePage(const StoredName& name) { return !name.utf8Flag && !name.unicodePath; }

std::string decodeEntryName(const StoredName& name, std::optional<CodePage> page) {
  std::string out;
  if (name.utf8Flag) {
    out = name.bytes;
  } else if (name.unicodePath) {
    out = *name.unicodePath;
  } else if (page) {
    // The chosen page decodes every name it was chosen for.
    out = unicode::decodeCodePage(*page, name.bytes).value_or(std::string(name.bytes));
  } else {
    out = name.bytes;
  }
  if (name.backslashFolders) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string> decodeEntryNames(std::span<const StoredName> names) {
  const std::optional<CodePage> page = entryNamesCodePage(names);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const StoredName& n : names) out.push_back(decodeEntryName(n, page));
  return out;
}

}  // namespace quorvel
