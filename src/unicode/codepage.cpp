#include "unicode/codepage.h"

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
