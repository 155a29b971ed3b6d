#pragma once

// The archive writer: streams entries into a ZIP archive. Each entry's local
// header is queued when it starts, a file's content is cut into blocks that a
// pool of worker threads compresses while the caller goes on, each file is
// followed by a data descriptor, and the central directory and end records
// come last. Output leaves the queue strictly in order, so nothing is written
// twice and the output can be any sequential sink.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/file_mode.h"
#include "platform/platform.h"
#include "zip/sink.h"

namespace quorvel::zip {

// The writer's record of one entry.
struct EntryHeader {
  std::string name;  // a folder's name ends with "/"
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  Timestamp modified;  // UTC
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::string extra;  // extra fields, in the order appended
  uint32_t externalAttributes = 0;
  uint64_t offset = 0;  // of the local file header
};

struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// MS-DOS time and date of a UTC moment, seconds rounded down to even. The
// field only holds 1980 to 2107; earlier and later moments are clamped to
// those ends (the extended timestamp keeps the true time).
DosDateTime dosDateTime(Timestamp utc);

// External attributes: UNIX type, special and permission bits in the high
// half, the MS-DOS directory and read-only bits in the low half.
uint32_t externalAttributes(FileMode mode);

// The header for an entry with this link-level status: time, attributes and
// UNIX as host system. The caller sets the name, the flags and the method.
EntryHeader headerFromStatus(const FileStatus& status);

// Sends the archive to an open file; the file's owner closes it.
class FileSink final : public Sink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  Error write(std::span<const uint8_t> bytes) override { return file_.write(bytes); }

 private:
  File& file_;
};

// The number of compression workers a writer gets when not told: the build's
// fixed count if it has one, otherwise one per core.
unsigned defaultWorkers();

class Writer {
 public:
  // `startOffset` is where the first byte lands in the archive: 0 for a new
  // file. Tests set it high to reach the 32-bit limits without writing 4 GiB.
  // `workers` compression threads are started (0: defaultWorkers()).
  explicit Writer(Sink& out, uint64_t startOffset = 0, unsigned workers = 0);
  // Stops and joins the workers, also when the archive was left unfinished.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ends the current file entry, then queues the local header of `header`.
  // A name ending in "/" makes a folder entry with no content; any other
  // name makes a file entry that takes content through write().
  // A failure met while emptying the queue is returned by the next call.
  Error startEntry(EntryHeader header);
  // Content of the current file entry: gathered into blocks that are
  // checksummed, counted and compressed by the workers.
  Error write(std::span<const uint8_t> content);
  // Ends the current file entry, waits for every block, writes the central
  // directory and the end records, and hands every buffered byte to the
  // sink. Does not close it.
  Error finish();

 private:
  // Gathers small records into larger writes; writes that would not fit go
  // straight to the sink once what is buffered has gone ahead of them.
  class Output final : public Sink {
   public:
    Output(Sink& next, uint64_t& count) : next_(next), count_(count) {}
    Error write(std::span<const uint8_t> bytes) override;
    Error flush();

   private:
    Sink& next_;
    uint64_t& count_;
    std::array<uint8_t, 4096> buf_;
    size_t used_ = 0;
  };

  // What the central directory needs of one entry, packed: its name and
  // extra fields sit end to end in text_, so an entry costs some 60 bytes
  // beyond them instead of a full header with two strings.
  struct Recorded {
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t offset = 0;
    size_t text = 0;  // where the name, then the extra fields, start in text_
    uint32_t crc32 = 0;
    uint32_t externalAttributes = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint16_t nameSize = 0;
    uint16_t extraSize = 0;
  };

  // A piece of one file's content on its way through a worker. `input`
  // holds up to 32 KiB of the content before it (the dictionary), then the
  // block's own content.
  struct Block {
    std::vector<uint8_t> input;
    size_t dictionary = 0;
    bool last = false;
    // Set by the worker; read by the caller's thread once `done`.
    std::vector<uint8_t> output;
    uint32_t crc32 = 0;
    Error err;
    bool done = false;  // guarded by mutex_
  };

  // One item of the ordered output queue. A local header waits only for
  // what is ahead of it (its offset is known once that has gone out); a
  // block waits for its worker; a descriptor follows its file's last block,
  // whose sums it then holds.
  struct Pending {
    enum Kind { localHeader, block, descriptor } kind;
    Recorded* entry;
    std::vector<uint8_t> bytes;    // the local header
    std::unique_ptr<Block> piece;  // the block
  };

  // The file entry taking content, if any, and its block being filled.
  struct Current {
    Recorded* entry = nullptr;
    std::unique_ptr<Block> block;
  };

  Error endFile();
  Error finishArchive();
  std::unique_ptr<Block> newBlock();
  void submit(std::unique_ptr<Block> block);
  Error drain(size_t maxItems, size_t maxBlocks);
  Error emit(Pending& item);
  void work();
  Error writeCentralHeader(const Recorded& entry);
  Error writeEnd(uint64_t directoryOffset, uint64_t directorySize);

  uint64_t count_;  // bytes that have left the queue
  Output output_;
  // A deque, so growing never copies the entries already recorded.
  std::deque<Recorded> entries_;
  std::string text_;
  std::optional<Current> current_;
  std::vector<uint8_t> record_;  // scratch for one record
  Error failed_;                 // the first failure, returned from then on

  std::deque<Pending> queue_;  // caller's thread only
  size_t blocksQueued_ = 0;    // blocks in queue_
  std::vector<std::unique_ptr<Block>> spare_;  // drained blocks, for reuse
  const size_t maxBlocks_;

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable blockDone_;
  std::deque<Block*> jobs_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::zip
