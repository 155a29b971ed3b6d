#pragma once

// Reading a ZIP archive that came from anywhere: finding its end records,
// listing its central directory, and (entry_stream.h) reading entry data.
// Every number in the file is untrusted; nothing is allocated from a count or
// size without a bound drawn from the file's real size.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_mode.h"
#include "base/io.h"
#include "platform/platform.h"

namespace quorvel::zip {

struct Archive;
struct InflaterPool;

// One central directory header, as stored. The name is the raw bytes: the
// reader judges structure, never names.
struct Entry {
  std::string name{};
  const Archive* archive = nullptr;  // the open archive the entry belongs to
  uint8_t hostSystem = 0;            // high byte of "version made by"
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t externalAttributes = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  int64_t localHeaderOffset = 0;  // base offset already added
  Timestamp modified{};             // always set: extended time or MS-DOS time
};

// An open archive. Streams of its entries share the file (positional reads)
// and the pool of idle inflaters, and keep both alive, but must not be read
// after closeArchive.
struct Archive {
  std::shared_ptr<File> file{};
  uint64_t size = 0;    // as the file system reported it at opening
  int64_t baseOffset = 0;
  std::vector<Entry> entries{};  // in central-directory order
  std::shared_ptr<InflaterPool> inflaters{};
};

// Opens the archive at `path` and reads its directory. On failure no file is
// left open.
Result<std::unique_ptr<Archive>> openArchive(const std::string& path);

// Closes the archive file.
Error closeArchive(Archive& archive);

// The entry's kind and permissions from its host system, external attributes
// and name; a name ending in "/" adds the folder kind.
FileMode fileMode(const Entry& entry);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before). Month 1-12; a day outside its month carries into the next or
// previous one.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The MS-DOS date and time read as a UTC clock reading, out-of-range fields
// carrying into the next unit.
Timestamp dosTimestamp(uint16_t date, uint16_t time);

}  // namespace quorvel::zip
