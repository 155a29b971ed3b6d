#include "unpack/write_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/cancel.h"
#include "support/temp_dir.h"
#include "zip/entry_stream.h"

namespace quorvel {
namespace {

using testing::readFile;
using testing::TempDir;

constexpr size_t kSlot = WritePipeline::kSlotSize;

// Bytes that differ from position to position, so a slot written twice, out
// of order or not at all shows.
uint8_t byteAt(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

std::string expected(uint64_t n) {
  std::string out(n, '\0');
  for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(byteAt(i));
  return out;
}

// Gives `size` bytes (SIZE_MAX: without end) in reads of odd lengths, then
// `fault` with the last of them, or the end. Calls `onRead` with the bytes
// delivered so far after each read.
class Source final : public ByteSource {
 public:
  Source(uint64_t size, Error fault = {}, std::function<void(uint64_t)> onRead = {})
      : onRead(std::move(onRead)), size_(size), fault_(std::move(fault)) {}

  ReadResult read(std::span<uint8_t> buf) override {
    const uint64_t n = std::min<uint64_t>({buf.size(), 300'007, size_ - given_});
    for (uint64_t i = 0; i < n; ++i) buf[i] = byteAt(given_ + i);
    given_ += n;
    delivered.store(given_, std::memory_order_relaxed);
    if (onRead) onRead(given_);
    if (given_ < size_) return {n, {}};
    return {n, fault_ ? fault_ : Error::eof()};
  }

  std::atomic<uint64_t> delivered{0};
  std::function<void(uint64_t)> onRead;

 private:
  uint64_t size_;
  uint64_t given_ = 0;
  Error fault_;
};

// The offer of the writing role, as ContentWorkers makes it: a helper thread
// takes it when told to go (or never), and the decoding thread's withdrawal
// tells whether it was taken.
class Helper {
 public:
  explicit Helper(WritePipeline& pipeline) : pipeline_(pipeline) {}
  ~Helper() {
    go();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the helper thread, which takes the offer once go() is called.
  void start() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return going_; });
      if (withdrawn_) return;
      taken_ = true;
      lock.unlock();
      pipeline_.write();
    });
  }
  void go() {
    std::lock_guard lock(mutex_);
    going_ = true;
    ready_.notify_all();
  }
  bool withdraw() {
    std::lock_guard lock(mutex_);
    withdrawn_ = true;
    return !taken_;
  }
  bool taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  WritePipeline& pipeline_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool going_ = false;
  bool withdrawn_ = false;
  bool taken_ = false;
  std::thread thread_;
};

enum class Help { none, atOnce, late, afterLastRead };

struct Copied {
  Error err;
  std::string content;
  uint64_t delivered = 0;
  uint64_t counted = 0;
  bool helped = false;
  uint32_t crc = 0;
};

// Copies `source` through a pipeline into a new file (or, with `readOnly`,
// into one that refuses every write), with a helper coming as `help` says:
// at once (it may come too late for a short copy), once `lateAt` bytes are
// read (after the decoding thread wrote slots itself), or only once every
// read is done.
Copied copy(Help help, Source& source, bool readOnly = false, uint64_t lateAt = 9 * kSlot) {
  TempDir dir;
  Result<File> file = File::createExclusive(dir / "f", 0600);
  EXPECT_TRUE(file.ok());
  if (readOnly) {
    (void)file.value().close();
    file = File::openRead(dir / "f");
    EXPECT_TRUE(file.ok());
  }
  Progress progress;
  Copied run;
  {
    WritePipeline pipeline(file.value(), &progress, true);
    Helper helper(pipeline);
    if (help != Help::none) helper.start();
    if (help == Help::atOnce) helper.go();
    // The helper takes the offer at the point chosen, before the decoding
    // goes on.
    const auto comeNow = [&helper] {
      helper.go();
      while (!helper.taken()) std::this_thread::yield();
    };
    if (help == Help::late) {
      source.onRead = [&, sent = false](uint64_t given) mutable {
        if (given < lateAt || sent) return;
        sent = true;
        comeNow();
      };
    }
    run.err = pipeline.decode(source, [&] {
      if (help == Help::afterLastRead) comeNow();
      return helper.withdraw();
    });
    run.helped = helper.taken();
    run.crc = pipeline.crc();
  }
  (void)file.value().close();
  run.content = readFile(dir / "f");
  run.delivered = source.delivered.load();
  run.counted = progress.snapshot().doneBytes;
  return run;
}

TEST(WritePipelineParallel, EveryByteInOrderWhenTheHelperComesOrNot) {
  struct Case {
    const char* what;
    Help help;
    uint64_t size;
  } cases[] = {
      {"no helper", Help::none, 10 * kSlot + 12345},
      {"a helper from the start", Help::atOnce, 10 * kSlot + 12345},
      {"a helper after the ring filled twice", Help::late, 14 * kSlot + 1},
      {"a helper after the last read", Help::afterLastRead, 3 * kSlot + 7},
      {"exactly full slots", Help::atOnce, 8 * kSlot},
      {"empty", Help::atOnce, 0},
      {"less than a slot", Help::none, 1000},
  };
  for (const Case& c : cases) {
    Source source(c.size);
    const Copied run = copy(c.help, source);
    EXPECT_FALSE(run.err) << c.what << ": " << run.err.text();
    EXPECT_TRUE(run.content == expected(c.size)) << c.what << ": " << run.content.size();
    EXPECT_EQ(run.counted, c.size) << c.what;
    const auto* bytes = reinterpret_cast<const uint8_t*>(run.content.data());
    EXPECT_EQ(run.crc, zip::crc32(0, {bytes, run.content.size()})) << c.what;
    if (c.help == Help::late || c.help == Help::afterLastRead) {
      EXPECT_TRUE(run.helped) << c.what;
    }
  }
}

// A fault of the source is the copy's outcome, after every byte delivered
// before and with it is written, as the plain copy leaves the file.
TEST(WritePipelineParallel, ASourceFaultEndsTheCopyAfterItsBytes) {
  for (Help help : {Help::none, Help::atOnce, Help::late}) {
    Source source(6 * kSlot + 99, Error::checksum());
    const Copied run = copy(help, source, false, 2 * kSlot);
    EXPECT_EQ(run.err.code(), ErrorCode::checksum) << run.err.text();
    EXPECT_TRUE(run.content == expected(6 * kSlot + 99)) << run.content.size();
  }
}

// A write that fails stops the decoding within the ring's length, whoever
// writes, and is the outcome: the source here never ends, so a decoding
// thread that did not stop, or a side left waiting, would hold the test.
TEST(WritePipelineParallel, AWriteFailureStopsTheDecodingSoon) {
  for (Help help : {Help::none, Help::atOnce, Help::late}) {
    Source source(UINT64_MAX);
    const Copied run = copy(help, source, true, 3 * kSlot);
    EXPECT_EQ(run.err.code(), ErrorCode::system) << run.err.text();
    EXPECT_TRUE(run.err.text().starts_with("write ")) << run.err.text();
    EXPECT_EQ(run.counted, 0u);
    const uint64_t lateBound = help == Help::late ? 3 * kSlot : 0;
    EXPECT_LE(run.delivered, lateBound + (WritePipeline::kSlots + 2) * kSlot);
  }
}

// Cancellation reaches the decoding thread at its next read; the slots
// already decoded are written, and the copy ends canceled.
TEST(WritePipelineParallel, CancellationStopsAnEndlessCopy) {
  for (Help help : {Help::none, Help::atOnce}) {
    CancelToken token;
    Source source(UINT64_MAX, {}, [&](uint64_t given) {
      if (given > 5 * kSlot) token.cancel();
    });
    interruptReader checked(token, source);
    TempDir dir;
    Result<File> file = File::createExclusive(dir / "f", 0600);
    ASSERT_TRUE(file.ok());
    Error err;
    {
      WritePipeline pipeline(file.value(), nullptr);
      Helper helper(pipeline);
      if (help == Help::atOnce) {
        helper.start();
        helper.go();
      }
      err = pipeline.decode(checked, [&] { return helper.withdraw(); });
    }
    EXPECT_EQ(err.code(), ErrorCode::canceled) << err.text();
    const uint64_t delivered = source.delivered.load();
    EXPECT_LE(delivered, 6 * kSlot + 300'007);
    (void)file.value().close();
    EXPECT_TRUE(readFile(dir / "f") == expected(delivered));
  }
}

}  // namespace
}  // namespace quorvel
