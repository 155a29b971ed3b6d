#include "zip/encode.h"

#include <algorithm>

#include "base/messages.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosReadOnly = 0x01;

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

}  // namespace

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

void appendExtendedTime(std::string& extra, Timestamp modified) {
  std::vector<uint8_t> field;
  LeWriter(field).u16(kExtendedTimeTag).u16(5).u8(0x01).u32(static_cast<uint32_t>(modified.sec));
  extra.append(field.begin(), field.end());
}

void appendLocalHeader(std::vector<uint8_t>& out, const EntryFields& e, std::string_view name,
                       std::string_view extra) {
  LeWriter(out)
      .u32(kLocalHeaderSignature)
      .u16(e.versionNeeded)
      .u16(e.flags)
      .u16(e.method)
      .u16(e.dosTime)
      .u16(e.dosDate)
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(static_cast<uint16_t>(name.size()))
      .u16(static_cast<uint16_t>(extra.size()))
      .bytes(name)
      .bytes(extra);
}

void appendDataDescriptor(std::vector<uint8_t>& out, uint32_t crc32, uint64_t compressedSize,
                          uint64_t uncompressedSize) {
  const bool zip64 = compressedSize >= kMax32 || uncompressedSize >= kMax32;
  LeWriter w(out);
  w.u32(kDataDescriptorSignature).u32(crc32);
  if (zip64) {
    w.u64(compressedSize).u64(uncompressedSize);
  } else {
    w.u32(static_cast<uint32_t>(compressedSize)).u32(static_cast<uint32_t>(uncompressedSize));
  }
}

Error appendCentralHeader(std::vector<uint8_t>& out, const EntryFields& h, std::string_view name,
                          std::string_view extra) {
  const bool zip64 =
      h.compressedSize >= kMax32 || h.uncompressedSize >= kMax32 || h.offset >= kMax32;
  const bool offset64 = h.offset >= kMax32;
  size_t extraSize = extra.size();
  if (zip64) extraSize += 4 + 16 + (offset64 ? 8 : 0);
  if (extraSize > kMax16) return Error::message(messages::kExtraTooLong);

  LeWriter w(out);
  w.u32(kCentralHeaderSignature)
      .u16(h.versionMadeBy)
      .u16(zip64 ? std::max(kVersion45, h.versionNeeded) : h.versionNeeded)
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
  w.u16(static_cast<uint16_t>(name.size()))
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
  return {};
}

void appendEnd(std::vector<uint8_t>& out, uint64_t entries, uint64_t directoryOffset,
               uint64_t directorySize) {
  const bool zip64 = entries >= kMax16 || directorySize >= kMax32 || directoryOffset >= kMax32;
  LeWriter w(out);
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
}

}  // namespace quorvel::zip
