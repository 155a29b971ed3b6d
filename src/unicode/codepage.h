#pragma once

// The Windows OEM code pages that ZIP entry names arrive in when their UTF-8
// flag is clear. The tables come from pinned charmaps by
// tools/gen_codepage_tables.py, so a name reads the same on every system and
// never depends on the OS's converters. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "unicode/unicode.h"

namespace quorvel::unicode {

enum class CodePage : uint16_t {
  cp949 = 949,  // Korean: the whole of Unified Hangul Code
  cp932 = 932,  // Japanese: Shift_JIS with the NEC and IBM extensions
  cp936 = 936,  // Simplified Chinese: GBK with the euro sign at 0x80
  cp866 = 866,  // Cyrillic (DOS)
  cp437 = 437,  // the original PC set; every byte is a character
  cp850 = 850,  // Western Europe's OEM page: 437 with the letters of the box drawings
};

// One character at the start of `bytes` under `page`: its code point and its
// length (1 or 2 bytes). Length 0 when no character starts there: the end of
// the input, a byte the page leaves unassigned, or a lead byte without a
// trail byte that forms an assigned pair with it. Bytes below 0x80 are ASCII
// on every page.
Decoded decodeCodePageChar(CodePage page, std::string_view bytes);

// All of `bytes` as UTF-8, or nothing if any part of it is not a character
// of the page.
std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes);

// The UTF-8 text `utf8` in `page`, into `out` (replaced), or false when the
// text is not well-formed or a character has no code in the page. Where a
// page has several codes for one character, the lowest is taken: that is the
// one Windows writes for the NEC and IBM duplicates of 932. `out` is given
// room for utf8.size() bytes before anything is written and never grows past
// it, so a caller holding a password leaves no copy behind in freed memory;
// the code points gathered on the way are cleared too.
bool encodeCodePage(CodePage page, std::string_view utf8, std::string& out);

}  // namespace quorvel::unicode
