#pragma once

// Unicode 15.0.0, pinned: the tables come from the Unicode Character Database
// by tools/gen_unicode_tables.py, so results never depend on the OS's library.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::unicode {

// One step of UTF-8 decoding at the start of `bytes`: the code point and the
// length of its well-formed sequence (Unicode Table 3-7), or length 0 when
// the first byte does not begin a well-formed sequence.
struct Decoded {
  char32_t cp = 0;
  size_t length = 0;
};
Decoded decodeUtf8(std::string_view bytes);
void appendUtf8(std::string& out, char32_t cp);
bool isWellFormedUtf8(std::string_view bytes);
// How many UTF-16 code units the text takes, as Windows counts a path's
// length: two for a code point beyond U+FFFF, one for any other and for each
// byte that is not part of a well-formed sequence.
size_t utf16Length(std::string_view bytes);

// NFC in the Stream-Safe Text Format: U+034F goes before the 31st non-starter
// of a run. Bytes that are not well-formed UTF-8 pass through and count as
// starters. Already-normalised text (all ASCII above all) is returned as is.
std::string nfc(std::string_view text);
// Whether nfc(text) is `text` itself, told without making it: true for all
// ASCII and most other normalised text; false may also mean "not sure".
bool isNfc(std::string_view text);

// Full case folding (CaseFolding.txt status C and F), without normalising the
// result again: two names Windows shows as one get the same key.
std::string foldKey(std::string_view name);

bool isWhiteSpace(char32_t cp);
// Simple (one-to-one) uppercase mapping from UnicodeData.txt; cp if none.
char32_t simpleUppercase(char32_t cp);

enum class MajorCategory : uint8_t { letter, mark, number, punctuation, symbol, separator, other };
MajorCategory majorCategory(char32_t cp);

}  // namespace quorvel::unicode
