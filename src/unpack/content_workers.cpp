#include "unpack/content_workers.h"

#include <algorithm>
#include <system_error>

#include "zip/entry_stream.h"

namespace quorvel {
namespace {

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

ContentWorkers::HelpOffer* ContentWorkers::takeableOffer() const {
  // More helpers than can decode at once would only wait inside.
  const auto it = std::ranges::find_if(help_, [](const HelpOffer* o) {
    return o->pipeline != nullptr || o->helping < codec::InflateAhead::kHelpers;
  });
  return it == help_.end() ? nullptr : *it;
}

void ContentWorkers::helpOne(std::unique_lock<std::mutex>& lock, HelpOffer* offer) {
  if (offer->pipeline) {
    help_.erase(std::ranges::find(help_, offer));
    lock.unlock();
    offer->pipeline->write();
    lock.lock();
    return;
  }
  // A file read ahead stays offered to other idle threads; this one goes
  // back to waiting files after the stretch in hand.
  ++offer->helping;
  for (;;) {
    lock.unlock();
    const bool more = offer->ahead->help();
    lock.lock();
    if (!more) {
      const auto it = std::ranges::find(help_, offer);
      if (it != help_.end()) help_.erase(it);
      break;
    }
    if (!queue_.empty() || stopping_) break;
  }
  --offer->helping;
  helpersLeft_.notify_all();
  // Its place may be taken by a thread that found the offer full.
  batchReady_.notify_one();
  fileDone_.notify_one();
}

// A large DEFLATE file is read here as any other, while idle threads decode
// stretches of it ahead. Once it is read, no helper may stay inside it.
Error ContentWorkers::aheadFile(ByteSource& source, CreatedFile& file, codec::InflateAhead& ahead,
                                std::span<uint8_t> buffer) {
  HelpOffer offer{.ahead = &ahead};
  {
    std::lock_guard lock(mutex_);
    help_.push_back(&offer);
  }
  batchReady_.notify_all();
  fileDone_.notify_all();
  Error copied = copyInto(file.file, source, buffer, progress_);
  ahead.stop();
  {
    std::unique_lock lock(mutex_);
    const auto it = std::ranges::find(help_, &offer);
    if (it != help_.end()) help_.erase(it);
    helpersLeft_.wait(lock, [&] { return offer.helping == 0; });
  }
  return finishFile(std::move(copied), file);
}

// A large file is decoded on this thread while an idle thread, if one comes,
// writes it. The offer is taken back at the end of the decoding: a thread
// that took it is waited for, and no thread can take it later.
Error ContentWorkers::pipeFile(ByteSource& source, CreatedFile& file, zip::EntryContent* content) {
  // Inflating costs the decoding thread far more than writing costs the
  // other: the checksum moves to the writing side where the stream allows.
  const bool checksum = content != nullptr && content->leaveChecksum();
  // Entries of other tools: the writing thread decodes ahead when idle, for
  // one such file at a time, since each holds its stretches beside its ring.
  codec::InflateAhead* ahead = nullptr;
  if (checksum && !windowlessBusy_.exchange(true, std::memory_order_relaxed)) {
    ahead = content->decodeWindowless();
    if (ahead == nullptr) windowlessBusy_.store(false, std::memory_order_relaxed);
  }
  WritePipeline pipeline(file.file, progress_, checksum, ahead);
  HelpOffer offer{.pipeline = &pipeline};
  {
    std::lock_guard lock(mutex_);
    help_.push_back(&offer);
  }
  batchReady_.notify_one();
  fileDone_.notify_one();
  Error copied = pipeline.decode(source, [this, &offer, ahead] {
    if (ahead != nullptr) ahead->stop();
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(help_, &offer);
    if (it == help_.end()) return false;
    help_.erase(it);
    return true;
  });
  if (ahead != nullptr) windowlessBusy_.store(false, std::memory_order_relaxed);
  // The stream ended with eof and every byte was written: the last check.
  if (!copied && checksum) copied = content->checkLeftChecksum(pipeline.crc());
  return finishFile(std::move(copied), file);
}

void ContentWorkers::fillOne(CreatedFile& file, std::span<uint8_t> buffer) {
  // An earlier file failed: this one is not started. Its descriptor and
  // stream close when it goes.
  if (firstFailed_.load(std::memory_order_relaxed) < file.order) return;
  interruptReader checked(token_, *file.content);
  AbandonAfterFailure reader(checked, firstFailed_, file.order);
  Error err;
  if (file.size >= kPipelineMin && takePipeline()) {
    // Helpers decoding ahead where the entry has restart points (quorvel's
    // own), since inflating is most of the work; else a second thread writes.
    auto* content = dynamic_cast<zip::EntryContent*>(file.content.get());
    codec::InflateAhead* ahead = content != nullptr ? content->decodeAhead() : nullptr;
    err = ahead != nullptr ? aheadFile(reader, file, *ahead, buffer)
                           : pipeFile(reader, file, content);
    pipelines_.fetch_sub(1, std::memory_order_relaxed);
  } else {
    err = fillFile(reader, file, buffer, progress_);
  }
  if (err) {
    if (!reader.abandoned()) recordFailure(file.order, err.wrapName(file.name));
  } else if (progress_) {
    progress_->addEntry();
  }
}

bool ContentWorkers::takePipeline() {
  size_t running = pipelines_.load(std::memory_order_relaxed);
  while (running < maxPipelines_) {
    if (pipelines_.compare_exchange_weak(running, running + 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void ContentWorkers::recordFailure(size_t order, Error err) {
  std::lock_guard lock(mutex_);
  if (order >= firstFailed_.load(std::memory_order_relaxed)) return;
  failure_ = std::move(err);
  firstFailed_.store(order, std::memory_order_relaxed);
}

}  // namespace quorvel
