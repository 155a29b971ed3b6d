#include "names/entry_names.h"

#include <gtest/gtest.h>

#include <random>

#include "unicode/unicode.h"

namespace quorvel {
namespace {

using unicode::CodePage;

std::vector<StoredName> unflagged(const std::vector<std::string_view>& names) {
  std::vector<StoredName> out;
  for (std::string_view n : names) out.push_back({n, false, std::nullopt});
  return out;
}

// Archives as Windows tools write them in each locale (bytes from Python's
// codecs): each is read in its own page, and only there.
TEST(EntryNames, ReadsEachLocalesArchiveInItsPage) {
  struct Case {
    CodePage page;
    std::vector<std::string_view> stored;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {CodePage::cp949,
       {"\xBA\xB8\xB0\xED\xBC\xAD/", "\xBA\xB8\xB0\xED\xBC\xAD/2024\xB3\xE2 \xB0\xE1\xBB\xEA.xlsx",
        "\xBB\xE7\xC1\xF8/IMG_0001.JPG", "\xBB\xE7\xC1\xF8/\xB0\xA1\xC1\xB7 \xBF\xA9\xC7\xE0.jpg"},
       {"보고서/", "보고서/2024년 결산.xlsx", "사진/IMG_0001.JPG", "사진/가족 여행.jpg"}},
      // Trail bytes 0x5C (ソ, 表) stay inside their characters.
      {CodePage::cp932,
       {"\x8E\x91\x97\xBF/", "\x8E\x91\x97\xBF/\x83\x5C\x81[\x83X.txt", "\x95\x5C\x8Cv\x8EZ.xls",
        "\x83\x66\x81[\x83^/\x8E\xCA\x90^.jpg"},
       {"資料/", "資料/ソース.txt", "表計算.xls", "データ/写真.jpg"}},
      {CodePage::cp936,
       {"\xCE\xC4\xB5\xB5/", "\xCE\xC4\xB5\xB5/\xB1\xA8\xB8\xE6.doc",
        "\xD5\xD5\xC6\xAC/\xD0\xC2\xC4\xEA\xBF\xEC\xC0\xD6.jpg"},
       {"文档/", "文档/报告.doc", "照片/新年快乐.jpg"}},
      {CodePage::cp866,
       {"\x8E\xE2\xE7\xF1\xE2.doc", "\x8F\xE0\xA8\xA2\xA5\xE2 \xAC\xA8\xE0.txt",
        "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/"},
       {"Отчёт.doc", "Привет мир.txt", "Документы/"}},
      {CodePage::cp437,
       {"Caf\x82 M\x81ller.txt", "R\x82sum\x82/", "R\x82sum\x82/Stra\xE1\x65.doc"},
       {"Café Müller.txt", "Résumé/", "Résumé/Straße.doc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseCodePage(c.stored), c.page) << c.expected[0];
    const auto names = unflagged(c.stored);
    EXPECT_EQ(decodeEntryNames(names),
              std::vector<std::string>(c.expected.begin(), c.expected.end()));
  }
}

TEST(EntryNames, ScoresTypicalBytesOnly) {
  struct Case {
    CodePage page;
    std::string_view name;
    uint64_t score;
  } cases[] = {
      {CodePage::cp949, "\xBA\xB8\xB0\xED\xBC\xAD.txt", 6},  // 보고서: ASCII never counts
      {CodePage::cp949, "\x8C\x63\xB9\xE6", 2},              // 똠 is in the extension rows
      {CodePage::cp936, "\xBA\xB8\xB0\xED\xBC\xAD.txt", 6},  // the same bytes as GB 2312 hanzi
      {CodePage::cp932, "\x83\x5C\x81[\x83X", 6},            // ソース: ー counts with the kana
      {CodePage::cp932, "\xB6\xC0\xB6\xC5", 0},              // half-width katakana
      {CodePage::cp932, "\xED\x40", 0},                      // an NEC-selected IBM kanji
      {CodePage::cp866, "\x8E\xE2\xE7\xF1\xE2", 5},          // Отчёт
      {CodePage::cp866, "Caf\x82", 0},                       // CafВ mixes Latin and Cyrillic
      {CodePage::cp866, "Caf \x82", 1},                      // two words, one of each
      {CodePage::cp437, "Caf\x82", 1},
      {CodePage::cp437, "\xC9\xCD\xBB", 0},  // box drawing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codePageScore(c.page, c.name), c.score)
        << static_cast<int>(c.page) << " " << testing::PrintToString(c.name);
  }
  EXPECT_EQ(codePageScore(CodePage::cp949, "\x83\x5C"), std::nullopt);
}

TEST(EntryNames, ChoosesAmongSeveralQualifyingPages) {
  // 사진 reads as GB 2312 hanzi as well, 4 bytes each way: the tie goes to 949.
  const std::vector<std::string_view> korean = {"\xBB\xE7\xC1\xF8", "a.txt"};
  EXPECT_EQ(codePageScore(CodePage::cp936, korean[0]), 4u);
  EXPECT_EQ(chooseCodePage(korean), CodePage::cp949);
  // 文档 reads under 949 too, as a hanja (which counts for nothing) and a
  // Hangul syllable: 936 scores more.
  const std::vector<std::string_view> chinese = {"\xCE\xC4\xB5\xB5.doc"};
  EXPECT_EQ(codePageScore(CodePage::cp949, chinese[0]), 2u);
  EXPECT_EQ(chooseCodePage(chinese), CodePage::cp936);
  // 資料 reads under 949, 936, 866 and 437 as well, but scores most in 932.
  const std::vector<std::string_view> japanese = {"\x8E\x91\x97\xBF"};
  for (CodePage page : {CodePage::cp949, CodePage::cp936, CodePage::cp866, CodePage::cp437}) {
    EXPECT_LT(codePageScore(page, japanese[0]), 4u) << static_cast<int>(page);
  }
  EXPECT_EQ(chooseCodePage(japanese), CodePage::cp932);
  // A Western name and a Japanese one: no double-byte page reads both, and
  // 437 finds more Latin letters than 866 finds Cyrillic ones.
  const std::vector<std::string_view> mix = {"Caf\x82 M\x81ller.txt", "\x83\x5C\x81[\x83X.txt"};
  EXPECT_EQ(chooseCodePage(mix), CodePage::cp437);
  EXPECT_EQ(decodeEntryNames(unflagged(mix))[1], "â\\ü[âX.txt");
  // Nothing typical anywhere (half-width katakana under 932, box drawing
  // under 437): every score is 0 and the first page that qualifies wins.
  EXPECT_EQ(chooseCodePage(std::vector<std::string_view>{"\xC9\xCD\xBB"}), CodePage::cp932);
}

TEST(EntryNames, FlagAndUnicodePathSettleNamesBeforeAnyPage) {
  const std::vector<StoredName> names = {
      {"€15.txt", true, std::nullopt},                  // flag set: UTF-8 as stored
      {"\xFF\xFE", true, std::nullopt},                 // flag set, ill-formed: left as is
      {"_15.txt", false, std::string_view("€15.txt")},  // the Unicode Path name
      {"\x80.txt", true, std::string_view("ignored")},  // the flag comes first
      {"\xBB\xE7\xC1\xF8.txt", false, std::nullopt},    // the only unsettled name
  };
  EXPECT_EQ(decodeEntryNames(names),
            (std::vector<std::string>{"€15.txt", "\xFF\xFE", "€15.txt", "\x80.txt", "사진.txt"}));
}

// A backslash from a Windows host separates folders, but only once the name
// is text: the 0x5C trail bytes of ソ and 表 under 932 stay inside them.
TEST(EntryNames, WindowsBackslashesSeparateFoldersAfterDecoding) {
  const std::vector<StoredName> names = {
      {"\x8E\x91\x97\xBF\\\x83\x5C\x81[\x83X.txt", false, std::nullopt, true},
      {"\x95\x5C\\..\\a", false, std::nullopt, true},
      {"a\\b.txt", true, std::nullopt, false},  // from elsewhere: a character
      {"x\\y", true, std::nullopt, true},
  };
  EXPECT_EQ(decodeEntryNames(names),
            (std::vector<std::string>{"資料/ソース.txt", "表/../a", "a\\b.txt", "x/y"}));
}

TEST(EntryNames, UnflaggedUtf8StaysAsStored) {
  const std::vector<std::string_view> names = {"사진/", "사진/a.jpg", "readme.txt"};
  EXPECT_EQ(chooseCodePage(names), std::nullopt);
  EXPECT_EQ(decodeEntryNames(unflagged(names)),
            (std::vector<std::string>{"사진/", "사진/a.jpg", "readme.txt"}));
  EXPECT_EQ(chooseCodePage(std::vector<std::string_view>{}), std::nullopt);
}

// Whatever the bytes, unsettled names come out as well-formed UTF-8 and in
// one page: hostile names can only become text that then faces every rule.
TEST(EntryNames, AnyBytesDecodeToText) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> stored(1 + random() % 4);
    for (auto& s : stored) {
      s.resize(random() % 12);
      for (char& c : s) c = static_cast<char>(round % 2 ? 0x80 | random() : random());
    }
    std::vector<std::string_view> views(stored.begin(), stored.end());
    const auto page = chooseCodePage(views);
    const auto names = decodeEntryNames(unflagged(views));
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(unicode::isWellFormedUtf8(names[i])) << testing::PrintToString(stored[i]);
      if (page) {
        ASSERT_EQ(unicode::decodeCodePage(*page, stored[i]), names[i]);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
