#include "crypto/passwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::crypto {
namespace {

const std::string kPassword = "비밀번호";
const std::string kCp949Password = "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3";

TEST(PasswordCandidates, TheTextAsGivenThenInCodePages) {
  const auto bytes = [](const Passwords& p) {
    std::vector<std::string> out;
    for (const Secret& s : p.candidates) out.emplace_back(s.view());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("plain")), std::nullopt)), V{"plain"});
  // Hangul is in 949 alone of the three pages.
  EXPECT_EQ(bytes(passwordCandidates(Secret(kPassword), std::nullopt)),
            (V{kPassword, kCp949Password}));
  EXPECT_EQ(bytes(passwordCandidates(Secret(kPassword), unicode::CodePage::cp437)), V{kPassword});
  // Kana are in all three; the names' page alone is tried when they say.
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("パス")), std::nullopt)),
            (V{"パス", "\xab\xd1\xab\xb9", "\x83\x70\x83\x58", "\xa5\xd1\xa5\xb9"}));
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("パス")), unicode::CodePage::cp932)),
            (V{"パス", "\x83\x70\x83\x58"}));
  // Decomposed Hangul, as a Mac may give it: composed before it is encoded.
  const std::string decomposed = "\xe1\x84\x87\xe1\x85\xb5";  // 비 as two jamo
  EXPECT_EQ(bytes(passwordCandidates(Secret(decomposed), std::nullopt)),
            (V{decomposed, "비", "\xba\xf1"}));
  // Bytes that are not UTF-8 are tried as they are, only.
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("\xba\xf1")), std::nullopt)),
            V{"\xba\xf1"});
}

// The candidate that opened entries is tried first from then on; the first
// proof stands, also when it moves with its candidates.
TEST(PasswordCandidates, TheSettledOneComesFirst) {
  Passwords p = passwordCandidates(Secret(std::string_view("パス")), std::nullopt);
  EXPECT_FALSE(p.settled());
  EXPECT_EQ(p.order(), (std::vector<size_t>{0, 1, 2, 3}));
  p.settle(2);
  p.settle(1);
  EXPECT_EQ(p.settled(), 2u);
  EXPECT_EQ(p.order(), (std::vector<size_t>{2, 0, 1, 3}));
  Passwords moved = std::move(p);
  EXPECT_EQ(moved.order(), (std::vector<size_t>{2, 0, 1, 3}));
}

}  // namespace
}  // namespace quorvel::crypto
