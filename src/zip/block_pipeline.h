#pragma once

// The writer's private machinery, not part of writer.h: file content cut into
// blocks that a pool of worker threads checksums and compresses, and an
// ordered queue that hands every block back, between the records queued
// around it, strictly in the order queued.
//
// Small files make small blocks, one per file: they go to the workers in
// batches, and the caller waits for a whole group of them at once, so that a
// tree of many small files costs a few thread hand-offs per hundred files
// rather than several per file.
//
// Threads: one thread, the writer's caller, calls every member. The workers
// only compress the blocks handed to them and touch nothing else.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "codec/restart_points.h"
#include "platform/threads.h"

namespace quorvel::codec {
class Deflater;
}  // namespace quorvel::codec

namespace quorvel::zip {

using codec::kBlockSize;
using codec::kBlocksPerRestart;
using codec::kDictionarySize;

struct Block;

// Work on a file's compressed blocks that must see them one after another in
// the file's order, such as encryption, whose state runs on from block to
// block: the worker that compressed a block hands it to the file's stage,
// and whichever worker holds the block that is next in turn runs `process`
// on it and on every later one that is already waiting, so the stage never
// waits for a thread and runs on one thread at a time. Blocks count as done
// once processed.
class OrderedStage {
 public:
  virtual ~OrderedStage() = default;
  // Runs on the file's blocks in order, one at a time, on any worker (or on
  // the caller's thread when no worker started). A block whose compression
  // failed is passed too, so that the blocks behind it are not held up.
  virtual void process(Block& block) = 0;

  // Called by the pipeline for each compressed block of the file; appends
  // to `processed` every block this call has processed.
  void arrive(Block* block, std::vector<Block*>& processed);

 private:
  std::mutex mutex_;
  uint64_t next_ = 0;            // the part in turn; guarded by mutex_
  bool busy_ = false;            // a thread is processing; guarded by mutex_
  std::vector<Block*> waiting_;  // compressed, before their turn; guarded by mutex_
};

// A piece of one file's content on its way through a worker. `input` holds
// up to 32 KiB of the content before it (the dictionary), then the block's
// own content.
//
// Who writes what: the caller fills every field above `output`, `number`
// included, before the block is handed to a worker (published under the
// pipeline's lock), and never touches the block again until the worker has
// set `done`. The worker reads those fields and writes only `output`,
// `crc32`, `err` and `done`; setting `done` (release) publishes the rest.
struct Block {
  std::vector<uint8_t> input;
  size_t dictionary = 0;
  bool last = false;    // the file's final block: its stream ends here
  uint64_t number = 0;  // the pipeline's count of blocks submitted before it
  // The file's ordered stage, if it has one, and the block's place in the
  // file (0 for its first).
  std::shared_ptr<OrderedStage> stage;
  uint64_t part = 0;
  // Set by the worker (and the stage); read by the caller once `done` is set.
  std::vector<uint8_t> output;
  uint32_t crc32 = 0;  // of the block's own content
  Error err;
  std::atomic<bool> done = false;
};

// One item of the ordered output queue. A local header waits only for what
// is ahead of it (its offset is known once that has gone out); a block waits
// for its worker; a descriptor follows its file's last block.
struct Pending {
  enum Kind { localHeader, block, descriptor } kind;
  size_t entry;                  // the writer's number for the entry it belongs to
  std::vector<uint8_t> bytes;    // the local header
  std::unique_ptr<Block> piece;  // the block
};

class BlockPipeline {
 public:
  // Starts `workers` threads (at least one) through `start`. A thread that
  // cannot start is no failure: the pipeline goes on with the workers that
  // did, and with none it compresses each block on the caller's thread when
  // the block is submitted.
  explicit BlockPipeline(unsigned workers, const ThreadStarter& start = startThread);
  // Stops and joins the workers, also when blocks are still queued.
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // An empty block, reused from those already handed back where possible:
  // with `full`, preferably one that already has room for a dictionary and a
  // full block; without, one that held a small file's content.
  std::unique_ptr<Block> newBlock(bool full = false);
  // Queues a filled block for output and for the workers. It joins the batch
  // not yet handed over, which goes to the workers once it holds enough
  // content or blocks, or as soon as anyone must wait for it.
  void submit(std::unique_ptr<Block> block, size_t entry);
  // Queues a local header or a descriptor for output.
  void queue(Pending::Kind kind, size_t entry, std::vector<uint8_t> bytes = {});

  // Hands the queue's leading items that are ready to `emit`, in order, then
  // waits for the oldest while more than `maxItems` items, `maxBlocks`
  // blocks or `maxBytes` bytes of block input remain. Over either block
  // limit, it waits until the oldest blocks are done down to half of both
  // limits before handing any on, so that with many small files the caller
  // is woken once per group of blocks, not once per block. Stops at the first
  // error `emit` returns, or a block's own.
  using Emit = std::function<Error(Pending&)>;
  Error drain(size_t maxItems, size_t maxBlocks, size_t maxBytes, const Emit& emit);

  // Blocks, and bytes of their input, in flight that keep every worker busy
  // without growing memory: the count allows many small blocks, the bytes
  // only a few full ones.
  size_t maxBlocks() const { return maxBlocks_; }
  size_t maxBytes() const { return maxBytes_; }
  // The worker threads that started.
  size_t workers() const { return workers_.size(); }

 private:
  // How a sleeping worker is woken: each has its own, so that the one woken
  // is the one chosen.
  struct Wake {
    std::condition_variable cv;
    bool woken = false;  // guarded by mutex_
  };
  void work(Wake& wake);
  void handOver(bool callerWaits);
  bool shouldWake() const;
  void wakeOne();
  void recycle(std::unique_ptr<Block> block);
  size_t blocksToAwait(size_t keepBlocks, size_t keepBytes) const;
  void awaitBlocks(size_t wanted);

  std::deque<Pending> queue_;     // caller's thread only
  size_t blocksQueued_ = 0;       // blocks in queue_
  size_t bytesQueued_ = 0;        // their input
  uint64_t blocksSubmitted_ = 0;  // caller's thread only
  // Drained blocks, for reuse: those with a full block's room, few enough
  // that the memory they keep stays bounded, and the rest.
  std::vector<std::unique_ptr<Block>> roomy_;
  std::vector<std::unique_ptr<Block>> spare_;
  size_t maxRoomy_ = 0;
  // Submitted blocks not yet handed to the workers, and their content.
  std::vector<Block*> batch_;  // caller's thread only
  size_t batchBytes_ = 0;
  size_t maxBlocks_ = 0;
  size_t maxBytes_ = 0;
  std::unique_ptr<codec::Deflater> callerDeflater_;  // only when no worker started

  std::mutex mutex_;
  std::condition_variable blockDone_;
  std::deque<Block*> jobs_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  size_t busy_ = 0;          // workers compressing what they took; guarded by mutex_
  std::vector<std::unique_ptr<Wake>> wakes_;  // one per worker, made before any starts
  std::vector<Wake*> sleepers_;               // asleep, the latest last; guarded by mutex_
  // While the caller waits: the blocks numbered up to awaitedLast_ that are
  // not yet done. The worker that finishes the last of them wakes it.
  uint64_t awaitedLast_ = 0;  // guarded by mutex_
  size_t awaitedLeft_ = 0;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::zip
