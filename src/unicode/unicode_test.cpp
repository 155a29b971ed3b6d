#include "unicode/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace quorvel::unicode {
namespace {

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) appendUtf8(out, cp);
  return out;
}

std::string repeat(std::u32string_view cps, int times) {
  std::u32string out;
  for (int i = 0; i < times; ++i) out += cps;
  return utf8(out);
}

bool isScalar(char32_t cp) { return cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF); }

// The conformance conditions of NormalizationTest.txt that concern NFC. No
// line of the 15.0.0 file has more than five non-starters in a row, far from
// the 31 that would make the stream-safe process add a U+034F, so every
// expected value is plain NFC.
TEST(Nfc, MeetsTheConformanceFile) {
  std::ifstream file(QUORVEL_NORMALIZATION_TEST);
  ASSERT_TRUE(file) << QUORVEL_NORMALIZATION_TEST;
  std::unordered_set<char32_t> partOne;
  bool inPartOne = false;
  int lines = 0, failures = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      inPartOne = line.starts_with("@Part1");
      continue;
    }
    std::vector<std::string> c;  // c[0] is c1 of the file
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) {
      std::istringstream hex(field);
      std::u32string cps;
      unsigned cp;
      while (hex >> std::hex >> cp) cps.push_back(cp);
      if (inPartOne && i == 0) partOne.insert(cps[0]);
      c.push_back(utf8(cps));
    }
    ASSERT_EQ(c.size(), 5u) << line;
    ++lines;
    bool ok = c[1] == nfc(c[0]) && c[1] == nfc(c[1]) && c[1] == nfc(c[2]) && c[3] == nfc(c[3]) &&
              c[3] == nfc(c[4]);
    // isNfc may say "not sure", never "yes" wrongly, also after ASCII.
    for (const std::string& text : c) {
      for (const std::string& before : {std::string(), std::string(13, 'a')}) {
        if (isNfc(before + text) && nfc(before + text) != before + text) ok = false;
      }
    }
    if (!ok && ++failures <= 10) ADD_FAILURE() << line;
  }
  EXPECT_GT(lines, 19000);
  EXPECT_EQ(failures, 0);

  failures = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!isScalar(cp) || partOne.contains(cp)) continue;
    const std::string text = utf8(std::u32string(1, cp));
    if (nfc(text) != text && ++failures <= 10) ADD_FAILURE() << std::hex << uint32_t(cp);
  }
  EXPECT_EQ(failures, 0);
}

TEST(Nfc, IsNfcTellsAsciiAndNormalisedText) {
  EXPECT_TRUE(isNfc(""));
  EXPECT_TRUE(isNfc(std::string(100, 'a') + "/b.txt"));
  EXPECT_TRUE(isNfc(std::string(16, 'a') + "\u00e9"));
  EXPECT_TRUE(isNfc("\ud55c\uae00"));
  EXPECT_FALSE(isNfc(std::string(17, 'a') + "e\u0301"));
  EXPECT_FALSE(isNfc("e\u0301" + std::string(17, 'a')));
}

TEST(Nfc, InsertsGraphemeJoinerBeforeThe31stNonStarter) {
  const std::u32string acute = U"\u0301", joiner = U"\u034F";
  // clang-format off
  struct Case {
    const char* why;
    std::string input, expected;
  } cases[] = {
      {"30 non-starters are left alone", std::string("x") + repeat(acute, 30), std::string("x") + repeat(acute, 30)},
      {"31 get a joiner before the last", std::string("x") + repeat(acute, 31),
       std::string("x") + repeat(acute, 30) + utf8(joiner) + utf8(acute)},
      // U+0344 decomposes to two non-starters, so the 16th would make 32.
      {"counted in decomposed length", repeat(U"\u0344", 16),
       repeat(U"\u0308\u0301", 15) + utf8(joiner) + utf8(U"\u0308\u0301")},
      {"counted before composing", std::string("e") + repeat(acute, 31),
       utf8(U"\u00e9") + repeat(acute, 29) + utf8(joiner) + utf8(acute)},
      // U+0316 (class 220) would sort before every U+0301 (230); the joiner
      // keeps it after them.
      {"the joiner bounds reordering", std::string("a") + repeat(acute, 30) + utf8(U"\u0316"),
       utf8(U"\u00e1") + repeat(acute, 29) + utf8(joiner) + utf8(U"\u0316")},
      {"an ill-formed byte is a starter", std::string("x") + repeat(acute, 30) + "\xff" + utf8(acute),
       std::string("x") + repeat(acute, 30) + "\xff" + utf8(acute)},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(nfc(c.input), c.expected) << c.why;
}

TEST(Nfc, PassesIllFormedBytesThroughAsStarters) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"\xff", "\xff"},
      {"\xed\xa0\x80", "\xed\xa0\x80"},                  // encoded surrogate
      {"a\xe2\x82", "a\xe2\x82"},                        // truncated sequence
      {"e\xcc\x81\xc0\xaf", "\xc3\xa9\xc0\xaf"},         // e + U+0301 composes before C0 AF
      {"e\xff\xcc\x81", "e\xff\xcc\x81"},                // the byte blocks composition
      {"\xcc\x81\xcc\x96\xff", "\xcc\x96\xcc\x81\xff"},  // reordered before the byte
      {"\xe1\x84\x80\xff\xe1\x85\xa1", "\xe1\x84\x80\xff\xe1\x85\xa1"},  // Hangul L, byte, V
  };
  for (const Case& c : cases) EXPECT_EQ(nfc(c.input), c.expected) << c.input;
}

TEST(Nfc, ComposesHangulJamo) {
  // 사진 decomposed (as macOS stores it) and with a trailing consonant.
  EXPECT_EQ(nfc(utf8(U"\u1109\u1161\u110c\u1175\u11ab")), utf8(U"\uc0ac\uc9c4"));
  EXPECT_EQ(nfc(utf8(U"\uc0ac\u11ab")), utf8(U"\uc0b0"));        // LV + T
  EXPECT_EQ(nfc(utf8(U"\uc0b0\u11ab")), utf8(U"\uc0b0\u11ab"));  // LVT takes no second T
}

TEST(FoldKey, MatchesNamesWindowsShowsAsOne) {
  // clang-format off
  struct Case {
    const char* a;
    const char* b;
    bool collide;
  } cases[] = {
      {"Report.txt", "report.TXT", true},
      {"Straße", "STRASSE", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // capital, ordinary and final sigma
      {"ς", "σ", true},
      {"ﬁle", "file", true},    // U+FB01 folds to "fi"
      {"\u13a0", "\uab70", true},  // Cherokee capital A and small a
      {"\u0131", "i", false},      // dotless i
      {"\u0131", "I", false},
      {"\u0130", "i", false},      // U+0130 folds to i + U+0307
      {"사진", "사잔", false},
      {"a/B/c", "A/b/C", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(foldKey(nfc(c.a)) == foldKey(nfc(c.b)), c.collide) << c.a << " " << c.b;
  }
  EXPECT_EQ(foldKey("Straße"), "strasse");
  EXPECT_EQ(foldKey("\u0130"), "i\u0307");
  EXPECT_EQ(foldKey("\u1e9e"), "ss");       // capital sharp s, status F
  EXPECT_EQ(foldKey("I"), "i");             // status T (Turkic dotless) not used
  EXPECT_EQ(foldKey("\u0149"), "\u02bcn");  // folded, not normalised again
  EXPECT_EQ(foldKey("A\xffZ"), "a\xffz");
}

TEST(Properties, WhiteSpaceIsExactlyTheUnicodeSet) {
  const std::u32string expected =
      U"\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      U"\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  std::u32string found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (isWhiteSpace(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, expected);
}

TEST(Properties, SimpleUppercaseIsOneToOne) {
  EXPECT_EQ(simpleUppercase(U'a'), U'A');
  EXPECT_EQ(simpleUppercase(U'\u00df'), U'\u00df');  // only a two-letter uppercase
  EXPECT_EQ(simpleUppercase(U'\u01c6'), U'\u01c4');
  EXPECT_EQ(simpleUppercase(U'\u00b9'), U'\u00b9');
  EXPECT_EQ(simpleUppercase(U'\uab70'), U'\u13a0');
  // Outside ASCII only dotless i and long s uppercase into ASCII.
  std::u32string intoAscii;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (simpleUppercase(cp) < 0x80) intoAscii.push_back(cp);
  }
  EXPECT_EQ(intoAscii, U"\u0131\u017f");
}

TEST(Properties, MajorCategory) {
  using enum MajorCategory;
  // clang-format off
  struct Case {
    char32_t cp;
    MajorCategory expected;
  } cases[] = {
      {U'A', letter},        {U'\ud55c', letter},     {U'\u0301', mark},
      {U'1', number},        {U'\u00b9', number},     {U'!', punctuation},
      {U'+', symbol},        {U'\ufffd', symbol},     {U'\U0001f600', symbol},
      {U'\U0001fae8', symbol},  // new in 15.0
      {U' ', separator},     {U'\u3000', separator},  {U'\u2028', separator},
      {U'\u0085', other},    {U'\u00ad', other},      {U'\ue000', other},
      {U'\u0378', other},    {U'\u2ffc', other},      // unassigned in 15.0
      {U'\U0010ffff', other}, {U'\U00020000', letter},  {U'\U000323af', letter},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(majorCategory(c.cp), c.expected) << std::hex << uint32_t(c.cp);
}

TEST(Utf8, DecodesExactlyTheWellFormedSequences) {
  // clang-format off
  struct Case {
    std::string bytes;
    char32_t cp;
    size_t length;  // 0: the first byte begins no well-formed sequence
  } cases[] = {
      {"A", U'A', 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc1\xbf", 0, 0},  // overlong
      {"\xe0\x9f\xbf", 0, 0},  // overlong
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xed\xa0\x80", 0, 0},  // surrogate
      {"\xee\x80\x80", 0xE000, 3},
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},
      {"\xe2\x82", 0, 0},  // truncated
      {"\xe2\x82\x41", 0, 0},
      {"", 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Decoded d = decodeUtf8(c.bytes);
    EXPECT_EQ(d.length, c.length) << c.bytes;
    if (c.length != 0) {
      EXPECT_EQ(d.cp, c.cp) << c.bytes;
    }
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.length == c.bytes.size()) << c.bytes;
  }
  EXPECT_TRUE(isWellFormedUtf8("a\xc3\xa9\xf0\x9f\x98\x80z"));
  EXPECT_FALSE(isWellFormedUtf8("a\xc3\xa9\xf0\x9f\x98z"));
}

TEST(Utf8, Utf16LengthCountsWhatWindowsCounts) {
  const struct {
    std::string text;
    size_t units;
  } cases[] = {
      {"", 0},
      {"report.pdf", 10},
      {"사진/여름.jpg", 9},                     // Hangul: one unit each
      {"e\xcc\x81", 2},                         // a combining mark is its own unit
      {"\xf0\x9f\x98\x80.png", 6},              // U+1F600: a surrogate pair
      {"\xf0\xa0\x80\x80\xf0\xa0\x80\x81", 4},  // two Han beyond the BMP
      {"a\xff\xfe"
       "b",
       4},              // a stray byte counts one
      {"\xe2\x82", 2},  // so does each of a cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(Utf8, EncodingRoundTripsEveryScalarValue) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!isScalar(cp)) continue;
    std::string bytes;
    appendUtf8(bytes, cp);
    const Decoded d = decodeUtf8(bytes);
    ASSERT_EQ(d.cp, cp);
    ASSERT_EQ(d.length, bytes.size());
  }
}

}  // namespace
}  // namespace quorvel::unicode
