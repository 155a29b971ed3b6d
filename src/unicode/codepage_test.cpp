#include "unicode/codepage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>
#include <vector>

namespace quorvel::unicode {
namespace {

constexpr CodePage kPages[] = {CodePage::cp949, CodePage::cp932, CodePage::cp936,
                               CodePage::cp866, CodePage::cp437, CodePage::cp850};

// Names as Windows stores them, each page's bytes produced by Python's codec.
TEST(CodePage, DecodesRealNames) {
  struct Case {
    CodePage page;
    std::string_view bytes;
    std::string_view utf8;
  };
  const Case cases[] = {
      {CodePage::cp949, "\xBA\xB8\xB0\xED\xBC\xAD.txt", "보고서.txt"},
      // 똠 lies in the extension rows of Unified Hangul Code, past KS X 1001.
      {CodePage::cp949, "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF", "똠방각하"},
      // The trail byte 0x5C of ソ and 表 is not a backslash.
      {CodePage::cp932, "\x83\x5C\x81\x5B\x83\x58.txt", "ソース.txt"},
      {CodePage::cp932, "\x95\x5C\x8C\x76\x8E\x5A.xls", "表計算.xls"},
      {CodePage::cp932, "\xB6\xC0\xB6\xC5", "ｶﾀｶﾅ"},
      {CodePage::cp932, "\x83\x66\x81\x5B\x83\x5E\\a", "データ\\a"},
      {CodePage::cp936, "\xCE\xC4\xB5\xB5.doc", "文档.doc"},
      {CodePage::cp936, "\x80\x35", "€5"},
      {CodePage::cp866, "\x8E\xE2\xE7\xF1\xE2.doc", "Отчёт.doc"},
      {CodePage::cp437, "Caf\x82 M\x81ller.txt", "Café Müller.txt"},
      {CodePage::cp437, "\xC9\xCD\xBB", "╔═╗"},
      {CodePage::cp850, "Troms\x9B Informa\x87\xC6o.txt", "Tromsø Informação.txt"},
      {CodePage::cp850, "\xB7gua \x90poca", "Àgua Época"},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeCodePage(c.page, c.bytes);
    ASSERT_TRUE(decoded) << static_cast<int>(c.page) << " " << c.utf8;
    EXPECT_EQ(*decoded, c.utf8);
  }
}

TEST(CodePage, RefusesWhatThePageDoesNotAssign) {
  struct Case {
    CodePage page;
    std::string_view bytes;
  };
  const Case cases[] = {
      {CodePage::cp949, "a\xB0"},     // lead byte at the end
      {CodePage::cp949, "\xB0 x"},    // trail byte out of range
      {CodePage::cp949, "\x80"},      // unassigned single byte
      {CodePage::cp949, "\xC9\xA1"},  // user-defined row
      {CodePage::cp949, "\x83\x5C"},  // 0x5C is no trail byte here
      {CodePage::cp932, "\xA0"},      // unassigned single byte
      {CodePage::cp932, "\xFD"},      // unassigned single byte
      {CodePage::cp932, "\x81\x7F"},  // 0x7F is no trail byte
      {CodePage::cp932, "\x85\x40"},  // a lead byte without assigned pairs
      {CodePage::cp936, "\xFF"},      // unassigned single byte
      {CodePage::cp936, "\xAA\xA1"},  // user-defined area
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decodeCodePage(c.page, c.bytes))
        << static_cast<int>(c.page) << " " << testing::PrintToString(c.bytes);
  }
  for (CodePage page : kPages) {
    EXPECT_EQ(decodeCodePage(page, "plain ASCII\x01\x7F"), "plain ASCII\x01\x7F");
    EXPECT_EQ(decodeCodePage(page, ""), "");
  }
}

// Every one- and two-byte sequence against Python's codecs (file made by
// tools/codec_readings.py). The pages agree except where Python follows
// Windows' best-fit behaviour or GBK 1.0; each such byte is listed here.
TEST(CodePage, AgreesWithPythonsCodecs) {
  std::map<std::tuple<int, int, int>, char32_t> python;  // (page, lead, trail or -1)
  std::ifstream file(QUORVEL_CODEC_READINGS);
  ASSERT_TRUE(file) << QUORVEL_CODEC_READINGS;
  int page;
  std::string seq;
  unsigned cp;
  while (file >> std::dec >> page >> seq >> std::hex >> cp) {
    const int value = std::stoi(seq, nullptr, 16);
    python[{page, seq.size() == 2 ? value : value >> 8, seq.size() == 2 ? -1 : value & 0xFF}] = cp;
  }
  ASSERT_GT(python.size(), 49000u);
  constexpr char32_t kNone = 0xFFFFFFFF;
  const std::map<std::tuple<int, int, int>, std::pair<char32_t, char32_t>> differences = {
      // (page, byte) -> (ours, Python's)
      {{932, 0x80, -1}, {kNone, 0x80}},   {{932, 0xA0, -1}, {kNone, 0xF8F0}},
      {{932, 0xFD, -1}, {kNone, 0xF8F1}}, {{932, 0xFE, -1}, {kNone, 0xF8F2}},
      {{932, 0xFF, -1}, {kNone, 0xF8F3}}, {{936, 0x80, -1}, {0x20AC, kNone}},
  };
  size_t pairs = 0, mismatches = 0;
  auto compare = [&](int number, int lead, int trail, char32_t ours) {
    const auto it = python.find({number, lead, trail});
    const char32_t theirs = it == python.end() ? kNone : it->second;
    if (ours == theirs) return;
    const auto known = differences.find({number, lead, trail});
    if (known != differences.end() && known->second == std::pair{ours, theirs}) return;
    if (++mismatches <= 10) {
      ADD_FAILURE() << number << ": " << std::hex << lead << " " << trail << " reads "
                    << uint32_t{ours} << ", Python " << uint32_t{theirs};
    }
  };
  for (CodePage p : kPages) {
    const int number = static_cast<int>(p);
    for (int lead = 0; lead < 256; ++lead) {
      const char one[] = {static_cast<char>(lead)};
      const Decoded single = decodeCodePageChar(p, std::string_view(one, 1));
      compare(number, lead, -1, single.length == 1 ? single.cp : kNone);
      if (single.length == 1 && python.contains({number, lead, -1})) continue;
      for (int trail = 0; trail < 256; ++trail) {
        const char two[] = {static_cast<char>(lead), static_cast<char>(trail)};
        const Decoded d = decodeCodePageChar(p, std::string_view(two, 2));
        pairs += d.length == 2;
        compare(number, lead, trail, d.length == 2 ? d.cp : kNone);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(pairs, 48000u);  // 949, 932 and 936 hold over 48000 pairs between them
}

TEST(CodePage, EncodesTextAsWindowsWould) {
  const struct {
    CodePage page;
    const char* text;
    const char* bytes;  // nullptr: not in the page
  } cases[] = {
      {CodePage::cp949, "비밀번호", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3"},
      {CodePage::cp932, "パスワード", "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68"},
      {CodePage::cp936, "密码 1", "\xc3\xdc\xc2\xeb 1"},
      // The NEC and IBM rows repeat these; Windows writes the first code.
      {CodePage::cp932, "\uffe2\u2252", "\x81\xca\x81\xe0"},
      {CodePage::cp437, "abc", "abc"},
      {CodePage::cp437, "한", nullptr},
      {CodePage::cp949, "\xff", nullptr},  // not UTF-8
      {CodePage::cp949, "", ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    const bool ok = encodeCodePage(c.page, c.text, out);
    EXPECT_EQ(ok, c.bytes != nullptr) << c.text;
    if (ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

// Every character of every page, in one text: encoding it and decoding the
// bytes gives the text back, each character by its lowest code.
TEST(CodePage, EncodingReversesDecoding) {
  for (CodePage p : kPages) {
    std::string text, lowest;
    std::map<char32_t, bool> seen;
    for (int lead = 0x80; lead < 256; ++lead) {
      const char one[] = {static_cast<char>(lead)};
      std::vector<std::string> codes;
      if (decodeCodePageChar(p, std::string_view(one, 1)).length == 1) {
        codes.emplace_back(one, 1);
      }
      for (int trail = 0; trail < 256; ++trail) {
        const char two[] = {static_cast<char>(lead), static_cast<char>(trail)};
        if (decodeCodePageChar(p, std::string_view(two, 2)).length == 2) codes.emplace_back(two, 2);
      }
      for (const std::string& code : codes) {
        const Decoded d = decodeCodePageChar(p, code);
        if (seen[d.cp]) continue;
        seen[d.cp] = true;
        appendUtf8(text, d.cp);
        lowest += code;
      }
    }
    std::string out;
    ASSERT_TRUE(encodeCodePage(p, text, out)) << static_cast<int>(p);
    EXPECT_TRUE(out == lowest) << static_cast<int>(p);
  }
}

}  // namespace
}  // namespace quorvel::unicode
