#include "codec/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace quorvel::codec {
namespace {

TEST(DecoderMemory, CountsWhatIsLiveAndRefusesPastItsLimit) {
  DecoderMemory memory;
  void* a = memory.allocate(1000);
  ASSERT_NE(a, nullptr);
  std::memset(a, 1, 1000);
  void* b = memory.allocate(3 * kMiB);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memory.live(), 1000 + 3 * kMiB);
  EXPECT_FALSE(memory.refused());
  // The limit counts what is live: a block that alone would fit does not
  // once the others are there.
  EXPECT_EQ(memory.allocate(kDecoderMemoryLimit + kDecoderTables - 1000), nullptr);
  EXPECT_TRUE(memory.refused());
  memory.release(a);
  memory.release(b);
  EXPECT_EQ(memory.live(), 0u);
  memory.begin(nullptr);
  EXPECT_FALSE(memory.refused());
}

TEST(DecoderMemory, TakesItsShareFromTheBudgetAndGivesItBack) {
  MemoryBudget budget(100 * kMiB);
  DecoderMemory memory;
  memory.begin(&budget);
  void* a = memory.allocate(10 * kMiB);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(budget.held(), 10 * kMiB);
  memory.end();
  EXPECT_EQ(budget.held(), 0u);
  // What a reused decoder still holds counts for its next entry.
  memory.begin(&budget);
  EXPECT_EQ(budget.held(), 10 * kMiB);
  memory.release(a);
  memory.end();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, OneRequestLargerThanTheLimitGoesThroughAlone) {
  MemoryBudget budget(10);
  budget.take(50);
  EXPECT_EQ(budget.held(), 50u);
  budget.give(50);
  EXPECT_EQ(budget.held(), 0u);
}

// Eight decoders of 100 MiB each on a budget of 250 MiB: never more than two
// at once, and every one gets through.
TEST(MemoryBudgetParallel, DecodersWaitForEachOtherWithinTheLimit) {
  MemoryBudget budget(250 * kMiB);
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      DecoderMemory memory;
      memory.begin(&budget);
      void* block = memory.allocate(100 * kMiB);
      if (block) {
        const int now = ++inside;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
        memory.release(block);
      }
      memory.end();
      ++finished;
    });
  }
  EXPECT_TRUE(testing::waitUntil([&] { return finished.load() == 8; }));
  for (std::thread& t : threads) t.join();
  EXPECT_LE(budget.peak(), 250 * kMiB);
  EXPECT_LE(mostInside.load(), 2);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace quorvel::codec
