#pragma once

// Record layouts shared by the archive writer and reader: signatures, fixed
// sizes, extra-field tags, and the little-endian codecs every record goes
// through.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "codec/methods.h"

namespace quorvel::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
// The first four bytes of a spanned archive's first volume.
inline constexpr uint32_t kSpanMarkerSignature = kDataDescriptorSignature;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kDataDescriptorSize = 16;
inline constexpr size_t kZip64DataDescriptorSize = 24;

inline constexpr uint16_t kZip64Tag = 0x0001;
inline constexpr uint16_t kNtfsTag = 0x000a;
inline constexpr uint16_t kUnixTag = 0x000d;
inline constexpr uint16_t kInfoZipUnixTag = 0x5855;
inline constexpr uint16_t kExtendedTimeTag = 0x5455;
inline constexpr uint16_t kUnicodePathTag = 0x7075;

inline constexpr uint16_t kAesTag = 0x9901;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagMaskedHeaders = 0x2000;  // the directory is encrypted
inline constexpr uint16_t kFlagUtf8 = 0x0800;
// The compression methods' numbers live in their table (codec/methods.h).
using codec::kMethodDeflate;
using codec::kMethodDeflate64;
using codec::kMethodStored;
inline constexpr uint16_t kMethodAes = 99;  // the real method is in the AES extra field

inline constexpr uint16_t kMax16 = 0xffff;
inline constexpr uint32_t kMax32 = 0xffffffff;
// The largest file offset or size the reader accepts: files are addressed
// with signed 64-bit positions.
inline constexpr uint64_t kMaxInt64 = (uint64_t{1} << 63) - 1;

// Appends little-endian fields to a byte vector.
class LeWriter {
 public:
  explicit LeWriter(std::vector<uint8_t>& out) : out_(out) {}
  LeWriter& u8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  LeWriter& u16(uint16_t v) { return put(v, 2); }
  LeWriter& u32(uint32_t v) { return put(v, 4); }
  LeWriter& u64(uint64_t v) { return put(v, 8); }
  LeWriter& bytes(std::span<const uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  LeWriter& bytes(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }

 private:
  LeWriter& put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t>& out_;
};

// Reads little-endian fields from a bounded span. Reading past the end yields
// zeros and sets a sticky flag, so a record is decoded straight through and
// checked once with ok().
class LeCursor {
 public:
  explicit LeCursor(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  std::span<const uint8_t> bytes(size_t n) {
    if (!take(n)) return {};
    return data_.subspan(pos_ - n, n);
  }
  void skip(size_t n) { take(n); }

  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  bool take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  uint64_t get(size_t width) {
    if (!take(width)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{data_[pos_ - width + i]} << (8 * i);
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quorvel::zip
