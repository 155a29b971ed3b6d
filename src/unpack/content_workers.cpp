#include "unpack/content_workers.h"

#include <algorithm>
#include <system_error>

#include "zip/entry_stream.h"

namespace quorvel {

// Copies the whole source into the file. Each read asks for all the room left
// in the buffer: the decoder then copies its 32 KiB history once per buffer,
// not once per read, and a read of 256 KiB still takes well under a
// millisecond, so cancellation is noticed at once. Bytes that came with a
// failure are written before it is returned, as an unbuffered copy would have.
Error copyInto(File& file, ByteSource& source, std::span<uint8_t> buffer, Progress* progress) {
  size_t used = 0;
  for (;;) {
    ReadResult r = source.read(buffer.subspan(used));
    used += r.n;
    if (!r.err && used < buffer.size()) continue;
    if (used > 0) {
      if (Error err = file.write(buffer.first(used))) return err;
      if (progress) progress->addBytes(used);
      used = 0;
    }
    if (r.err.isEof()) return {};
    if (r.err) return r.err;
  }
}

// Closes the file and the stream after a copy, and sets the modification
// time. The copy's failure comes first, then the close's, then the time's.
Error finishFile(Error copied, CreatedFile& file) {
  Error closed = file.file.close();
  if (file.content) (void)file.content->close();
  if (copied) return copied;
  if (closed) return closed;
  if (!file.dated) return {};
  if (file.folder) {
    Error err = file.folder->setModified(file.leaf, file.path, file.modified);
    file.folder.reset();  // its descriptor may close now
    return err;
  }
  return setModified(file.path, file.modified);
}

namespace {

// Stops a file's copy once an earlier file has failed: the run's outcome is
// settled and this file's own would not be reported.
class AbandonAfterFailure final : public ByteSource {
 public:
  AbandonAfterFailure(ByteSource& source, const std::atomic<size_t>& firstFailed, size_t order)
      : source_(source), firstFailed_(firstFailed), order_(order) {}

  ReadResult read(std::span<uint8_t> buf) override {
    if (firstFailed_.load(std::memory_order_relaxed) < order_) {
      abandoned_ = true;
      return {0, Error::canceled()};
    }
    return source_.read(buf);
  }
  bool abandoned() const { return abandoned_; }

 private:
  ByteSource& source_;
  const std::atomic<size_t>& firstFailed_;
  size_t order_;
  bool abandoned_ = false;
};

}  // namespace

Error fillFile(ByteSource& source, CreatedFile& file, std::span<uint8_t> buffer,
               Progress* progress) {
  return finishFile(copyInto(file.file, source, buffer, progress), file);
}

ContentWorkers::ContentWorkers(const CancelToken& token, unsigned threads,
                               const ThreadStarter& start, size_t maxInFlight, Progress* progress)
    : token_(token),
      progress_(progress),
      maxInFlight_(std::clamp<size_t>(maxInFlight, 1, kMaxInFlight)),
      // Enough batches in flight for every thread to have one waiting; at
      // least two fit under the cap, the one queued and the one gathered.
      batchFiles_(std::clamp<size_t>(maxInFlight_ / (4 * (threads + 1)), 1, 16)),
      ownBuffer_(std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer)) {
  // One file at a time is the one-thread run itself.
  if (maxInFlight_ < 2) threads = 0;
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(start([this] { work(); }));
  } catch (const std::system_error&) {
    // The workers that did start are enough; with none, the work is inline.
  }
  // Two threads overlap one large file's decoding and writing; more
  // pipelines at once would only hold more memory for the same cores.
  maxPipelines_ = std::min<size_t>(2, (workers_.size() + 1) / 2);
  batch_.files.reserve(batchFiles_);
}

ContentWorkers::~ContentWorkers() {
  if (!finished_) (void)finish({});
}

void ContentWorkers::submit(CreatedFile file) {
  if (workers_.empty()) {
    fillOne(file, {ownBuffer_.get(), kWriteBuffer});
    return;
  }
  // A recorded size is the archive's claim; counting at most 1 TiB of it
  // keeps the sums below from overflowing.
  batch_.bytes += std::min<uint64_t>(file.size, uint64_t{1} << 40);
  batch_.files.push_back(std::move(file));
  if (batch_.files.size() >= batchFiles_ || batch_.bytes >= kWriteBuffer) flush();
}

bool ContentWorkers::failed() const {
  return firstFailed_.load(std::memory_order_relaxed) != SIZE_MAX;
}

// The main thread takes a batch only when the batches left waiting hold at
// least as many bytes for each background worker: while it fills this one,
// the workers do not run dry and the entries after it are not held up for
// long. The oldest such batch goes first.
std::deque<ContentWorkers::Batch>::iterator ContentWorkers::batchToFill() {
  return std::ranges::find_if(queue_, [this](const Batch& b) {
    return b.bytes * workers_.size() <= queuedBytes_ - b.bytes;
  });
}

void ContentWorkers::fillQueued(std::unique_lock<std::mutex>& lock, std::deque<Batch>::iterator it,
                                std::span<uint8_t> buffer) {
  Batch batch = std::move(*it);
  queue_.erase(it);
  queuedBytes_ -= batch.bytes;
  lock.unlock();
  for (CreatedFile& file : batch.files) fillOne(file, buffer);
  const size_t done = batch.files.size();
  batch = Batch();  // files skipped after a failure close here, outside the lock
  lock.lock();
  inFlight_ -= done;
}

// Queues the gathered batch, first making room until the batch about to be
// gathered next will fit under the cap too: this thread fills a waiting
// batch itself, and waits only when it should take none.
void ContentWorkers::flush() {
  if (batch_.files.empty()) return;
  {
    std::unique_lock lock(mutex_);
    while (inFlight_ + batch_.files.size() + batchFiles_ > maxInFlight_) {
      const auto own = batchToFill();
      if (own == queue_.end()) {
        fileDone_.wait(lock);
      } else {
        fillQueued(lock, own, {ownBuffer_.get(), kWriteBuffer});
      }
    }
    inFlight_ += batch_.files.size();
    queuedBytes_ += batch_.bytes;
    queue_.push_back(std::move(batch_));
  }
  batchReady_.notify_one();
  batch_ = Batch();
  batch_.files.reserve(batchFiles_);
}

Error ContentWorkers::finish(Error later) {
  if (!finished_) {
    finished_ = true;
    if (!workers_.empty()) {
      // Files gathered so far come before the entry that ended the run, and
      // one of them may hold the earlier failure.
      flush();
      std::unique_lock lock(mutex_);
      // Every waiting batch is filled by whichever thread is free first;
      // then this thread writes for a large file's decoding thread.
      for (;;) {
        if (!queue_.empty()) {
          fillQueued(lock, queue_.begin(), {ownBuffer_.get(), kWriteBuffer});
        } else if (inFlight_ == 0) {
          break;
        } else if (HelpOffer* offer = takeableOffer()) {
          helpOne(lock, offer);
        } else {
          fileDone_.wait(lock);
        }
      }
      stopping_ = true;
      lock.unlock();
      batchReady_.notify_all();
      for (std::thread& t : workers_) t.join();
    }
  }
  std::lock_guard lock(mutex_);
  return failure_ ? failure_ : later;
}

void ContentWorkers::work() {
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer);
  std::unique_lock lock(mutex_);
  for (;;) {
    batchReady_.wait(lock,
                     [this] { return stopping_ || !queue_.empty() || takeableOffer() != nullptr; });
    // Files first: a helper is busy until its large file ends.
    if (!queue_.empty()) {
      fillQueued(lock, queue_.begin(), {buffer.get(), kWriteBuffer});
      fileDone_.notify_one();
    } else if (HelpOffer* offer = takeableOffer()) {
      helpOne(lock, offer);
    } else if (stopping_) {
      return;  // every file finished
    }
  }
}

void ContentWorkers::fillOne(CreatedFile& file, std::span<uint8_t> buffer) {
  // An earlier file failed: this one is not started. Its descriptor and
  // stream close when it goes.
  if (firstFailed_.load(std::memory_order_relaxed) < file.order) return;
  interruptReader checked(token_, *file.content);
  AbandonAfterFailure reader(checked, firstFailed_, file.order);
  Error err;
  if (file.size >= kPipelineMin && takePipeline()) {
    err = fillLarge(reader, file, buffer);
  } else {
    err = fillFile(reader, file, buffer, progress_);
  }
  if (err) {
    if (!reader.abandoned()) recordFailure(file.order, err.wrapName(file.name));
  } else if (progress_) {
    progress_->addEntry();
  }
}

void ContentWorkers::recordFailure(size_t order, Error err) {
  std::lock_guard lock(mutex_);
  if (order >= firstFailed_.load(std::memory_order_relaxed)) return;
  failure_ = std::move(err);
  firstFailed_.store(order, std::memory_order_relaxed);
}

}  // namespace quorvel
