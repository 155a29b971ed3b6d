#include "names/component.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Component, AsciiNamesJudgedAsTheSameNamesBeyondAscii) {
  // An ASCII name takes a shorter way: each ASCII byte, inside a name, at
  // its end and in a device name, must meet the verdict it meets in a name
  // that also holds a letter beyond ASCII.
  const auto ok = [](const std::string& name) { return !component(name); };
  for (int c = 0; c < 0x80; ++c) {
    const std::string byte(1, static_cast<char>(c));
    const std::pair<std::string, std::string> pairs[] = {
        {"a" + byte + "b", "a" + byte + "b\u00e9"},
        {"ab" + byte, "\u00e9ab" + byte},
        {"con" + byte + "txt", "con" + byte + "t\u00e9"},
    };
    for (const auto& [ascii, beyond] : pairs) {
      EXPECT_EQ(ok(ascii), ok(beyond)) << c;
    }
  }
}

TEST(Component, VerdictsAndQuotedForms) {
  // clang-format off
  struct Case {
    // Owns its bytes with a length, so a row can hold a NUL: "a\0b" is built with size 3, where a
    // plain literal would end at "a". Literals are split after \x1b and \x7f because a hex escape
    // would take the following "b" as another digit.
    std::string name;
    bool accepted;
    std::string quoted;  // the text between the parentheses of the message
  } cases[] = {
      {"report.txt", true, R"("report.txt")"},
      {"한글 문서.hwp", true, R"("한글 문서.hwp")"},
      {".hidden", true, R"(".hidden")"},
      {".CON", true, R"(".CON")"},  // the stem is empty
      {"  notes", true, R"("  notes")"},
      {std::string(1000, 'x'), true, "\"" + std::string(1000, 'x') + "\""},
      // Reserved device names, after trimming and upper-casing the stem.
      {"CON", false, R"("CON")"},
      {"con.txt", false, R"("con.txt")"},
      {"Con.tar.gz", false, R"("Con.tar.gz")"},
      {"CON .txt", false, R"("CON .txt")"},
      {"CON\u3000.txt", false, R"("CON\u3000.txt")"},
      {"\u00a0PRN", false, R"("\u00a0PRN")"},
      {"\ufeffCON", true, R"("\ufeffCON")"},  // U+FEFF is not White_Space
      {"CON\u200b", true, R"("CON\u200b")"},
      {"conin$", false, R"("conin$")"},
      {"CONOUT$.log", false, R"("CONOUT$.log")"},
      {"aux", false, R"("aux")"},
      {"nul.tar", false, R"("nul.tar")"},
      {"con\u0131n$", false, "\"con\u0131n$\""},  // dotless i upper-cases to I
      {"\u017fpecial", true, "\"\u017fpecial\""},
      {"CONSOLE", true, R"("CONSOLE")"},
      {"CON1", true, R"("CON1")"},
      {"ACON", true, R"("ACON")"},
      {"CON_", true, R"("CON_")"},
      {"com1", false, R"("com1")"},
      {"LPT9.log", false, R"("LPT9.log")"},
      {"com\u00b9.txt", false, "\"com\u00b9.txt\""},
      {"LPT\u00b3", false, "\"LPT\u00b3\""},
      {"COM", true, R"("COM")"},
      {"LPT0", true, R"("LPT0")"},
      {"COM10", true, R"("COM10")"},
      {"COM1\u00b9", true, "\"COM1\u00b9\""},
      {"COM\u2074", true, "\"COM\u2074\""},
      {"COM\uff11", true, "\"COM\uff11\""},
      // Trailing dot or space.
      {".", false, R"(".")"},
      {"..", false, R"("..")"},
      {"...", false, R"("...")"},
      {"a.", false, R"("a.")"},
      {"CON.", false, R"("CON.")"},
      {"b ", false, R"("b ")"},
      {"b\u3000", true, R"("b\u3000")"},
      {"b\u00a0", true, R"("b\u00a0")"},
      // The nine forbidden characters; look-alikes pass.
      {"x:y", false, R"("x:y")"},
      {"why?", false, R"("why?")"},
      {"a*b", false, R"("a*b")"},
      {"a\\b", false, R"("a\\b")"},
      {"a/b", false, R"("a/b")"},
      {"a|b", false, R"("a|b")"},
      {"a<b", false, R"("a<b")"},
      {"a>b", false, R"("a>b")"},
      {"a\"b", false, R"("a\"b")"},
      {"x\uff1ay", true, "\"x\uff1ay\""},
      // Control characters: Cc only.
      {"a\tb", false, R"("a\tb")"},
      {"a\x1b" "b", false, R"("a\x1bb")"},
      {"a\x7f" "b", false, R"("a\x7fb")"},
      {"\a\b\n\v\f\r", false, R"("\a\b\n\v\f\r")"},
      {std::string("a\0b", 3), false, R"("a\x00b")"},
      {"a\u0085b", false, R"("a\u0085b")"},
      {"a\u009fb", false, R"("a\u009fb")"},
      {"a\u00a0b", true, R"("a\u00a0b")"},
      {"a\u00adb", true, R"("a\u00adb")"},
      {"a\u200bb", true, R"("a\u200bb")"},
      {"a\u200eb", true, R"("a\u200eb")"},
      {"a\u2028b", true, R"("a\u2028b")"},
      {"a\u2029b", true, R"("a\u2029b")"},
      {"\ue000", true, R"("\ue000")"},
      {"\U000f0000", true, R"("\U000f0000")"},
      {"\u0378", true, R"("\u0378")"},           // unassigned
      {"\u2ffc", true, R"("\u2ffc")"},           // assigned after 15.0
      {"\U0001fae8", true, "\"\U0001fae8\""},  // new in 15.0: printable
      {"\ufffd\U0001f600", true, "\"\ufffd\U0001f600\""},
      // Not UTF-8: every byte of an ill-formed sequence escaped on its own.
      {"", false, R"("")"},
      {"\xff", false, R"("\xff")"},
      {"\xed\xa0\x80", false, R"("\xed\xa0\x80")"},
      {"a\xe2\x82", false, R"("a\xe2\x82")"},
      {"\xc0\xaf", false, R"("\xc0\xaf")"},
      {"\xf4\x90\x80\x80", false, R"("\xf4\x90\x80\x80")"},
      {"\x80\xc3\xa9", false, "\"\\x80\u00e9\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Checked for accepted names too, although component quotes only those it refuses. The quoted
    // form is streamed as the label of the row, since EXPECT_EQ carries on after a failure and the
    // loop gives no index.
    EXPECT_EQ(quotedName(c.name), c.quoted) << c.quoted;
    const Error err = component(c.name);
    if (c.accepted) {
      EXPECT_FALSE(err) << c.quoted << ": " << err.text();
    } else {
      // The wording is spelled out here, not taken from messages::kUnusableName, so changing that
      // message means changing this line. For "a." the whole text ends in ("a.").
      EXPECT_EQ(err.text(), "Windows에서 사용할 수 없는 파일명입니다 (" + c.quoted + ")");
      EXPECT_EQ(err.code(), ErrorCode::message);
    }
  }
}

}  // namespace
}  // namespace quorvel
