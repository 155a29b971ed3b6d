#include "unpack/entry_choice.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "zip/records.h"

namespace quorvel {
namespace {

using testing::buildZip;
using testing::FakeEntry;
using testing::TempDir;
using testing::writeFile;

TEST(EntryChoice, ParsesOneDecimalIndexPerLine) {
  const struct {
    std::string text;
    size_t entries;
    std::vector<size_t> indices;
    std::string message;  // empty: parsed
  } cases[] = {
      {"0\n2\n", 3, {0, 2}, ""},
      {"2\n0", 3, {2, 0}, ""},
      {"1\n1\n1\n", 3, {1, 1, 1}, ""},
      {"007\n", 8, {7}, ""},
      {"3\n", 3, {}, "아카이브에 없는 항목 번호입니다 (3)"},
      {"18446744073709551616\n", 3, {}, "아카이브에 없는 항목 번호입니다 (18446744073709551616)"},
      {"0\n0\n0\n0\n", 3, {}, "항목 번호가 항목 수보다 많습니다 (3)"},
      {"0\n\n1\n", 3, {}, "항목 번호가 아닙니다 (\"\")"},
      {"+1\n", 3, {}, "항목 번호가 아닙니다 (\"+1\")"},
      {"1 \n", 3, {}, "항목 번호가 아닙니다 (\"1 \")"},
      {"0x1\n", 3, {}, "항목 번호가 아닙니다 (\"0x1\")"},
      {"\xff\n", 3, {}, "항목 번호가 아닙니다 (\"\\xff\")"},
      {"", 3, {}, "풀 항목을 하나 이상 고르세요"},
      {"\n", 3, {}, "풀 항목을 하나 이상 고르세요"},
      {"0\n", 0, {}, "아카이브에 없는 항목 번호입니다 (0)"},
  };
  for (const auto& c : cases) {
    Result<std::vector<size_t>> parsed = parseEntryIndices(c.text, c.entries);
    if (c.message.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(parsed.value(), c.indices) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().text(), c.message) << c.text;
    }
  }
}

TEST(EntryChoice, AFolderBringsEverythingBelowItByItsPathAsMade) {
  constexpr uint32_t kFolder = 040755u << 16;
  TempDir dir;
  const std::vector<FakeEntry> entries = {
      {.name = "./top/", .externalAttributes = kFolder},            // 0
      {.name = "top/a", .content = "a"},                            // 1
      {.name = "topper/b", .content = "b"},                         // 2
      {.name = "caf\x65\xcc\x81/", .externalAttributes = kFolder},  // 3: decomposed
      {.name = "caf\xc3\xa9/c", .content = "c"},                    // 4: precomposed
      {.name = "./", .externalAttributes = kFolder},                // 5: the archive's own
      {.name = "top/deep/er/d", .content = "d"},                    // 6
  };
  std::vector<FakeEntry> flagged = entries;
  for (FakeEntry& e : flagged) e.flags = zip::kFlagUtf8;
  writeFile(dir / "a.zip", buildZip({.entries = flagged}));
  std::unique_ptr<zip::Archive> archive = zip::Archive::open(dir / "a.zip").value();
  const struct {
    std::vector<size_t> indices;
    std::vector<bool> chosen;
  } cases[] = {
      {{0}, {true, true, false, false, false, false, true}},
      {{1, 2}, {false, true, true, false, false, false, false}},
      {{3}, {false, false, false, true, true, false, false}},
      {{5}, {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosenEntries(*archive, NameEncoding::utf8, c.indices), c.chosen)
        << c.indices.front();
  }
}

}  // namespace
}  // namespace quorvel
