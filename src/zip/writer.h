#pragma once

// The archive writer: streams entries into a ZIP archive. Each entry's local
// header is written when it starts, a file's content is compressed as it
// arrives and followed by a data descriptor, and the central directory and
// end records come last. Nothing is written twice, so the output can be any
// sequential sink.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file_mode.h"
#include "platform/platform.h"
#include "zip/deflate.h"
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
  // Extra fields in the order appended. A string, not a vector: the usual
  // 9 bytes fit in its inline storage, which matters with many entries.
  std::string extra;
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

class Writer {
 public:
  // `startOffset` is where the first byte lands in the archive: 0 for a new
  // file. Tests set it high to reach the 32-bit limits without writing 4 GiB.
  explicit Writer(Sink& out, uint64_t startOffset = 0);

  // Ends the current file entry, then writes the local header of `header`.
  // A name ending in "/" makes a folder entry with no content; any other
  // name makes a file entry that takes content through write().
  Error startEntry(EntryHeader header);
  // Content of the current file entry: checksummed, counted, compressed.
  Error write(std::span<const uint8_t> content);
  // Ends the current file entry, writes the central directory and the end
  // records, and hands every buffered byte to the sink. Does not close it.
  Error finish();

  uint64_t offset() const { return count_; }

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

  // The file entry taking content, if any.
  struct Current {
    EntryHeader* header = nullptr;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    uint64_t dataStart = 0;  // offset of the first compressed byte
  };

  Error endFile();
  Error writeCentralHeader(const EntryHeader& header);
  Error writeEnd(uint64_t directoryOffset, uint64_t directorySize);

  uint64_t count_;
  Output output_;
  // A deque, so growing never copies the headers already recorded.
  std::deque<EntryHeader> headers_;
  std::optional<Current> current_;
  Deflater deflater_;
  std::vector<uint8_t> record_;  // scratch for one record
};

}  // namespace quorvel::zip
