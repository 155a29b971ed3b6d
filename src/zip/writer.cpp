#include "zip/writer.h"

#include <zlib-ng.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "zip/deflate.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

constexpr uint16_t kHostUnix = 3 << 8;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosReadOnly = 0x01;

// Content is compressed in blocks of this size, each with the 32 KiB before
// it as dictionary: large enough that the flush marker and the restarted
// Huffman tables cost well under 1 %, small enough that a few blocks per
// worker keep every core busy in little memory.
constexpr size_t kBlockSize = 128 * 1024;
constexpr size_t kDictionarySize = 32 * 1024;
// Blocks waiting or being compressed, per worker: enough that no worker waits
// for the caller to read the next file, few enough to bound memory.
constexpr size_t kBlocksPerWorker = 4;
// Records queued behind an unfinished block (folders, empty files) beyond
// this many make the caller wait, whatever the tree.
constexpr size_t kMaxQueued = 4096;

uint32_t unixType(uint32_t kinds) {
  switch (kinds) {
    case FileMode::folder: return 0x4000;
    case FileMode::symlink: return 0xa000;
    case FileMode::namedPipe: return 0x1000;
    case FileMode::socket: return 0xc000;
    case FileMode::device: return 0x6000;
    case FileMode::charDevice:
    case FileMode::device | FileMode::charDevice: return 0x2000;
    default: return 0x8000;
  }
}

// The 9-byte extended timestamp field: the modification time in whole
// seconds since 1970, low 32 bits (so one second before 1970 is 0xFFFFFFFF).
void appendExtendedTime(std::string& extra, Timestamp modified) {
  std::vector<uint8_t> field;
  LeWriter(field).u16(kExtendedTimeTag).u16(5).u8(0x01).u32(static_cast<uint32_t>(modified.sec));
  extra.append(field.begin(), field.end());
}

}  // namespace

DosDateTime dosDateTime(Timestamp utc) {
  using namespace std::chrono;
  // Timestamp seconds are already rounded toward the earlier second.
  const sys_seconds first = sys_days(year(1980) / January / 1);
  const sys_seconds last = sys_days(year(2107) / December / 31) + hours(23) + minutes(59) + seconds(58);
  sys_seconds t{seconds(utc.sec)};
  t = std::clamp(t, first, last);
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(t - day);
  DosDateTime out;
  out.time = static_cast<uint16_t>(hms.seconds().count() / 2 + hms.minutes().count() * 32 +
                                   hms.hours().count() * 2048);
  out.date = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()) +
                                   static_cast<unsigned>(ymd.month()) * 32 +
                                   (static_cast<int>(ymd.year()) - 1980) * 512);
  return out;
}

uint32_t externalAttributes(FileMode mode) {
  uint32_t unixMode = unixType(mode.kinds);
  if (mode.bits & FileMode::setuid) unixMode |= 0x800;
  if (mode.bits & FileMode::setgid) unixMode |= 0x400;
  if (mode.bits & FileMode::sticky) unixMode |= 0x200;
  unixMode |= mode.permissions();
  uint32_t dos = 0;
  if (mode.kinds & FileMode::folder) dos |= kDosDirectory;
  if ((mode.bits & 0200) == 0) dos |= kDosReadOnly;
  return unixMode << 16 | dos;
}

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

unsigned defaultWorkers() {
  if (QUORVEL_WORKERS > 0) return QUORVEL_WORKERS;
  return std::max(1u, std::thread::hardware_concurrency());
}

Error Writer::Output::write(std::span<const uint8_t> bytes) {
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

Error Writer::Output::flush() {
  if (used_ == 0) return {};
  const size_t n = used_;
  used_ = 0;
  return next_.write(std::span<const uint8_t>(buf_.data(), n));
}

Writer::Writer(Sink& out, uint64_t startOffset, unsigned workers)
    : count_(startOffset),
      output_(out, count_),
      maxBlocks_(kBlocksPerWorker * (workers > 0 ? workers : defaultWorkers())) {
  for (size_t i = 0; i < maxBlocks_ / kBlocksPerWorker; ++i) workers_.emplace_back([this] { work(); });
}

Writer::~Writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// A worker: compresses blocks in the order submitted until the writer goes.
void Writer::work() {
  Deflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Block& b = *jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    const std::span<const uint8_t> input(b.input);
    const std::span<const uint8_t> content = input.subspan(b.dictionary);
    b.crc32 = zng_crc32_z(0, content.data(), content.size());
    b.err = deflater.compress(input.first(b.dictionary), content, b.last, b.output);
    lock.lock();
    b.done = true;
    blockDone_.notify_all();
  }
}

std::unique_ptr<Writer::Block> Writer::newBlock() {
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

void Writer::submit(std::unique_ptr<Block> block) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(block.get());
  }
  jobReady_.notify_one();
  queue_.push_back({Pending::block, current_->entry, {}, std::move(block)});
  ++blocksQueued_;
}

// Sends out the queue's leading items that are ready, then waits for the
// oldest while more than `maxItems` items or `maxBlocks` blocks remain.
Error Writer::drain(size_t maxItems, size_t maxBlocks) {
  while (!queue_.empty()) {
    Pending& item = queue_.front();
    if (item.kind == Pending::block) {
      std::unique_lock lock(mutex_);
      const bool wait = queue_.size() > maxItems || blocksQueued_ > maxBlocks;
      if (!item.piece->done && !wait) return {};
      blockDone_.wait(lock, [&] { return item.piece->done; });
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

// Writes one ready item of the queue, completing its entry's record.
Error Writer::emit(Pending& item) {
  Recorded& h = *item.entry;
  switch (item.kind) {
    case Pending::localHeader:
      h.offset = count_;
      return output_.write(item.bytes);
    case Pending::block: {
      const Block& b = *item.piece;
      if (b.err) return b.err;
      const size_t size = b.input.size() - b.dictionary;
      h.crc32 = zng_crc32_combine(h.crc32, b.crc32, static_cast<z_off64_t>(size));
      h.uncompressedSize += size;
      h.compressedSize += b.output.size();
      return output_.write(b.output);
    }
    case Pending::descriptor:
      break;
  }
  const bool zip64 = h.compressedSize >= kMax32 || h.uncompressedSize >= kMax32;
  if (zip64) h.versionNeeded = kVersion45;
  record_.clear();
  LeWriter w(record_);
  w.u32(kDataDescriptorSignature).u32(h.crc32);
  if (zip64) {
    w.u64(h.compressedSize).u64(h.uncompressedSize);
  } else {
    w.u32(static_cast<uint32_t>(h.compressedSize)).u32(static_cast<uint32_t>(h.uncompressedSize));
  }
  return output_.write(record_);
}

Error Writer::startEntry(EntryHeader header) {
  if (failed_) return failed_;
  if ((failed_ = endFile())) return failed_;
  header.versionMadeBy = static_cast<uint16_t>((header.versionMadeBy & 0xff00) | kVersion20);
  header.versionNeeded = kVersion20;
  appendExtendedTime(header.extra, header.modified);
  // Both limits are checked before any byte of the entry is written.
  if (header.name.size() > kMax16) return Error::message("zip: FileHeader.Name too long");
  if (header.extra.size() > kMax16) return Error::message("zip: FileHeader.Extra too long");
  const bool folder = header.name.ends_with('/');
  if (folder) {
    header.method = kMethodStored;
    header.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
    header.crc32 = 0;
    header.compressedSize = header.uncompressedSize = 0;
  } else {
    header.flags |= kFlagDataDescriptor;
  }

  Recorded& e = entries_.emplace_back();
  e.text = text_.size();
  e.externalAttributes = header.externalAttributes;
  e.versionMadeBy = header.versionMadeBy;
  e.versionNeeded = header.versionNeeded;
  e.flags = header.flags;
  e.method = header.method;
  e.dosTime = header.dosTime;
  e.dosDate = header.dosDate;
  e.nameSize = static_cast<uint16_t>(header.name.size());
  e.extraSize = static_cast<uint16_t>(header.extra.size());
  text_ += header.name;
  text_ += header.extra;

  // Sizes and CRC-32 are zero here: they follow the content in the descriptor.
  std::vector<uint8_t> local;
  LeWriter(local)
      .u32(kLocalHeaderSignature)
      .u16(e.versionNeeded)
      .u16(e.flags)
      .u16(e.method)
      .u16(e.dosTime)
      .u16(e.dosDate)
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(e.nameSize)
      .u16(e.extraSize)
      .bytes(header.name)
      .bytes(header.extra);
  queue_.push_back({Pending::localHeader, &e, std::move(local), nullptr});
  if (!folder) current_ = Current{&e, newBlock()};
  return failed_ = drain(kMaxQueued, maxBlocks_);
}

Error Writer::write(std::span<const uint8_t> content) {
  if (failed_) return failed_;
  if (!current_) return Error::message("zip: write to an entry that takes no content");
  while (!content.empty()) {
    Block& b = *current_->block;
    // A full block goes out only when more content follows, so a file's
    // last block is always the final one of its stream.
    if (b.input.size() - b.dictionary == kBlockSize) {
      std::unique_ptr<Block> next = newBlock();
      next->dictionary = kDictionarySize;
      next->input.assign(b.input.end() - static_cast<ptrdiff_t>(next->dictionary), b.input.end());
      submit(std::exchange(current_->block, std::move(next)));
      if ((failed_ = drain(kMaxQueued, maxBlocks_))) return failed_;
      continue;
    }
    const size_t n = std::min(content.size(), kBlockSize - (b.input.size() - b.dictionary));
    b.input.insert(b.input.end(), content.begin(), content.begin() + static_cast<ptrdiff_t>(n));
    content = content.subspan(n);
  }
  return {};
}

// Hands the current file's last block to the workers and queues its
// descriptor behind it, without waiting for either.
Error Writer::endFile() {
  if (!current_) return {};
  current_->block->last = true;
  submit(std::move(current_->block));
  queue_.push_back({Pending::descriptor, current_->entry, {}, nullptr});
  current_.reset();
  return drain(kMaxQueued, maxBlocks_);
}

Error Writer::writeCentralHeader(const Recorded& h) {
  const bool zip64 = h.compressedSize >= kMax32 || h.uncompressedSize >= kMax32 || h.offset >= kMax32;
  const bool offset64 = h.offset >= kMax32;
  const std::string_view name(text_.data() + h.text, h.nameSize);
  const std::string_view extra(text_.data() + h.text + h.nameSize, h.extraSize);
  size_t extraSize = extra.size();
  if (zip64) extraSize += 4 + 16 + (offset64 ? 8 : 0);
  if (extraSize > kMax16) return Error::message("zip: FileHeader.Extra too long");

  record_.clear();
  LeWriter w(record_);
  w.u32(kCentralHeaderSignature)
      .u16(h.versionMadeBy)
      .u16(zip64 ? kVersion45 : h.versionNeeded)
      .u16(h.flags)
      .u16(h.method)
      .u16(h.dosTime)
      .u16(h.dosDate)
      .u32(h.crc32);
  if (zip64) {
    w.u32(kMax32).u32(kMax32);
  } else {
    w.u32(static_cast<uint32_t>(h.compressedSize)).u32(static_cast<uint32_t>(h.uncompressedSize));
  }
  w.u16(h.nameSize)
      .u16(static_cast<uint16_t>(extraSize))
      .u16(0)  // comment length
      .u16(0)  // disk number start
      .u16(0)  // internal attributes
      .u32(h.externalAttributes)
      .u32(offset64 ? kMax32 : static_cast<uint32_t>(h.offset))
      .bytes(name)
      .bytes(extra);
  if (zip64) {
    w.u16(kZip64Tag).u16(offset64 ? 24 : 16).u64(h.uncompressedSize).u64(h.compressedSize);
    if (offset64) w.u64(h.offset);
  }
  return output_.write(record_);
}

Error Writer::writeEnd(uint64_t directoryOffset, uint64_t directorySize) {
  const uint64_t entries = entries_.size();
  const bool zip64 = entries >= kMax16 || directorySize >= kMax32 || directoryOffset >= kMax32;
  record_.clear();
  LeWriter w(record_);
  if (zip64) {
    const uint64_t zip64EndOffset = directoryOffset + directorySize;
    w.u32(kZip64EndSignature)
        .u64(kZip64EndSize - 12)
        .u16(kVersion45)
        .u16(kVersion45)
        .u32(0)  // this disk
        .u32(0)  // disk with the central directory
        .u64(entries)
        .u64(entries)
        .u64(directorySize)
        .u64(directoryOffset);
    w.u32(kZip64LocatorSignature).u32(0).u64(zip64EndOffset).u32(1);
  }
  w.u32(kEndSignature)
      .u16(0)
      .u16(0)
      .u16(zip64 ? kMax16 : static_cast<uint16_t>(entries))
      .u16(zip64 ? kMax16 : static_cast<uint16_t>(entries))
      .u32(zip64 ? kMax32 : static_cast<uint32_t>(directorySize))
      .u32(zip64 ? kMax32 : static_cast<uint32_t>(directoryOffset))
      .u16(0);  // comment length
  return output_.write(record_);
}

Error Writer::finish() {
  if (!failed_) failed_ = finishArchive();
  return failed_;
}

Error Writer::finishArchive() {
  if (Error err = endFile()) return err;
  if (Error err = drain(0, 0)) return err;
  const uint64_t directoryOffset = count_;
  for (const Recorded& e : entries_) {
    if (Error err = writeCentralHeader(e)) return err;
  }
  if (Error err = writeEnd(directoryOffset, count_ - directoryOffset)) return err;
  return output_.flush();
}

}  // namespace quorvel::zip
