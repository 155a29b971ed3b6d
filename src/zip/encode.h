#pragma once

// The records of an archive as the writer lays them out, each encoded by a
// plain function that appends its bytes to a buffer: the local file header,
// the data descriptor, the central directory header and the end records.
// Sizes, CRC-32 and offsets come in already known; nothing here writes to a
// file, waits or keeps state, so each record can be checked byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_mode.h"

namespace quorvel::zip {

inline constexpr uint16_t kHostUnix = 3 << 8;  // "version made by", high byte
inline constexpr uint16_t kVersion20 = 20;     // needed to extract: DEFLATE, folders
inline constexpr uint16_t kVersion45 = 45;     // needed to extract: zip64 fields

// What the headers of one entry hold besides its name and extra field.
struct EntryFields {
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t offset = 0;  // of the local file header
  uint32_t crc32 = 0;
  uint32_t externalAttributes = 0;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = kVersion20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
};

// External attributes: UNIX type, special and permission bits in the high
// half, the MS-DOS directory and read-only bits in the low half.
uint32_t externalAttributes(FileMode mode);

// Appends the 9-byte extended timestamp field: the modification time in whole
// seconds since 1970, low 32 bits (one second before 1970 is 0xFFFFFFFF).
void appendExtendedTime(std::string& extra, Timestamp modified);

// The local file header. CRC-32 and sizes are written as zero: a file's
// follow its content in the data descriptor, and a folder has none. It never
// carries a zip64 field.
void appendLocalHeader(std::vector<uint8_t>& out, const EntryFields& entry, std::string_view name,
                       std::string_view extra);

// The data descriptor, with its signature: 16 bytes, or 24 with 64-bit sizes
// when either size reaches 0xFFFFFFFF.
void appendDataDescriptor(std::vector<uint8_t>& out, uint32_t crc32, uint64_t compressedSize,
                          uint64_t uncompressedSize);

// The central directory header. When a size or the offset reaches
// 0xFFFFFFFF, the 32-bit fields are saturated, version 45 is needed and a
// zip64 field follows `extra` with both sizes (and the offset if it needs
// one). Fails with "zip: FileHeader.Extra too long", appending nothing, when
// that would make the extra field longer than 65535 bytes.
Error appendCentralHeader(std::vector<uint8_t>& out, const EntryFields& entry,
                          std::string_view name, std::string_view extra);

// The end of central directory record. When the entry count reaches 0xFFFF
// or the directory's size or offset reaches 0xFFFFFFFF, the zip64 end record
// and its locator come first and the classic record's fields are saturated.
void appendEnd(std::vector<uint8_t>& out, uint64_t entries, uint64_t directoryOffset,
               uint64_t directorySize);

}  // namespace quorvel::zip
