#include "unicode/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::unicode {
namespace {

// A per-code-point property in three stages: the top bits of a code point
// pick a row of `middle`, the middle bits a block of `leaves`, the low bits
// the value. Anything above U+10FFFF reads as 0.
template <class Top, class Middle, class Value>
struct Trie {
  unsigned topShift;
  unsigned leafShift;
  const Top* top;
  const Middle* middle;
  const Value* leaves;

  Value operator()(char32_t cp) const {
    if (cp > 0x10FFFF) return 0;
    const size_t rowBits = topShift - leafShift;
    const size_t row = size_t{top[cp >> topShift]} << rowBits;
    const size_t block = middle[row | ((cp >> leafShift) & ((size_t{1} << rowBits) - 1))];
    return leaves[(block << leafShift) | (cp & ((char32_t{1} << leafShift) - 1))];
  }
};

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

// The case folding of cp is cp + delta, followed by `second` and `third`
// when they are not 0.
struct Folding {
  int32_t delta;
  char32_t second;
  char32_t third;
};

struct Range {
  char32_t first;
  char32_t last;
};

#include "unicode/tables.inc"

// Hangul syllables decompose and compose arithmetically.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kSCount = kLCount * kVCount * kTCount;

constexpr char32_t kGraphemeJoiner = 0x034F;
constexpr int kMaxNonStarters = 30;

// Inside the normaliser, a byte that does not begin a well-formed sequence is
// the unit kRawByte + byte: above U+10FFFF, so every table reads it as a
// starter without decomposition or composition.
constexpr char32_t kRawByte = 0x110000;

// The unit at text[i]: a code point, or kRawByte + byte for a byte that does
// not begin a well-formed sequence. Advances i past it.
char32_t nextUnit(std::string_view text, size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  const Decoded d = decodeUtf8(text.substr(i));
  if (d.length == 0) {
    ++i;
    return kRawByte + byte;
  }
  i += d.length;
  return d.cp;
}

void appendUnit(std::string& out, char32_t unit) {
  if (unit >= kRawByte) {
    out.push_back(static_cast<char>(unit - kRawByte));
  } else {
    appendUtf8(out, unit);
  }
}

enum QuickCheck : uint8_t { kYes = 0, kNo = 1, kMaybe = 2 };

QuickCheck nfcQuickCheck(char32_t unit) { return QuickCheck(kNormalization(unit) & 3); }

// The stream-safe process: counts the non-starters that follow one another
// in the NFKD forms of the units seen so far, and says where a U+034F must
// go so that no run grows beyond kMaxNonStarters.
struct StreamSafe {
  int run = 0;

  // True when U+034F must be emitted before unit.
  bool needsJoinerBefore(char32_t unit) {
    const unsigned info = kNormalization(unit) >> 2;
    const int leading = info & 3;
    const int trailing = (info >> 2) & 3;
    const bool allNonStarters = info & 16;
    const bool insert = run + leading > kMaxNonStarters;
    if (insert) run = 0;
    run = allNonStarters ? run + leading : trailing;
    return insert;
  }
};

// True when text is certainly its own NFC and needs no U+034F: the NFC
// quick check answers yes.
bool alreadyNormalized(std::string_view text) {
  // ASCII is in every normal form: eight bytes at a time tell it.
  size_t ascii = 0;
  for (uint64_t word = 0; ascii + 8 <= text.size(); ascii += 8) {
    std::memcpy(&word, text.data() + ascii, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == text.size()) return true;
  uint8_t lastClass = 0;
  StreamSafe streamSafe;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // an ASCII starter
      ++i;
      lastClass = 0;
      streamSafe.run = 0;
      continue;
    }
    const char32_t unit = nextUnit(text, i);
    const uint8_t cls = kCombiningClass(unit);
    if ((cls != 0 && lastClass > cls) || nfcQuickCheck(unit) != kYes ||
        streamSafe.needsJoinerBefore(unit)) {
      return false;
    }
    lastClass = cls;
  }
  return true;
}

void decompose(char32_t unit, std::u32string& out) {
  if (unit - kSBase < kSCount) {
    const char32_t s = unit - kSBase;
    out.push_back(kLBase + s / (kVCount * kTCount));
    out.push_back(kVBase + s % (kVCount * kTCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  const uint16_t entry = kDecompositionIndex(unit);
  if (entry == 0) {
    out.push_back(unit);
  } else {
    out.append(kDecompositionPool + (entry >> 3), entry & 7);
  }
}

// Sorts every run of non-starters by combining class, keeping equal classes
// in order. Runs are short: the stream-safe process bounds them.
void canonicalOrder(std::u32string& units) {
  for (size_t i = 1; i < units.size(); ++i) {
    const uint8_t cls = kCombiningClass(units[i]);
    for (size_t j = i; j > 0 && cls != 0 && kCombiningClass(units[j - 1]) > cls; --j) {
      std::swap(units[j - 1], units[j]);
    }
  }
}

// The primary composite of a pair, or 0.
char32_t composePair(char32_t first, char32_t second) {
  if (first - kLBase < kLCount && second - kVBase < kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first - kSBase < kSCount && (first - kSBase) % kTCount == 0 &&
      second - kTBase - 1 < kTCount - 1) {
    return first + (second - kTBase);
  }
  const auto* end = std::end(kCompositions);
  const auto* it = std::lower_bound(
      std::begin(kCompositions), end, Composition{first, second, 0}, [](auto& a, auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      });
  return it != end && it->first == first && it->second == second ? it->composite : 0;
}

// The canonical composition algorithm over decomposed, ordered units.
void compose(std::u32string& units) {
  if (units.empty()) return;
  size_t starter = 0;
  // The class of the last unit kept after the starter; 256 blocks
  // everything while no starter has been seen.
  int lastClass = kCombiningClass(units[0]) == 0 ? 0 : 256;
  size_t kept = 1;
  for (size_t i = 1; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const int cls = kCombiningClass(unit);
    // Only a unit whose NFC quick check says "maybe" can be the second of a pair.
    const bool reachable = lastClass == 0 || (lastClass != 256 && lastClass < cls);
    if (reachable && nfcQuickCheck(unit) == kMaybe) {
      if (char32_t composite = composePair(units[starter], unit)) {
        units[starter] = composite;
        continue;
      }
    }
    if (cls == 0) starter = kept;
    lastClass = cls;
    units[kept++] = unit;
  }
  units.resize(kept);
}

}  // namespace

Decoded decodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t cp;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4,
  // which excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < low || byte > high) return {};
    low = 0x80;
    high = 0xBF;
    cp = cp << 6 | (byte & 0x3F);
  }
  return {cp, length};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t utf16Length(std::string_view bytes) {
  size_t units = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const Decoded d = decodeUtf8(bytes.substr(i));
    units += d.length != 0 && d.cp > 0xFFFF ? 2 : 1;
    i += d.length != 0 ? d.length : 1;
  }
  return units;
}

bool isWellFormedUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = decodeUtf8(bytes.substr(i)).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool isNfc(std::string_view text) { return alreadyNormalized(text); }

std::string nfc(std::string_view text) {
  if (alreadyNormalized(text)) return std::string(text);
  std::u32string units;
  units.reserve(text.size() + 8);
  StreamSafe streamSafe;
  for (size_t i = 0; i < text.size();) {
    const char32_t unit = nextUnit(text, i);
    if (streamSafe.needsJoinerBefore(unit)) units.push_back(kGraphemeJoiner);
    decompose(unit, units);
  }
  canonicalOrder(units);
  compose(units);
  std::string out;
  out.reserve(text.size() + 8);
  for (char32_t unit : units) appendUnit(out, unit);
  return out;
}

std::string foldKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char byte = name[i];
    if (static_cast<unsigned char>(byte) < 0x80) {  // in ASCII only A to Z fold
      key.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
      ++i;
      continue;
    }
    const char32_t unit = nextUnit(name, i);
    const Folding& f = kFoldings[kFoldIndex(unit)];
    appendUnit(key, unit + f.delta);
    if (f.second != 0) appendUtf8(key, f.second);
    if (f.third != 0) appendUtf8(key, f.third);
  }
  return key;
}

bool isWhiteSpace(char32_t cp) {
  return std::any_of(std::begin(kWhiteSpace), std::end(kWhiteSpace),
                     [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

char32_t simpleUppercase(char32_t cp) { return cp + kUppercaseDeltas[kUppercaseIndex(cp)]; }

MajorCategory majorCategory(char32_t cp) {
  return cp > 0x10FFFF ? MajorCategory::other : MajorCategory(kMajorCategory(cp));
}

}  // namespace quorvel::unicode
