#include "zip/block_pipeline.h"

#include <zlib-ng.h>

#include <algorithm>
#include <exception>
#include <span>

#include "codec/deflate.h"

namespace quorvel::zip {
namespace {

// Full blocks waiting or being compressed, per worker: enough that no worker
// waits for the caller to read the next file, few enough to bound memory.
constexpr size_t kBlocksPerWorker = 4;

// A batch goes to the workers once it holds this many blocks or this much
// content: a full block goes at once, small files' blocks some dozens at a
// time. Twice the batch per worker may be in flight, so that the caller
// fills the next batches while the workers compress the last.
constexpr size_t kBatchBlocks = 32;
constexpr size_t kBatchBytes = kBlockSize / 2;

// A worker takes up to this many blocks, or this much content, at a time:
// fewer turns of the lock, while a batch still spreads over every worker.
constexpr size_t kTakeBlocks = 8;
constexpr size_t kTakeBytes = kBlockSize / 4;

size_t contentSize(const Block& b) { return b.input.size() - b.dictionary; }

// Checksums and compresses one block.
void compress(Block& b, codec::Deflater& deflater) {
  const std::span<const uint8_t> input(b.input);
  const std::span<const uint8_t> content = input.subspan(b.dictionary);
  b.crc32 = zng_crc32_z(0, content.data(), content.size());
  b.err = deflater.compress(input.first(b.dictionary), content, b.last, b.output);
}

}  // namespace

void OrderedStage::arrive(Block* block, std::vector<Block*>& processed) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(block);
  if (busy_) return;  // the thread processing takes it up when its turn comes
  busy_ = true;
  for (;;) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [this](const Block* b) { return b->part == next_; });
    if (it == waiting_.end()) break;
    Block* b = *it;
    waiting_.erase(it);
    lock.unlock();
    process(*b);
    processed.push_back(b);
    lock.lock();
    ++next_;
  }
  busy_ = false;
}

BlockPipeline::BlockPipeline(unsigned workers, const ThreadStarter& start) {
  // zlib-ng fills its table of CPU-specific routines on first use, and its
  // readers of that table are not synchronised with the filling: fill it on
  // this thread, before any worker starts, so the workers only read it.
  { codec::Deflater warmUp; }
  workers_.reserve(std::max(1u, workers));
  sleepers_.reserve(std::max(1u, workers));
  for (unsigned i = 0; i < std::max(1u, workers); ++i) wakes_.push_back(std::make_unique<Wake>());
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    try {
      workers_.push_back(start([this, i] { work(*wakes_[i]); }));
    } catch (const std::exception&) {
      // No room for another thread (std::system_error), or no memory for
      // it: the workers already running are enough.
      break;
    }
  }
  if (workers_.empty()) callerDeflater_ = std::make_unique<codec::Deflater>();
  const size_t n = std::max<size_t>(1, workers_.size());
  maxBlocks_ = 2 * kBatchBlocks * n;
  maxBytes_ = kBlocksPerWorker * n * (kDictionarySize + kBlockSize);
  maxRoomy_ = kBlocksPerWorker * n + 2;  // in flight, the one being filled, one more
  batch_.reserve(kBatchBlocks);
}

BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (const std::unique_ptr<Wake>& w : wakes_) w->cv.notify_one();
  for (std::thread& t : workers_) t.join();
}

// A worker: compresses blocks in the order submitted until the pipeline goes.
void BlockPipeline::work(Wake& wake) {
  codec::Deflater deflater;
  std::vector<Block*> taken;
  taken.reserve(kTakeBlocks);
  std::vector<Block*> processed;  // done by this turn: compressed, and through their stage
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && jobs_.empty()) {
      sleepers_.push_back(&wake);
      wake.cv.wait(lock, [&] { return stopping_ || wake.woken; });
      wake.woken = false;
    }
    if (stopping_) return;
    ++busy_;
    taken.clear();
    size_t bytes = 0;
    while (!jobs_.empty() && taken.size() < kTakeBlocks && bytes < kTakeBytes) {
      taken.push_back(jobs_.front());
      bytes += contentSize(*jobs_.front());
      jobs_.pop_front();
    }
    // What is left of the batch goes to another worker, if one sleeps and
    // those running would not soon take it.
    if (shouldWake()) wakeOne();
    lock.unlock();
    processed.clear();
    for (Block* b : taken) {
      compress(*b, deflater);
      if (b->stage) {
        b->stage->arrive(b, processed);
      } else {
        processed.push_back(b);
      }
    }
    lock.lock();
    --busy_;
    for (Block* b : processed) {
      b->done.store(true, std::memory_order_release);
      if (awaitedLeft_ > 0 && b->number <= awaitedLast_ && --awaitedLeft_ == 0) {
        blockDone_.notify_one();
      }
    }
  }
}

std::unique_ptr<Block> BlockPipeline::newBlock(bool full) {
  std::vector<std::unique_ptr<Block>>* from = full ? &roomy_ : &spare_;
  if (from->empty()) from = full ? &spare_ : &roomy_;
  if (from->empty()) {
    auto b = std::make_unique<Block>();
    if (full) b->input.reserve(kDictionarySize + kBlockSize);
    return b;
  }
  std::unique_ptr<Block> b = std::move(from->back());
  from->pop_back();
  if (full) b->input.reserve(kDictionarySize + kBlockSize);
  b->input.clear();
  b->dictionary = 0;
  b->last = false;
  b->stage.reset();
  b->part = 0;
  b->done.store(false, std::memory_order_relaxed);
  return b;
}

void BlockPipeline::submit(std::unique_ptr<Block> block, size_t entry) {
  block->number = blocksSubmitted_++;
  ++blocksQueued_;
  bytesQueued_ += block->input.size();
  if (callerDeflater_) {
    compress(*block, *callerDeflater_);
    // Submitted in order, so the stage processes it at once.
    std::vector<Block*> processed;
    if (block->stage) block->stage->arrive(block.get(), processed);
    block->done.store(true, std::memory_order_relaxed);  // no other thread exists
  } else {
    batch_.push_back(block.get());
    batchBytes_ += contentSize(*block);
    if (batch_.size() >= kBatchBlocks || batchBytes_ >= kBatchBytes) handOver(false);
  }
  queue_.push_back({Pending::block, entry, {}, std::move(block)});
}

// Gives the batch to the workers. A sleeping one is woken only when the
// caller is about to wait, or when there are more jobs than running workers;
// a woken worker wakes another if it leaves part of the batch behind.
//
// Cheap blocks (stored ones, as in a folder of photos and videos) are done
// faster than the caller reads and writes them: then one running worker
// keeps up, and waking a second for each block would only make it take the
// caller's core, whose reading and writing is what the whole pack waits
// for. With one worker per core, a worker woken with no idle core left
// preempts the caller (1.1 times as long on two cores as with one worker).
void BlockPipeline::handOver(bool callerWaits) {
  if (batch_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    jobs_.insert(jobs_.end(), batch_.begin(), batch_.end());
    if (callerWaits ? !sleepers_.empty() : shouldWake()) wakeOne();
  }
  batch_.clear();
  batchBytes_ = 0;
}

// Whether a sleeping worker is needed for the jobs queued: more of them
// than busy workers to take them next. Called with mutex_ held.
bool BlockPipeline::shouldWake() const { return !sleepers_.empty() && jobs_.size() > busy_; }

// Wakes the worker that went to sleep last: while one worker keeps up, the
// same one takes every job, on the core it ran on, and the others stay
// asleep. Called with mutex_ held.
void BlockPipeline::wakeOne() {
  Wake* w = sleepers_.back();
  sleepers_.pop_back();
  w->woken = true;
  w->cv.notify_one();
}

void BlockPipeline::queue(Pending::Kind kind, size_t entry, std::vector<uint8_t> bytes) {
  queue_.push_back({kind, entry, std::move(bytes), nullptr});
}

Error BlockPipeline::drain(size_t maxItems, size_t maxBlocks, size_t maxBytes, const Emit& emit) {
  while (!queue_.empty()) {
    Pending& item = queue_.front();
    if (item.kind == Pending::block) {
      if (!item.piece->done.load(std::memory_order_acquire)) {
        const bool over = blocksQueued_ > maxBlocks || bytesQueued_ > maxBytes;
        if (!over && queue_.size() <= maxItems) return {};
        // Nobody waits for a block the workers have not been given.
        handOver(true);
        awaitBlocks(over ? blocksToAwait(maxBlocks / 2, maxBytes / 2) : 1);
      }
      if (item.piece->err) return item.piece->err;
    }
    if (Error err = emit(item)) return err;
    if (item.kind == Pending::block) {
      --blocksQueued_;
      bytesQueued_ -= item.piece->input.size();
      recycle(std::move(item.piece));
    }
    queue_.pop_front();
  }
  return {};
}

// Keeps a drained block for reuse. Many small blocks may be in flight but
// only a few full ones: a block that has held a full block's content keeps
// that memory, so beyond as many as may be in flight it is let go.
void BlockPipeline::recycle(std::unique_ptr<Block> block) {
  block->stage.reset();  // a file's keys go with its last block
  if (block->input.capacity() <= kBatchBytes) {
    spare_.push_back(std::move(block));
  } else if (roomy_.size() < maxRoomy_) {
    roomy_.push_back(std::move(block));
  }
}

// How many of the oldest blocks queued must be done for the newer rest to
// stay within `keepBlocks` blocks and `keepBytes` bytes: at least one.
size_t BlockPipeline::blocksToAwait(size_t keepBlocks, size_t keepBytes) const {
  size_t kept = 0;
  size_t bytes = 0;
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->kind != Pending::block) continue;
    bytes += it->piece->input.size();
    if (kept + 1 > keepBlocks || bytes > keepBytes) break;
    ++kept;
  }
  return std::max<size_t>(1, blocksQueued_ - kept);
}

// Waits until the `wanted` oldest blocks queued are done.
void BlockPipeline::awaitBlocks(size_t wanted) {
  std::unique_lock lock(mutex_);
  size_t seen = 0;
  awaitedLeft_ = 0;
  for (const Pending& item : queue_) {
    if (item.kind != Pending::block) continue;
    if (!item.piece->done.load(std::memory_order_relaxed)) ++awaitedLeft_;
    awaitedLast_ = item.piece->number;
    if (++seen == wanted) break;
  }
  blockDone_.wait(lock, [this] { return awaitedLeft_ == 0; });
}

}  // namespace quorvel::zip
