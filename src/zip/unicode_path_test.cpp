/*
 * Builds extra fields byte by byte and checks which name, if any, unicodePathName takes from them
 * for one stored name; a single loop runs the whole table of cases.
 */
#include "zip/unicode_path.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <vector>

#include "zip/records.h"

namespace quorvel::zip {
namespace {

uint32_t crcOf(std::string_view s) {
  return zng_crc32_z(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// One Unicode Path field: version, name CRC-32 and name.
void unicodePath(std::vector<uint8_t>& extra, uint8_t version, uint32_t crc,
                 std::string_view name) {
  // The size counts the version byte, the four CRC bytes and the name: "€15.txt" is 9 bytes in
  // UTF-8, giving 14.
  LeWriter(extra)
      .u16(kUnicodePathTag)
      .u16(static_cast<uint16_t>(5 + name.size()))
      .u8(version)
      .u32(crc)
      .bytes(name);
}

TEST(UnicodePath, UsedOnlyWhenWrittenForThisName) {
  const std::string_view stored = "_15.txt";
  const uint32_t crc = crcOf(stored);
  struct Case {
    const char* what;
    std::vector<uint8_t> extra;
    std::optional<std::string> name;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, std::optional<std::string> name, auto build) {
    Case c{what, {}, std::move(name)};
    build(c.extra);
    cases.push_back(std::move(c));
  };
  add("valid", "€15.txt", [&](auto& e) { unicodePath(e, 1, crc, "€15.txt"); });
  add("after other fields", "€15.txt", [&](auto& e) {
    LeWriter(e).u16(kExtendedTimeTag).u16(5).u8(1).u32(1700000000);
    unicodePath(e, 1, crc, "€15.txt");
  });
  add("CRC of another name", std::nullopt,
      [&](auto& e) { unicodePath(e, 1, crcOf("x"), "€15.txt"); });
  add("version 2", std::nullopt, [&](auto& e) { unicodePath(e, 2, crc, "€15.txt"); });
  // The CRC matches, so only the UTF-8 check can refuse this name; C0 AF is an overlong form of
  // the slash.
  add("ill-formed UTF-8", std::nullopt, [&](auto& e) { unicodePath(e, 1, crc, "\xC0\xAF.txt"); });
  add("empty name", std::nullopt, [&](auto& e) { unicodePath(e, 1, crc, ""); });
  // After the version byte only three bytes are left for the four-byte CRC.
  add("short body", std::nullopt,
      [&](auto& e) { LeWriter(e).u16(kUnicodePathTag).u16(4).u8(1).u8(0).u16(0); });
  add("size past the end", std::nullopt, [&](auto& e) {
    unicodePath(e, 1, crc, "€15.txt");
    // Low byte of the size, after the two tag bytes: it claims 40 where 14 follow.
    e[2] = 40;
  });
  add("first of two counts", "€15.txt", [&](auto& e) {
    unicodePath(e, 1, crc, "€15.txt");
    unicodePath(e, 1, crc, "other.txt");
  });
  add("an unusable first hides the second", std::nullopt, [&](auto& e) {
    unicodePath(e, 1, crcOf("x"), "€15.txt");
    // Valid on its own, so getting other.txt would mean the search went on past the first.
    unicodePath(e, 1, crc, "other.txt");
  });
  add("none", std::nullopt, [](auto&) {});
  for (const Case& c : cases) EXPECT_EQ(unicodePathName(c.extra, stored), c.name) << c.what;
}

}  // namespace
}  // namespace quorvel::zip
