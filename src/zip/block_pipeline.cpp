#include "zip/block_pipeline.h"

#include <zlib-ng.h>

#include <algorithm>
#include <exception>
#include <span>

#include "zip/deflate.h"

namespace quorvel::zip {
namespace {

// Blocks waiting or being compressed, per worker: enough that no worker waits
// for the caller to read the next file, few enough to bound memory.
constexpr size_t kBlocksPerWorker = 4;

// Checksums and compresses one block.
void compress(Block& b, Deflater& deflater) {
  const std::span<const uint8_t> input(b.input);
  const std::span<const uint8_t> content = input.subspan(b.dictionary);
  b.crc32 = zng_crc32_z(0, content.data(), content.size());
  b.err = deflater.compress(input.first(b.dictionary), content, b.last, b.output);
}

}  // namespace

BlockPipeline::BlockPipeline(unsigned workers, const ThreadStarter& start) {
  // zlib-ng fills its table of CPU-specific routines on first use, and its
  // readers of that table are not synchronised with the filling: fill it on
  // this thread, before any worker starts, so the workers only read it.
  { Deflater warmUp; }
  workers_.reserve(std::max(1u, workers));
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    try {
      workers_.push_back(start([this] { work(); }));
    } catch (const std::exception&) {
      // No room for another thread (std::system_error), or no memory for
      // it: the workers already running are enough.
      break;
    }
  }
  if (workers_.empty()) callerDeflater_ = std::make_unique<Deflater>();
  maxBlocks_ = kBlocksPerWorker * std::max<size_t>(1, workers_.size());
}

BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// A worker: compresses blocks in the order submitted until the pipeline goes.
void BlockPipeline::work() {
  Deflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Block& b = *jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    compress(b, deflater);
    lock.lock();
    b.done = true;
    if (awaitedLeft_ > 0 && b.number <= awaitedLast_ && --awaitedLeft_ == 0) {
      blockDone_.notify_one();
    }
  }
}

std::unique_ptr<Block> BlockPipeline::newBlock() {
  if (spare_.empty()) {
    auto b = std::make_unique<Block>();
    b->input.reserve(kDictionarySize + kBlockSize);
    return b;
  }
  std::unique_ptr<Block> b = std::move(spare_.back());
  spare_.pop_back();
  b->input.clear();
  b->dictionary = 0;
  b->last = false;
  b->done = false;
  return b;
}

void BlockPipeline::submit(std::unique_ptr<Block> block, size_t entry) {
  // The job is complete before a worker can see it.
  block->number = blocksSubmitted_++;
  if (callerDeflater_) {
    compress(*block, *callerDeflater_);
    block->done = true;  // no other thread exists to read it
  } else {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(block.get());
    }
    jobReady_.notify_one();
  }
  queue_.push_back({Pending::block, entry, {}, std::move(block)});
  ++blocksQueued_;
}

void BlockPipeline::queue(Pending::Kind kind, size_t entry, std::vector<uint8_t> bytes) {
  queue_.push_back({kind, entry, std::move(bytes), nullptr});
}

Error BlockPipeline::drain(size_t maxItems, size_t maxBlocks, const Emit& emit) {
  while (!queue_.empty()) {
    Pending& item = queue_.front();
    if (item.kind == Pending::block) {
      std::unique_lock lock(mutex_);
      const bool wait = queue_.size() > maxItems || blocksQueued_ > maxBlocks;
      if (!item.piece->done && !wait) return {};
      if (!item.piece->done) {
        awaitBlocks(lock, blocksQueued_ > maxBlocks ? blocksQueued_ - maxBlocks / 2 : 1);
      }
      if (item.piece->err) return item.piece->err;
    }
    if (Error err = emit(item)) return err;
    if (item.kind == Pending::block) {
      spare_.push_back(std::move(item.piece));
      --blocksQueued_;
    }
    queue_.pop_front();
  }
  return {};
}

// Waits, holding `lock`, until the `wanted` oldest blocks queued are done.
void BlockPipeline::awaitBlocks(std::unique_lock<std::mutex>& lock, size_t wanted) {
  size_t seen = 0;
  awaitedLeft_ = 0;
  for (const Pending& item : queue_) {
    if (item.kind != Pending::block) continue;
    if (!item.piece->done) ++awaitedLeft_;
    awaitedLast_ = item.piece->number;
    if (++seen == wanted) break;
  }
  blockDone_.wait(lock, [this] { return awaitedLeft_ == 0; });
}

}  // namespace quorvel::zip
