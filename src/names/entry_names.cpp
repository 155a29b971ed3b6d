#include "names/entry_names.h"

#include <algorithm>
#include <array>

#include "base/messages.h"
#include "names/component.h"
#include "unicode/unicode.h"

namespace quorvel {
namespace {

// One character's cost in its language: -log2 of its share among the
// language's characters beyond ASCII, in eighths of a bit.
struct CharCost {
  uint16_t cp;
  uint8_t cost;
};

#include "names/name_frequencies.inc"

// The languages whose data weighs a reading; UTF-8 may be any of them.
enum class Language : uint8_t { korean, japanese, chinese, russian, western, any };

constexpr std::span<const CharCost> kTables[] = {kKorean, kJapanese, kChinese, kRussian, kWestern};

// UTF-8 is any of the five languages alike: log2(5) more than the cheapest.
constexpr int kAnyLanguageCost = 19;
// Eight bits per byte: what random bytes would cost.
constexpr int kByteWeight = 64;
// Half-width katakana are how older Japanese software wrote whole names; a
// name written so is rarer than its letters make it look: about one
// Japanese name in a hundred (log2 100).
constexpr int kHalfWidthNameCost = 53;

// The encodings in the order that settles equal totals.
constexpr std::array kCandidates = {NameEncoding::utf8,  NameEncoding::cp949, NameEncoding::cp932,
                                    NameEncoding::cp936, NameEncoding::cp866, NameEncoding::cp437};

struct Label {
  NameEncoding encoding;
  std::string_view text;
};
constexpr Label kLabels[] = {
    {NameEncoding::utf8, "utf-8"},  {NameEncoding::cp949, "cp949"}, {NameEncoding::cp932, "cp932"},
    {NameEncoding::cp936, "cp936"}, {NameEncoding::cp866, "cp866"}, {NameEncoding::cp437, "cp437"},
};

Language languageOf(NameEncoding encoding) {
  switch (encoding) {
    case NameEncoding::cp949: return Language::korean;
    case NameEncoding::cp932: return Language::japanese;
    case NameEncoding::cp936: return Language::chinese;
    case NameEncoding::cp866: return Language::russian;
    case NameEncoding::cp437: return Language::western;
    case NameEncoding::utf8: break;
  }
  return Language::any;
}

int tableCost(std::span<const CharCost> table, char32_t cp) {
  const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                   [](const CharCost& c, char32_t v) { return c.cp < v; });
  return it != table.end() && it->cp == cp ? it->cost : kRareCost;
}

int charCost(Language language, char32_t cp) {
  if (language != Language::any) return tableCost(kTables[static_cast<size_t>(language)], cp);
  int best = kRareCost;
  for (std::span<const CharCost> table : kTables) {
    best = std::min(best, tableCost(table, cp) + kAnyLanguageCost);
  }
  return best;
}

bool isSyllable(char32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

// How much likelier the syllable `second` is right after `first`.
int koreanPairGain(char32_t first, char32_t second) {
  const uint32_t key = (static_cast<uint32_t>(first) << 16) | static_cast<uint32_t>(second);
  const auto it = std::lower_bound(std::begin(kKoreanPairs), std::end(kKoreanPairs), key);
  if (it == std::end(kKoreanPairs) || *it != key) return kKoreanPairMiss;
  return kKoreanPairGains[it - std::begin(kKoreanPairs)];
}

bool isAsciiLetter(char32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }
bool isLatinBeyondAscii(char32_t cp) {
  return cp >= 0x00C0 && cp <= 0x024F && cp != 0xD7 && cp != 0xF7;
}
bool isCyrillic(char32_t cp) { return cp >= 0x0400 && cp <= 0x04FF; }

bool isHalfWidthKana(char32_t cp) { return cp >= 0xFF61 && cp <= 0xFF9F; }

// Hangul, kana and Han: scripts that do not write parts of Latin words.
bool isEastAsian(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3041 && cp <= 0x30FF) ||
         (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || isHalfWidthKana(cp);
}

// Letters and the marks on them make words.
bool inWord(char32_t cp) {
  if (cp < 0x80) return isAsciiLetter(cp);
  const unicode::MajorCategory c = unicode::majorCategory(cp);
  return c == unicode::MajorCategory::letter || c == unicode::MajorCategory::mark;
}

// The name as characters, or nothing when it does not decode.
bool readChars(NameEncoding encoding, std::string_view name, std::vector<unicode::Decoded>& out) {
  out.clear();
  const std::optional<unicode::CodePage> page = codePageOf(encoding);
  while (!name.empty()) {
    const unicode::Decoded d =
        page ? unicode::decodeCodePageChar(*page, name) : unicode::decodeUtf8(name);
    if (d.length == 0) return false;
    out.push_back(d);
    name.remove_prefix(d.length);
  }
  return true;
}

// `chars` are `name` decoded.
int64_t likelihood(Language language, std::string_view name,
                   std::span<const unicode::Decoded> chars) {
  int64_t total = 0;
  if (language == Language::japanese &&
      std::any_of(chars.begin(), chars.end(),
                  [](const unicode::Decoded& d) { return isHalfWidthKana(d.cp); })) {
    total -= kHalfWidthNameCost;
  }
  bool latin = false, cyrillic = false;  // the scripts of the word at i
  size_t offset = 0;                     // of chars[i] in name
  for (size_t i = 0; i < chars.size(); offset += chars[i++].length) {
    const char32_t cp = chars[i].cp;
    if (!inWord(cp)) {
      latin = cyrillic = false;
    } else if (i == 0 || !inWord(chars[i - 1].cp)) {
      // A new word: find its scripts once.
      latin = cyrillic = false;
      for (size_t j = i; j < chars.size() && inWord(chars[j].cp); ++j) {
        latin |= isAsciiLetter(chars[j].cp) || isLatinBeyondAscii(chars[j].cp);
        cyrillic |= isCyrillic(chars[j].cp);
      }
    }
    if (cp < 0x80) continue;
    // After an ASCII letter, a character that the next letter follows, or
    // whose own second byte is one (Noël as No + 89 6C under 932), sits
    // inside a Latin word.
    const bool wedged =
        isEastAsian(cp) && i > 0 && isAsciiLetter(chars[i - 1].cp) &&
        ((i + 1 < chars.size() && isAsciiLetter(chars[i + 1].cp)) ||
         (chars[i].length == 2 && isAsciiLetter(static_cast<unsigned char>(name[offset + 1]))));
    int cost = charCost(language, cp);
    if (wedged || (inWord(cp) && latin && cyrillic)) {
      cost = kRareCost;
    } else if (language == Language::korean && i > 0 && isSyllable(cp) &&
               isSyllable(chars[i - 1].cp)) {
      cost -= koreanPairGain(chars[i - 1].cp, cp);
    }
    if ((language == Language::western || language == Language::any) && isLatinBeyondAscii(cp) &&
        i > 0 && isLatinBeyondAscii(chars[i - 1].cp)) {
      cost += kWesternPairCost;
    }
    total += kByteWeight * static_cast<int64_t>(chars[i].length) - cost;
  }
  return total;
}

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view nameEncodingLabel(NameEncoding encoding) {
  for (const Label& l : kLabels) {
    if (l.encoding == encoding) return l.text;
  }
  return {};
}

std::optional<NameEncoding> parseNameEncoding(std::string_view label) {
  for (const Label& l : kLabels) {
    if (l.text == label) return l.encoding;
  }
  return std::nullopt;
}

std::optional<unicode::CodePage> codePageOf(NameEncoding encoding) {
  if (encoding == NameEncoding::utf8) return std::nullopt;
  return static_cast<unicode::CodePage>(encoding);
}

std::optional<int64_t> nameLikelihood(NameEncoding encoding, std::string_view name) {
  std::vector<unicode::Decoded> chars;
  if (!readChars(encoding, name, chars)) return std::nullopt;
  return likelihood(languageOf(encoding), name, chars);
}

NameEncoding guessNameEncoding(std::span<const std::string_view> names) {
  std::array<std::optional<int64_t>, kCandidates.size()> totals;
  totals.fill(0);
  std::vector<unicode::Decoded> chars;
  bool weighed = false;
  for (std::string_view name : names) {
    if (isAscii(name)) continue;  // the same in every encoding
    weighed = true;
    for (size_t i = 0; i < kCandidates.size(); ++i) {
      if (!totals[i]) continue;
      if (readChars(kCandidates[i], name, chars)) {
        *totals[i] += likelihood(languageOf(kCandidates[i]), name, chars);
      } else {
        totals[i].reset();
      }
    }
  }
  if (!weighed) return NameEncoding::utf8;
  std::optional<size_t> best;
  for (size_t i = 0; i < kCandidates.size(); ++i) {
    if (totals[i] && (!best || *totals[i] > *totals[*best])) best = i;
  }
  // 437 assigns every byte, so it always qualifies.
  return kCandidates[best.value_or(kCandidates.size() - 1)];
}

bool readUnderCodePage(const StoredName& name) { return !name.utf8Flag && !name.unicodePath; }

Result<std::string_view> decodeEntryName(const StoredName& name, NameEncoding encoding,
                                         std::string& buffer) {
  std::string_view text = name.bytes;
  const std::optional<unicode::CodePage> page = codePageOf(encoding);
  if (!name.utf8Flag && name.unicodePath) {
    text = *name.unicodePath;
  } else if (!name.utf8Flag && page) {
    std::optional<std::string> decoded = unicode::decodeCodePage(*page, name.bytes);
    if (!decoded) return Error::message(messages::kUnreadableName, quotedName(name.bytes));
    buffer = std::move(*decoded);
    text = buffer;
  }
  if (name.backslashFolders && text.find('\\') != std::string_view::npos) {
    if (text.data() != buffer.data()) buffer.assign(text);
    std::replace(buffer.begin(), buffer.end(), '\\', '/');
    text = buffer;
  }
  return text;
}

Result<std::string> decodeEntryName(const StoredName& name, NameEncoding encoding) {
  std::string buffer;
  Result<std::string_view> text = decodeEntryName(name, encoding, buffer);
  if (!text.ok()) return text.error();
  if (text.value().data() == buffer.data()) return buffer;
  return std::string(text.value());
}

Result<DecodedNames> decodeEntryNames(std::span<const StoredName> names,
                                      std::optional<NameEncoding> chosen) {
  DecodedNames out{{}, entryNamesEncoding(names, chosen)};
  out.names.reserve(names.size());
  for (const StoredName& n : names) {
    Result<std::string> text = decodeEntryName(n, out.encoding.encoding);
    if (!text.ok()) return text.error();
    out.names.push_back(std::move(text.value()));
  }
  return out;
}

}  // namespace quorvel
