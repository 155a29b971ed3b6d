#include "unicode/codepage.h"

#include <algorithm>
#include <vector>

namespace quorvel::unicode {
namespace {

// The trail bytes `first` to `last` that one lead byte takes, at `offset` in
// the page's pair table. A byte that leads nothing has first > last.
struct PairRow {
  uint16_t offset;
  uint8_t first;
  uint8_t last;
};

// A page in two parts: the byte 0x80 + i read alone is single[i] (0 if it is
// no character alone), and a pair lead, trail is read through rows[lead -
// 0x80] in pairs (0: no character). Single-byte pages have no rows.
struct CodePageTable {
  const uint16_t* single;
  const PairRow* rows;
  const uint16_t* pairs;
};

#include "unicode/codepage_tables.inc"

const CodePageTable& table(CodePage page) {
  switch (page) {
    case CodePage::cp949: return kCp949;
    case CodePage::cp932: return kCp932;
    case CodePage::cp936: return kCp936;
    case CodePage::cp866: return kCp866;
    case CodePage::cp850: return kCp850;
    case CodePage::cp437: break;
  }
  return kCp437;
}

}  // namespace

Decoded decodeCodePageChar(CodePage page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = static_cast<unsigned char>(bytes[0]);
  if (byte < 0x80) return {byte, 1};
  const CodePageTable& t = table(page);
  if (const char32_t cp = t.single[byte - 0x80]) return {cp, 1};
  if (t.rows == nullptr || bytes.size() < 2) return {};
  const PairRow& row = t.rows[byte - 0x80];
  const auto trail = static_cast<unsigned char>(bytes[1]);
  if (trail < row.first || trail > row.last) return {};
  if (const char32_t cp = t.pairs[row.offset + (trail - row.first)]) return {cp, 2};
  return {};
}

std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  while (!bytes.empty()) {
    const Decoded d = decodeCodePageChar(page, bytes);
    if (d.length == 0) return std::nullopt;
    appendUtf8(out, d.cp);
    bytes.remove_prefix(d.length);
  }
  return out;
}

}  // namespace quorvel::unicode

namespace quorvel::unicode {

bool encodeCodePage(CodePage page, std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  // The characters above ASCII, each with its code once found (0: none yet).
  struct Wanted {
    char32_t cp;
    uint16_t code;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(utf8.size());
  for (std::string_view rest = utf8; !rest.empty();) {
    const Decoded d = decodeUtf8(rest);
    if (d.length == 0) return false;
    if (d.cp >= 0x80) wanted.push_back({d.cp, 0});
    rest.remove_prefix(d.length);
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.cp < b.cp; });
  const auto give = [&wanted](char32_t cp, uint16_t code) {
    auto it = std::lower_bound(wanted.begin(), wanted.end(), cp,
                               [](const Wanted& w, char32_t c) { return w.cp < c; });
    for (; it != wanted.end() && it->cp == cp; ++it) {
      if (it->code == 0) it->code = code;
    }
  };
  // One pass over the page in code order, so the lowest code of a character
  // is the one it keeps.
  const CodePageTable& t = table(page);
  for (unsigned lead = 0x80; lead <= 0xFF && !wanted.empty(); ++lead) {
    if (const char32_t cp = t.single[lead - 0x80]) give(cp, static_cast<uint16_t>(lead));
    if (t.rows == nullptr) continue;
    const PairRow& row = t.rows[lead - 0x80];
    for (unsigned trail = row.first; trail <= row.last; ++trail) {
      if (const char32_t cp = t.pairs[row.offset + (trail - row.first)]) {
        give(cp, static_cast<uint16_t>(lead << 8 | trail));
      }
    }
  }
  bool complete = true;
  for (std::string_view rest = utf8; !rest.empty() && complete;) {
    const Decoded d = decodeUtf8(rest);
    rest.remove_prefix(d.length);
    if (d.cp < 0x80) {
      out.push_back(static_cast<char>(d.cp));
      continue;
    }
    auto it = std::lower_bound(wanted.begin(), wanted.end(), d.cp,
                               [](const Wanted& w, char32_t c) { return w.cp < c; });
    if (it->code == 0) {
      complete = false;
    } else if (it->code > 0xFF) {
      out.push_back(static_cast<char>(it->code >> 8));
      out.push_back(static_cast<char>(it->code & 0xFF));
    } else {
      out.push_back(static_cast<char>(it->code));
    }
  }
  // Volatile stores: the optimiser may not drop them as dead.
  volatile auto* clear = reinterpret_cast<volatile unsigned char*>(wanted.data());
  for (size_t i = 0; i < wanted.size() * sizeof(Wanted); ++i) clear[i] = 0;
  return complete;
}

}  // namespace quorvel::unicode
