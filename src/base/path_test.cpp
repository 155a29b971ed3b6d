#include "base/path.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BaseName, FollowsTheLastElementRule) {
  // clang-format off
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"", "."},           {"/", "/"},        {"///", "/"},    {"a", "a"},
      {"a/b", "b"},        {"a/b/", "b"},     {"Folder//", "Folder"},
      {"/x/Photo.jpg", "Photo.jpg"},          {".", "."},      {"..", ".."},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(baseName(c.path), c.base) << c.path;
}

TEST(JoinPath, CleansLexically) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"out/", "Report.zip", "out/Report.zip"},
      {"out", "Report.zip", "out/Report.zip"},
      {"", "Report.zip", "Report.zip"},
      {"./a//b/", "c", "a/b/c"},
      {"a/../..", "c", "../c"},
      {"/..", "c", "/c"},
      {"/", "c", "/c"},
      {"a/b/..", "", "a"},
      {"..", "..", "../.."},
      {"x", "..", "."},
      {"/tmp/.quorvel-1", "result", "/tmp/.quorvel-1/result"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace quorvel
