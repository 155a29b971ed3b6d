#include "zip/writer.h"

#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "platform/threads.h"
#include "zip/block_pipeline.h"
#include "zip/dos_time.h"
#include "zip/encode.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

// Records queued behind an unfinished block (folders, empty files) beyond
// this many make the caller wait, whatever the tree.
constexpr size_t kMaxQueued = 4096;

// Gathers records and compressed blocks into larger writes; writes that
// would not fit go straight to the sink once what is buffered has gone ahead
// of them. A small file's header, content and descriptor together take a few
// KiB: room for dozens of them makes one system call serve many files.
class Output final : public Sink {
 public:
  Output(Sink& next, uint64_t& count) : next_(next), count_(count) {}
  Error write(std::span<const uint8_t> bytes) override;
  Error flush();

 private:
  Sink& next_;
  uint64_t& count_;
  std::array<uint8_t, 128 * 1024> buf_;
  size_t used_ = 0;
};

Error Output::write(std::span<const uint8_t> bytes) {
  count_ += bytes.size();
  while (bytes.size() > buf_.size() - used_) {
    if (used_ == 0) return next_.write(bytes);  // too big to gather: send as is
    const size_t n = buf_.size() - used_;
    std::copy_n(bytes.begin(), n, buf_.begin() + used_);
    used_ += n;
    bytes = bytes.subspan(n);
    if (Error err = flush()) return err;
  }
  std::copy(bytes.begin(), bytes.end(), buf_.begin() + used_);
  used_ += bytes.size();
  return {};
}

Error Output::flush() {
  if (used_ == 0) return {};
  const size_t n = used_;
  used_ = 0;
  return next_.write(std::span<const uint8_t>(buf_.data(), n));
}

// What the central directory needs of one entry: its fields, completed as
// its content goes out, and where its name and extra fields sit end to end
// in the writer's one text buffer, so an entry costs some 64 bytes beyond
// them instead of a full header with two strings.
struct Recorded {
  EntryFields fields;
  size_t text = 0;  // where the name, then the extra fields, start
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;
};

}  // namespace

EntryHeader headerFromStatus(const FileStatus& status) {
  EntryHeader h;
  h.versionMadeBy = kHostUnix;
  h.modified = status.modified;
  const DosDateTime dos = dosDateTime(status.modified);
  h.dosTime = dos.time;
  h.dosDate = dos.date;
  h.externalAttributes = externalAttributes(status.mode);
  return h;
}

class Writer::State {
 public:
  State(Sink& out, uint64_t startOffset, unsigned workers)
      : count_(startOffset),
        output_(out, count_),
        pipeline_(workers > 0 ? workers : workerCount()) {}

  Error startEntry(EntryHeader header);
  Error write(std::span<const uint8_t> content);
  Error finish();

 private:
  // The file entry taking content, if any, and its block being filled.
  struct Current {
    size_t entry = 0;
    std::unique_ptr<Block> block;
    uint64_t blocks = 0;  // the file's blocks before this one
  };

  Error endFile();
  Error finishArchive();
  Error drain(bool everything = false);
  Error emit(Pending& item);

  uint64_t count_;  // bytes that have left the queue
  Output output_;
  // A deque, so growing never copies the entries already recorded.
  std::deque<Recorded> entries_;
  std::string text_;
  std::optional<Current> current_;
  std::vector<uint8_t> record_;  // scratch for one record
  Error failed_;                 // the first failure, returned from then on
  BlockPipeline pipeline_;       // last: its workers stop before the rest goes
};

// Sends out what the pipeline has ready, each item completing its entry,
// waiting only while too much is in flight; or, with `everything`, all.
Error Writer::State::drain(bool everything) {
  const auto emitItem = [this](Pending& item) { return emit(item); };
  if (everything) return pipeline_.drain(0, 0, 0, emitItem);
  return pipeline_.drain(kMaxQueued, pipeline_.maxBlocks(), pipeline_.maxBytes(), emitItem);
}

// Writes one ready item of the queue, completing its entry's record.
Error Writer::State::emit(Pending& item) {
  EntryFields& h = entries_[item.entry].fields;
  switch (item.kind) {
    case Pending::localHeader: h.offset = count_; return output_.write(item.bytes);
    case Pending::block: {
      const Block& b = *item.piece;
      const size_t size = b.input.size() - b.dictionary;
      h.crc32 = zng_crc32_combine(h.crc32, b.crc32, static_cast<z_off64_t>(size));
      h.uncompressedSize += size;
      h.compressedSize += b.output.size();
      return output_.write(b.output);
    }
    case Pending::descriptor: break;
  }
  record_.clear();
  appendDataDescriptor(record_, h.crc32, h.compressedSize, h.uncompressedSize);
  return output_.write(record_);
}

Error Writer::State::startEntry(EntryHeader header) {
  if (failed_) return failed_;
  if ((failed_ = endFile())) return failed_;
  appendExtendedTime(header.extra, header.modified);
  // Both limits are checked before any byte of the entry is written.
  if (header.name.size() > kMax16) return Error::message(messages::kNameTooLong);
  if (header.extra.size() > kMax16) return Error::message(messages::kExtraTooLong);
  const bool folder = header.name.ends_with('/');

  const size_t index = entries_.size();
  Recorded& e = entries_.emplace_back();
  EntryFields& f = e.fields;
  f.versionMadeBy = static_cast<uint16_t>((header.versionMadeBy & 0xff00) | kVersion20);
  f.versionNeeded = kVersion20;
  if (folder) {
    f.method = kMethodStored;
    f.flags = header.flags & static_cast<uint16_t>(~kFlagDataDescriptor);
  } else {
    f.method = header.method;
    f.flags = header.flags | kFlagDataDescriptor;
  }
  f.dosTime = header.dosTime;
  f.dosDate = header.dosDate;
  f.externalAttributes = header.externalAttributes;
  e.text = text_.size();
  e.nameSize = static_cast<uint16_t>(header.name.size());
  e.extraSize = static_cast<uint16_t>(header.extra.size());
  text_ += header.name;
  text_ += header.extra;

  std::vector<uint8_t> local;
  appendLocalHeader(local, f, header.name, header.extra);
  pipeline_.queue(Pending::localHeader, index, std::move(local));
  if (!folder) current_ = Current{index, pipeline_.newBlock()};
  return failed_ = drain();
}

Error Writer::State::write(std::span<const uint8_t> content) {
  if (failed_) return failed_;
  if (!current_) return Error::message(messages::kNoContentHere);
  while (!content.empty()) {
    Block& b = *current_->block;
    // A full block goes out only when more content follows, so a file's
    // last block is always the final one of its stream.
    if (b.input.size() - b.dictionary == kBlockSize) {
      std::unique_ptr<Block> next = pipeline_.newBlock(true);
      if (++current_->blocks % kBlocksPerRestart != 0) {
        next->dictionary = kDictionarySize;
        next->input.assign(b.input.end() - static_cast<ptrdiff_t>(next->dictionary), b.input.end());
      }
      pipeline_.submit(std::exchange(current_->block, std::move(next)), current_->entry);
      if ((failed_ = drain())) return failed_;
      continue;
    }
    const size_t n = std::min(content.size(), kBlockSize - (b.input.size() - b.dictionary));
    // A small file's block takes only the room its content needs; one that
    // grows past its first piece takes a full block's room at once.
    if (b.input.size() + n > b.input.capacity() && !b.input.empty()) {
      b.input.reserve(kDictionarySize + kBlockSize);
    }
    b.input.insert(b.input.end(), content.begin(), content.begin() + static_cast<ptrdiff_t>(n));
    content = content.subspan(n);
  }
  return {};
}

// Hands the current file's last block to the workers and queues its
// descriptor behind it, without waiting for either.
Error Writer::State::endFile() {
  if (!current_) return {};
  current_->block->last = true;
  pipeline_.submit(std::move(current_->block), current_->entry);
  pipeline_.queue(Pending::descriptor, current_->entry);
  current_.reset();
  return drain();
}

Error Writer::State::finish() {
  if (!failed_) failed_ = finishArchive();
  return failed_;
}

Error Writer::State::finishArchive() {
  if (Error err = endFile()) return err;
  if (Error err = drain(true)) return err;
  const uint64_t directoryOffset = count_;
  for (const Recorded& e : entries_) {
    const std::string_view name(text_.data() + e.text, e.nameSize);
    const std::string_view extra(text_.data() + e.text + e.nameSize, e.extraSize);
    record_.clear();
    if (Error err = appendCentralHeader(record_, e.fields, name, extra)) return err;
    if (Error err = output_.write(record_)) return err;
  }
  record_.clear();
  appendEnd(record_, entries_.size(), directoryOffset, count_ - directoryOffset);
  if (Error err = output_.write(record_)) return err;
  return output_.flush();
}

Writer::Writer(Sink& out, uint64_t startOffset, unsigned workers)
    : state_(std::make_unique<State>(out, startOffset, workers)) {}

Writer::~Writer() = default;

Error Writer::startEntry(EntryHeader header) { return state_->startEntry(std::move(header)); }
Error Writer::write(std::span<const uint8_t> content) { return state_->write(content); }
Error Writer::finish() { return state_->finish(); }

}  // namespace quorvel::zip
