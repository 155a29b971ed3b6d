#pragma once

// A tiny ZIP writer for tests: every field can be set by hand, so a test can
// build exactly the broken or unusual archive whose handling it checks.

#include <zlib-ng.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/deflate64_writer.h"
#include "zip/records.h"

namespace quorvel::testing {

// Raw DEFLATE of `data` at `level` with `strategy`: a finished stream, or
// with Z_SYNC_FLUSH blocks that are not final, ending on a byte boundary, so
// that more blocks may follow.
inline std::string deflateRaw(const std::string& data, int flush = Z_FINISH, int level = 6,
                              int strategy = Z_DEFAULT_STRATEGY) {
  zng_stream z{};
  zng_deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // Twice the bound, since Huffman codes alone can exceed it on random data,
  // and room for the empty stored block a sync flush ends with.
  std::string out(2 * zng_deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = static_cast<uint32_t>(data.size());
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  zng_deflate(&z, flush);
  out.resize(z.total_out);
  zng_deflateEnd(&z);
  return out;
}

// Where each block of a raw DEFLATE stream begins, as zlib-ng decoding it
// block by block sees them: in bits from the stream's first byte, with the
// bytes of content before it; the last one is the final block.
struct DeflateBlock {
  uint64_t at = 0;
  uint64_t before = 0;
};
inline std::vector<DeflateBlock> deflateBlocks(const std::string& compressed) {
  std::vector<DeflateBlock> blocks{{}};
  zng_stream z{};
  zng_inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  z.avail_in = static_cast<uint32_t>(compressed.size());
  std::vector<uint8_t> sink(1 << 16);
  for (int rc = Z_OK; rc == Z_OK;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uint32_t>(sink.size());
    rc = zng_inflate(&z, Z_BLOCK);
    // At a boundary after a block that was not the final one (64).
    if (rc == Z_OK && (z.data_type & (128 | 64)) == 128) {
      const uint64_t at = (compressed.size() - z.avail_in) * 8 - (z.data_type & 7);
      if (at != blocks.back().at) blocks.push_back({at, z.total_out});
    }
  }
  zng_inflateEnd(&z);
  return blocks;
}

// Raw DEFLATE with a restart point every `every` bytes of content: a full
// flush there, so no match reaches back across it, as quorvel's packer does
// every few blocks. With Z_SYNC_FLUSH instead: flush markers only.
// `marksEvery`, when given, puts a flush marker every that many bytes
// between them too, as the packer ends each of its blocks.
inline std::string deflateWithRestarts(const std::string& data, size_t every,
                                       int flush = Z_FULL_FLUSH, int level = 6,
                                       int strategy = Z_DEFAULT_STRATEGY, size_t marksEvery = 0) {
  zng_stream z{};
  zng_deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  std::string out(2 * zng_deflateBound(&z, data.size()) + 16 * (data.size() / every + 2), '\0');
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  const size_t step = marksEvery != 0 ? std::min(every, marksEvery) : every;
  for (size_t at = 0; at < data.size() || at == 0; at += step) {
    const size_t n = std::min(step, data.size() - at);
    z.next_in = reinterpret_cast<const uint8_t*>(data.data() + at);
    z.avail_in = static_cast<uint32_t>(n);
    const bool restart = (at + n) % every == 0;
    zng_deflate(&z, at + n >= data.size() ? Z_FINISH : restart ? flush : Z_SYNC_FLUSH);
    if (at + n >= data.size()) break;
  }
  out.resize(z.total_out);
  zng_deflateEnd(&z);
  return out;
}

inline uint32_t crc32Of(const std::string& data) {
  return zng_crc32_z(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

struct FakeEntry {
  std::string name{};
  std::string content{};  // uncompressed; compressed by the builder for methods 8 and 9
  uint16_t method = zip::kMethodStored;
  uint16_t flags = 0;
  uint16_t madeBy = 0x0314;                      // Unix host
  uint32_t externalAttributes = 0100644u << 16;  // regular file 0644
  uint16_t dosTime = 0;
  uint16_t dosDate = 0x0021;  // 1980-01-01
  std::string extra{};        // central header's extra field
  std::string localName{};    // local header's name when set, else `name`
  std::string localExtra{};
  // Overrides of what the central header records; the data written is
  // always `payload` if set, else the (compressed) content.
  std::optional<std::string> payload{};
  std::optional<uint32_t> crc{};
  std::optional<uint32_t> compressed32{};
  std::optional<uint32_t> uncompressed32{};
  std::optional<uint32_t> offset32{};
  std::string descriptor{};                  // raw bytes right after the data
  std::optional<uint32_t> localSignature{};  // the local header's, when not the real one
};

struct FakeArchive {
  std::string prefix{};              // other data in front of the ZIP data
  bool offsetsFromFileStart = true;  // otherwise they count from the ZIP data
  std::vector<FakeEntry> entries{};
  // The central headers' order as indices into entries; empty: file order.
  std::vector<size_t> directoryOrder{};
  std::optional<uint16_t> total{};  // the end record's entry count
  std::string comment{};
  std::optional<uint16_t> commentLength{};
  bool zip64 = false;               // zip64 end record and locator
  bool zip64RealEndValues = false;  // with zip64: the end record keeps real values
  std::string trailer{};            // bytes after the end record
};

inline std::string buildZip(const FakeArchive& archive) {
  using zip::LeWriter;
  std::vector<uint8_t> out(archive.prefix.begin(), archive.prefix.end());
  const uint64_t shift = archive.offsetsFromFileStart ? 0 : archive.prefix.size();
  std::vector<std::vector<uint8_t>> headers;
  for (const FakeEntry& e : archive.entries) {
    std::vector<uint8_t>& central = headers.emplace_back();
    const std::string data = e.payload                           ? *e.payload
                             : e.method == zip::kMethodDeflate   ? deflateRaw(e.content)
                             : e.method == zip::kMethodDeflate64 ? deflate64(e.content)
                                                                 : e.content;
    const uint32_t crc = e.crc ? *e.crc : crc32Of(e.content);
    const uint64_t offset = out.size() - shift;
    const std::string& localName = e.localName.empty() ? e.name : e.localName;
    LeWriter(out)
        .u32(e.localSignature ? *e.localSignature : zip::kLocalHeaderSignature)
        .u16(20)
        .u16(e.flags)
        .u16(e.method)
        .u16(e.dosTime)
        .u16(e.dosDate)
        .u32(crc)
        .u32(static_cast<uint32_t>(data.size()))
        .u32(static_cast<uint32_t>(e.content.size()))
        .u16(static_cast<uint16_t>(localName.size()))
        .u16(static_cast<uint16_t>(e.localExtra.size()))
        .bytes(localName)
        .bytes(e.localExtra)
        .bytes(data)
        .bytes(e.descriptor);
    LeWriter(central)
        .u32(zip::kCentralHeaderSignature)
        .u16(e.madeBy)
        .u16(20)
        .u16(e.flags)
        .u16(e.method)
        .u16(e.dosTime)
        .u16(e.dosDate)
        .u32(crc)
        .u32(e.compressed32 ? *e.compressed32 : static_cast<uint32_t>(data.size()))
        .u32(e.uncompressed32 ? *e.uncompressed32 : static_cast<uint32_t>(e.content.size()))
        .u16(static_cast<uint16_t>(e.name.size()))
        .u16(static_cast<uint16_t>(e.extra.size()))
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(e.externalAttributes)
        .u32(e.offset32 ? *e.offset32 : static_cast<uint32_t>(offset))
        .bytes(e.name)
        .bytes(e.extra);
  }
  std::vector<uint8_t> central;
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::vector<uint8_t>& h =
        headers[archive.directoryOrder.empty() ? i : archive.directoryOrder.at(i)];
    central.insert(central.end(), h.begin(), h.end());
  }
  const uint64_t directoryOffset = out.size() - shift;
  out.insert(out.end(), central.begin(), central.end());
  const uint64_t count = archive.entries.size();
  uint16_t total = archive.total ? *archive.total : static_cast<uint16_t>(count);
  uint32_t size32 = static_cast<uint32_t>(central.size());
  uint32_t offset32 = static_cast<uint32_t>(directoryOffset);
  if (archive.zip64) {
    const uint64_t recordOffset = out.size() - shift;
    LeWriter(out)
        .u32(zip::kZip64EndSignature)
        .u64(44)
        .u16(45)
        .u16(45)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(central.size())
        .u64(directoryOffset);
    LeWriter(out).u32(zip::kZip64LocatorSignature).u32(0).u64(recordOffset).u32(1);
    if (!archive.zip64RealEndValues) {
      total = zip::kMax16;
      size32 = zip::kMax32;
      offset32 = zip::kMax32;
    }
  }
  LeWriter(out)
      .u32(zip::kEndSignature)
      .u16(0)
      .u16(0)
      .u16(total)
      .u16(total)
      .u32(size32)
      .u32(offset32)
      .u16(archive.commentLength ? *archive.commentLength
                                 : static_cast<uint16_t>(archive.comment.size()))
      .bytes(archive.comment)
      .bytes(archive.trailer);
  return {out.begin(), out.end()};
}

// Little-endian pieces for hand-made extra fields.
inline std::string le16(uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
inline std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }
inline std::string extraField(uint16_t tag, const std::string& data) {
  return le16(tag) + le16(static_cast<uint16_t>(data.size())) + data;
}

}  // namespace quorvel::testing
