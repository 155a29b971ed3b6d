#include "support/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quorvel::testing {
namespace {

// Without a folder of its own a test would write under "/": it must fail
// where the folder could not be made.
TEST(TempDir, FailsTheTestWhenNoFolderCanBeMade) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  TempDir parent;
  setenv("TMPDIR", (parent / "missing").c_str(), 1);
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          TempDir none;
        } catch (const std::runtime_error&) {
        }
      },
      "mkdtemp");
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace quorvel::testing
