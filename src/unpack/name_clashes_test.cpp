#include "unpack/name_clashes.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// Entries in order, each a path below the target and whether it is a
// folder, and the earlier entry each one clashes with, if any.
TEST(NameClashes, TellsWhatExclusiveCreationWouldRefuse) {
  struct Made {
    std::string path;
    bool folder;
    std::optional<size_t> clash;
  };
  // clang-format off
  const std::vector<std::vector<Made>> cases = {
      {{"same", false, {}}, {"same", false, 0}},
      {{"same", true, {}}, {"same", false, 0}},
      {{"same", false, {}}, {"same", true, 0}},
      {{"same", false, {}}, {"same/inner", false, 0}},
      {{"same", false, {}}, {"same/deeper/inner", true, 0}},
      {{"a/b/c", false, {}}, {"a/b", false, 0}, {"a", false, 0}},
      {{"dir", true, {}}, {"dir", true, {}}, {"dir/f", false, {}}, {"dir/f", false, 2}},
      {{"a/x", false, {}}, {"a", true, {}}, {"a/y", false, {}}, {"A/x", false, {}}},
      {{"a", false, {}}, {"ab", false, {}}, {"a b", false, {}}, {"ab/c", false, 1}},
  };
  // clang-format on
  for (const std::vector<Made>& entries : cases) {
    NameClashes clashes([&](size_t index) { return entries[index].path; });
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(clashes.take(entries[i].path, entries[i].folder, i), entries[i].clash)
          << entries[0].path << " then " << entries[i].path;
    }
  }
}

// A path that only shares a hash with an earlier one is read again and
// found to differ: nothing clashes, however many paths there are.
TEST(NameClashes, ManyPathsOnlyTheSameOnesClash) {
  std::vector<std::string> paths;
  for (int i = 0; i < 20000; ++i) {
    // Built piece by piece: gcc 12 warns falsely about a chain of string +.
    std::string path = "d";
    path.append(std::to_string(i % 50)).append("/f").append(std::to_string(i));
    paths.push_back(std::move(path));
  }
  NameClashes clashes([&](size_t index) { return paths[index]; });
  for (size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(clashes.take(paths[i], false, i), std::nullopt);
  paths.push_back("d7/f7");
  EXPECT_EQ(clashes.take(paths.back(), false, paths.size() - 1), std::optional<size_t>(7));
}

}  // namespace
}  // namespace quorvel
