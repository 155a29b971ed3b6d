#pragma once

// Turning the bytes an archive stores as entry names into Unicode text, before
// any name rule sees them. Windows tools write names in the machine's OEM code
// page unless told otherwise, and mark only UTF-8 names with flag bit 11; the
// page itself is recorded nowhere, so it is inferred once per archive from
// all its names. Decoding only ever produces text: every name then faces the
// same rules as a name stored in UTF-8. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/codepage.h"

namespace quorvel {

// What the central directory holds about one entry's name.
struct StoredName {
  std::string_view bytes{};                       // the name field as stored
  bool utf8Flag = false;                          // general purpose flag bit 11
  std::optional<std::string_view> unicodePath{};  // a valid Unicode Path name
  bool backslashFolders = false;                  // made on Windows: "\" is a separator
};

// Each entry's name as text, in the order given:
// 1. flag bit 11 set: the stored bytes (ill-formed ones are left for the name
//    rules to refuse);
// 2. a Unicode Path name: that name;
// 3. every other name: as stored if all of them are well-formed UTF-8, else
//    all read under the one code page that chooseCodePage picks for them.
// Then, where backslashFolders is set, every backslash of the text becomes
// "/". A 0x5C byte inside a double-byte character is no backslash, since
// the text is decoded first. It is exactly entryNamesCodePage once, then
// decodeEntryName for each name: the steps unpack takes one entry at a time.
std::vector<std::string> decodeEntryNames(std::span<const StoredName> names);

// The names that chooseCodePage is to see (rule 3).
bool readUnderCodePage(const StoredName& name);

// The code page for rule 3, chosen over all of `names` at once: any range of
// StoredName, read once. unpack passes a view over its entries, so it keeps
// no second list of every name.
template <std::ranges::input_range Names>
std::optional<unicode::CodePage> entryNamesCodePage(Names&& names);

// One name's text under the page entryNamesCodePage chose for all of them.
std::string decodeEntryName(const StoredName& name, std::optional<unicode::CodePage> page);

// The code page that `names` were most likely written in, or nothing when all
// of them are well-formed UTF-8 and stay as stored. A page qualifies when
// every name decodes under it; 437 always does. Of those, the highest total
// codePageScore wins, ties going to the earlier of 949, 932, 936, 866, 437.
std::optional<unicode::CodePage> chooseCodePage(std::span<const std::string_view> names);

// How many bytes of `name`, read under `page`, form characters typical of the
// page's script (the table kTypical in entry_names.cpp), or nothing when the
// name does not decode. A character counts with all its bytes, so a
// single-byte page gains nothing by splitting pairs. Within a word (a maximal
// run of letters) that mixes Latin and Cyrillic letters nothing counts.
std::optional<uint64_t> codePageScore(unicode::CodePage page, std::string_view name);

template <std::ranges::input_range Names>
std::optional<unicode::CodePage> entryNamesCodePage(Names&& names) {
  std::vector<std::string_view> unsettled;
  for (const StoredName& name : names) {
    if (readUnderCodePage(name)) unsettled.push_back(name.bytes);
  }
  return chooseCodePage(unsettled);
}

}  // namespace quorvel
