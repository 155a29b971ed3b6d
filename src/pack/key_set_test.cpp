#include "pack/key_set.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(KeySet, RemembersEveryKeyExactlyAcrossGrowth) {
  KeySet set;
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(""));
  // Prefixes of one another and keys with embedded zero bytes stay distinct.
  for (std::string_view key : {std::string_view("a"), std::string_view("ab"),
                               std::string_view("abc"), std::string_view("a\0b", 3)}) {
    EXPECT_TRUE(set.insert(key)) << key;
  }
  EXPECT_FALSE(set.insert("ab"));
  for (int i = 0; i < 50'000; ++i) {
    ASSERT_TRUE(set.insert("dir/" + std::to_string(i))) << i;
  }
  for (int i = 0; i < 50'000; i += 997) {
    EXPECT_FALSE(set.insert("dir/" + std::to_string(i))) << i;
  }
  EXPECT_EQ(set.size(), 50'005u);
}

}  // namespace
}  // namespace quorvel
