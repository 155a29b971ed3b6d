#include "base/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quorvel {
namespace {

TEST(Progress, ASnapshotHoldsTheCountsAndTheNameMostRecentlySet) {
  Progress progress;
  EXPECT_EQ(progress.snapshot(), Progress::Snapshot{});
  progress.setCurrent("a");
  progress.addBytes(5);
  EXPECT_EQ(progress.snapshot(), (Progress::Snapshot{5, 0, "a"}));
  // Names set between two snapshots: only the last one counts, and a
  // snapshot with nothing new set keeps it.
  const std::string longName(300, 'x');
  progress.setCurrent("b");
  progress.setCurrent(longName);
  progress.addEntry();
  EXPECT_EQ(progress.snapshot(), (Progress::Snapshot{5, 1, longName}));
  EXPECT_EQ(progress.snapshot(), (Progress::Snapshot{5, 1, longName}));
  for (const char* name : {"c", "d", "e", "f"}) {
    progress.setCurrent(name);
    EXPECT_EQ(progress.snapshot().current, name);
  }
}

// A reader snapshotting while the job names entry after entry sees whole
// names only, never an older one after a newer, and at the end the last.
TEST(ProgressParallel, AReaderSeesWholeNamesInOrder) {
  constexpr int kNames = 20000;
  const auto nameOf = [](int i) {
    return "folder/" + std::to_string(i) + std::string(i % 40, '.');
  };
  Progress progress;
  std::atomic<bool> finished = false;
  std::thread job([&] {
    for (int i = 1; i <= kNames; ++i) progress.setCurrent(nameOf(i));
    finished = true;
  });
  int seen = 0;
  while (!finished) {
    const std::string current = progress.snapshot().current;
    if (current.empty()) continue;
    const int i = std::stoi(current.substr(current.find('/') + 1));
    EXPECT_EQ(current, nameOf(i));
    EXPECT_GE(i, seen);
    if (current != nameOf(i) || i < seen) break;  // the job is still to be joined
    seen = i;
  }
  job.join();
  EXPECT_EQ(progress.snapshot().current, nameOf(kNames));
}

}  // namespace
}  // namespace quorvel
