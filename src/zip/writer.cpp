#include "zip/writer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "zip/records.h"

namespace quorvel::zip {
namespace {

constexpr uint16_t kHostUnix = 3 << 8;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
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

// The 9-byte extended timestamp field: the modification time in whole
// seconds since 1970, low 32 bits (so one second before 1970 is 0xFFFFFFFF).
void appendExtendedTime(std::string& extra, Timestamp modified) {
  std::vector<uint8_t> field;
  LeWriter(field).u16(kExtendedTimeTag).u16(5).u8(0x01).u32(static_cast<uint32_t>(modified.sec));
  extra.append(field.begin(), field.end());
}

bool needsZip64(const EntryHeader& h) {
  return h.compressedSize >= kMax32 || h.uncompressedSize >= kMax32 || h.offset >= kMax32;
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

Writer::Writer(Sink& out, uint64_t startOffset) : count_(startOffset), output_(out, count_) {}

Error Writer::startEntry(EntryHeader header) {
  if (Error err = endFile()) return err;
  header.versionMadeBy = static_cast<uint16_t>((header.versionMadeBy & 0xff00) | kVersion20);
  header.versionNeeded = kVersion20;
  appendExtendedTime(header.extra, header.modified);
  // Both limits are checked before any byte of the entry is written.
  if (header.name.size() > kMax16) return Error::message("zip: FileHeader.Name too long");
  if (header.extra.size() > kMax16) return Error::message("zip: FileHeader.Extra too long");
  header.offset = count_;
  const bool folder = header.name.ends_with('/');
  if (folder) {
    header.method = kMethodStored;
    header.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
    header.crc32 = 0;
    header.compressedSize = header.uncompressedSize = 0;
  } else {
    header.flags |= kFlagDataDescriptor;
    if (Error err = deflater_.begin()) return err;
  }
  EntryHeader& h = headers_.emplace_back(std::move(header));

  // Sizes and CRC-32 are zero here: they follow the content in the descriptor.
  record_.clear();
  LeWriter(record_)
      .u32(kLocalHeaderSignature)
      .u16(h.versionNeeded)
      .u16(h.flags)
      .u16(h.method)
      .u16(h.dosTime)
      .u16(h.dosDate)
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(static_cast<uint16_t>(h.name.size()))
      .u16(static_cast<uint16_t>(h.extra.size()))
      .bytes(h.name)
      .bytes(h.extra);
  if (Error err = output_.write(record_)) return err;
  if (!folder) current_ = Current{&h, 0, 0, count_};
  return {};
}

Error Writer::write(std::span<const uint8_t> content) {
  if (!current_) return Error::message("zip: write to an entry that takes no content");
  current_->crc32 = static_cast<uint32_t>(crc32_z(current_->crc32, content.data(), content.size()));
  current_->size += content.size();
  return deflater_.write(content, output_);
}

Error Writer::endFile() {
  if (!current_) return {};
  Current c = *current_;
  current_.reset();
  if (Error err = deflater_.end(output_)) return err;
  EntryHeader& h = *c.header;
  h.crc32 = c.crc32;
  h.compressedSize = count_ - c.dataStart;
  h.uncompressedSize = c.size;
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

Error Writer::writeCentralHeader(const EntryHeader& h) {
  const bool zip64 = needsZip64(h);
  const bool offset64 = h.offset >= kMax32;
  size_t extraSize = h.extra.size();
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
  w.u16(static_cast<uint16_t>(h.name.size()))
      .u16(static_cast<uint16_t>(extraSize))
      .u16(0)  // comment length
      .u16(0)  // disk number start
      .u16(0)  // internal attributes
      .u32(h.externalAttributes)
      .u32(offset64 ? kMax32 : static_cast<uint32_t>(h.offset))
      .bytes(h.name)
      .bytes(h.extra);
  if (zip64) {
    w.u16(kZip64Tag).u16(offset64 ? 24 : 16).u64(h.uncompressedSize).u64(h.compressedSize);
    if (offset64) w.u64(h.offset);
  }
  return output_.write(record_);
}

Error Writer::writeEnd(uint64_t directoryOffset, uint64_t directorySize) {
  const uint64_t entries = headers_.size();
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
  if (Error err = endFile()) return err;
  const uint64_t directoryOffset = count_;
  for (const EntryHeader& h : headers_) {
    if (Error err = writeCentralHeader(h)) return err;
  }
  if (Error err = writeEnd(directoryOffset, count_ - directoryOffset)) return err;
  return output_.flush();
}

}  // namespace quorvel::zip
