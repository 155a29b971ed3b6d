#include "zip/writer.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/secret.h"
#include "codec/deflate.h"
#include "codec/inflate_ahead.h"
#include "support/read_entry.h"
#include "support/temp_dir.h"
#include "support/text_like.h"
#include "support/time_zone.h"
#include "zip/block_pipeline.h"
#include "zip/encode.h"
#include "zip/reader.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

// 2024-03-05 14:30:07 UTC
constexpr int64_t kMarch5 = 1709649007;

class VectorSink final : public Sink {
 public:
  Error write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<uint8_t> data;
};

// Fails every write, as a full disk would.
class FullSink final : public Sink {
 public:
  Error write(std::span<const uint8_t>) override {
    return Error::system("write", "out.zip", ENOSPC);
  }
};

EntryHeader header(std::string name, uint32_t kinds, uint32_t bits, int64_t sec = kMarch5) {
  FileStatus st;
  st.mode.kinds = kinds;
  st.mode.bits = bits;
  st.modified = {sec, 0};
  EntryHeader h = headerFromStatus(st);
  h.name = std::move(name);
  h.flags = kFlagUtf8;
  if (kinds == 0) h.method = kMethodDeflate;
  return h;
}

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string inflateRaw(std::span<const uint8_t> data) {
  zng_stream s{};
  EXPECT_EQ(zng_inflateInit2(&s, -15), Z_OK);
  std::string out;
  std::vector<uint8_t> buf(1 << 16);
  s.next_in = data.data();
  s.avail_in = static_cast<uint32_t>(data.size());
  int code;
  do {
    s.next_out = buf.data();
    s.avail_out = static_cast<uint32_t>(buf.size());
    code = zng_inflate(&s, Z_NO_FLUSH);
    out.append(buf.begin(), buf.begin() + (buf.size() - s.avail_out));
  } while (code == Z_OK);
  EXPECT_EQ(code, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the end of the stream";
  zng_inflateEnd(&s);
  return out;
}

// The fields of one central directory header, decoded at `at`.
struct Central {
  uint16_t versionMadeBy, versionNeeded, flags, method, time, date;
  uint32_t crc32, compressedSize, uncompressedSize, externalAttributes, offset;
  std::string name;
  std::vector<uint8_t> extra;
  size_t size;  // of the whole record
};

Central centralAt(std::span<const uint8_t> archive, size_t at) {
  LeCursor c(archive.subspan(at));
  Central h{};
  EXPECT_EQ(c.u32(), kCentralHeaderSignature);
  h.versionMadeBy = c.u16();
  h.versionNeeded = c.u16();
  h.flags = c.u16();
  h.method = c.u16();
  h.time = c.u16();
  h.date = c.u16();
  h.crc32 = c.u32();
  h.compressedSize = c.u32();
  h.uncompressedSize = c.u32();
  uint16_t nameLen = c.u16(), extraLen = c.u16(), commentLen = c.u16();
  c.skip(4);
  h.externalAttributes = c.u32();
  h.offset = c.u32();
  auto name = c.bytes(nameLen);
  h.name.assign(name.begin(), name.end());
  auto extra = c.bytes(extraLen);
  h.extra.assign(extra.begin(), extra.end());
  EXPECT_EQ(commentLen, 0);
  EXPECT_TRUE(c.ok());
  h.size = c.position();
  return h;
}

// The end record, which the writer puts last.
struct End {
  uint16_t entriesHere, entries;
  uint32_t directorySize, directoryOffset;
};

End endOf(std::span<const uint8_t> archive) {
  LeCursor c(archive.subspan(archive.size() - kEndSize));
  EXPECT_EQ(c.u32(), kEndSignature);
  c.skip(4);
  End e{};
  e.entriesHere = c.u16();
  e.entries = c.u16();
  e.directorySize = c.u32();
  e.directoryOffset = c.u32();
  EXPECT_EQ(c.u16(), 0);
  return e;
}

TEST(Writer, EmptyFolderGivesTheExactExampleArchive) {
  // The MS-DOS fields are those of a machine whose clocks show UTC.
  testing::ScopedTimeZone zone("UTC");
  VectorSink sink;
  Writer w(sink);
  ASSERT_FALSE(w.startEntry(header("Docs/", FileMode::folder, 0755)));
  ASSERT_FALSE(w.finish());
  const std::vector<uint8_t> expected = {
      0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00, 0xc3, 0x73, 0x65, 0x58,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
      0x09, 0x00, 0x44, 0x6f, 0x63, 0x73, 0x2f, 0x55, 0x54, 0x05, 0x00, 0x01, 0x6f, 0x2c,
      0xe7, 0x65, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00,
      0xc3, 0x73, 0x65, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
      0xed, 0x41, 0x00, 0x00, 0x00, 0x00, 0x44, 0x6f, 0x63, 0x73, 0x2f, 0x55, 0x54, 0x05,
      0x00, 0x01, 0x6f, 0x2c, 0xe7, 0x65, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x3c, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(sink.data, expected);
}

TEST(Writer, MsDosFieldsShowTheLocalClockAndTheExtendedTimeStaysUtc) {
  // 14:30:07 UTC is 23:30:07 in Seoul and 09:30:07 in New York (EST).
  struct Case {
    const char* zone;
    uint8_t time[2];
  } cases[] = {{"Asia/Seoul", {0xc3, 0xbb}}, {"America/New_York", {0xc3, 0x4b}}};
  for (const Case& c : cases) {
    testing::ScopedTimeZone zone(c.zone);
    VectorSink sink;
    Writer w(sink);
    ASSERT_FALSE(w.startEntry(header("Docs/", FileMode::folder, 0755)));
    ASSERT_FALSE(w.finish());
    const std::span<const uint8_t> a(sink.data);
    const std::vector<uint8_t> dos = {c.time[0], c.time[1], 0x65, 0x58};
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 10, a.begin() + 14), dos) << c.zone;
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 44 + 12, a.begin() + 44 + 16), dos) << c.zone;
    // 0x65e72c6f: 2024-03-05 14:30:07 UTC, in both headers.
    const std::vector<uint8_t> extended = {0x55, 0x54, 0x05, 0x00, 0x01, 0x6f, 0x2c, 0xe7, 0x65};
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 35, a.begin() + 44), extended) << c.zone;
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 44 + 51, a.begin() + 44 + 60), extended) << c.zone;
  }
}

TEST(Writer, FileEntryHasDescriptorAndCompressedContent) {
  testing::ScopedTimeZone zone("UTC");
  VectorSink sink;
  Writer w(sink);
  ASSERT_FALSE(w.startEntry(header("Docs/", FileMode::folder, 0755)));
  ASSERT_FALSE(w.startEntry(header("Docs/a.txt", 0, 0644)));
  ASSERT_FALSE(w.write(bytesOf("abc")));
  ASSERT_FALSE(w.finish());
  std::span<const uint8_t> a(sink.data);

  // Local header at 44: flags 0x0808, method 8, CRC-32 and sizes zero.
  const std::vector<uint8_t> local = {0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x08, 0x08, 0x08, 0x00,
                                      0xc3, 0x73, 0x65, 0x58, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0x0a, 0x00, 0x09, 0x00};
  ASSERT_GT(a.size(), 44 + local.size());
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 44, a.begin() + 74), local);
  EXPECT_EQ(std::string(a.begin() + 74, a.begin() + 84), "Docs/a.txt");
  const size_t dataStart = 84 + 9;

  const End end = endOf(a);
  EXPECT_EQ(end.entries, 2);
  const Central folder = centralAt(a, end.directoryOffset);
  const Central file = centralAt(a, end.directoryOffset + folder.size);
  EXPECT_EQ(file.versionMadeBy, 0x0314);
  EXPECT_EQ(file.versionNeeded, 20);
  EXPECT_EQ(file.flags, 0x0808);
  EXPECT_EQ(file.method, 8);
  EXPECT_EQ(file.crc32, 0x352441c2u);
  EXPECT_EQ(file.uncompressedSize, 3u);
  EXPECT_EQ(file.externalAttributes, 0x81a40000u);
  EXPECT_EQ(file.offset, 44u);
  EXPECT_EQ(file.extra, std::vector<uint8_t>(a.begin() + 84, a.begin() + 93));

  const size_t c = file.compressedSize;
  EXPECT_EQ(inflateRaw(a.subspan(dataStart, c)), "abc");
  LeCursor d(a.subspan(dataStart + c));
  EXPECT_EQ(d.u32(), kDataDescriptorSignature);
  EXPECT_EQ(d.u32(), 0x352441c2u);
  EXPECT_EQ(d.u32(), c);
  EXPECT_EQ(d.u32(), 3u);
  EXPECT_EQ(dataStart + c + kDataDescriptorSize, end.directoryOffset) << "descriptor is 16 bytes";
}

TEST(Writer, EmptyFileStillHasAStreamAndA16ByteDescriptor) {
  VectorSink sink;
  Writer w(sink);
  ASSERT_FALSE(w.startEntry(header("empty", 0, 0644)));
  ASSERT_FALSE(w.finish());
  std::span<const uint8_t> a(sink.data);
  const End end = endOf(a);
  const Central h = centralAt(a, end.directoryOffset);
  EXPECT_EQ(h.method, 8);
  EXPECT_EQ(h.crc32, 0u);
  EXPECT_EQ(h.uncompressedSize, 0u);
  EXPECT_GT(h.compressedSize, 0u);
  const size_t dataStart = kLocalHeaderSize + 5 + 9;
  EXPECT_EQ(inflateRaw(a.subspan(dataStart, h.compressedSize)), "");
  EXPECT_EQ(dataStart + h.compressedSize + kDataDescriptorSize, end.directoryOffset);
}

using codec::ahead::BitPos;
using testing::textLike;

// Writes `contents` as files named by their index, in uneven pieces as
// reads from a file come, with `workers` compression threads.
std::vector<uint8_t> archiveOf(const std::vector<std::string>& contents, unsigned workers,
                               const Encrypting& encrypting = {}) {
  VectorSink sink;
  Writer w(sink, 0, workers, encrypting);
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_FALSE(w.startEntry(header(std::to_string(i), 0, 0644)));
    std::span<const uint8_t> rest = bytesOf(contents[i]);
    for (size_t n = 1; !rest.empty(); n = n * 3 + 1) {
      const size_t take = std::min(n, rest.size());
      EXPECT_FALSE(w.write(rest.first(take)));
      rest = rest.subspan(take);
    }
  }
  EXPECT_FALSE(w.finish());
  return std::move(sink.data);
}

// Checks that entry i of `archive` is file i holding contents[i], in order,
// its stream complete on its own, its descriptor and central header right.
void expectFiles(std::span<const uint8_t> a, const std::vector<std::string>& contents) {
  const End end = endOf(a);
  ASSERT_EQ(end.entries, contents.size() & 0xffff);
  size_t at = end.directoryOffset;
  size_t expectedOffset = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    const Central h = centralAt(a, at);
    at += h.size;
    ASSERT_EQ(h.name, std::to_string(i));
    ASSERT_EQ(h.offset, expectedOffset) << h.name;
    const size_t dataStart = h.offset + kLocalHeaderSize + h.name.size() + 9;
    const uint32_t crc = zng_crc32_z(0, bytesOf(contents[i]).data(), contents[i].size());
    EXPECT_EQ(inflateRaw(a.subspan(dataStart, h.compressedSize)), contents[i]) << h.name;
    EXPECT_EQ(h.crc32, crc) << h.name;
    EXPECT_EQ(h.uncompressedSize, contents[i].size());
    LeCursor d(a.subspan(dataStart + h.compressedSize));
    EXPECT_EQ(d.u32(), kDataDescriptorSignature);
    EXPECT_EQ(d.u32(), crc);
    EXPECT_EQ(d.u32(), h.compressedSize);
    EXPECT_EQ(d.u32(), contents[i].size());
    expectedOffset = dataStart + h.compressedSize + kDataDescriptorSize;
  }
  EXPECT_EQ(expectedOffset, end.directoryOffset);
  EXPECT_EQ(at + kEndSize, a.size());
}

// Each file's blocks, compressed apart and in any order by the workers, must
// join into one complete stream of their own, whatever the block boundaries
// (just under, at, just over one and many blocks) and the worker count; and
// the archive must not depend on the worker count.
TEST(WriterParallel, EveryFileIsOneCompleteStreamWhateverTheWorkers) {
  std::mt19937 random(7);
  std::string noise(300'000, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  const size_t block = 128 * 1024;
  const std::vector<std::string> contents = {"first file",
                                             noise,
                                             "",
                                             std::string(100'000, 'z'),
                                             textLike(block - 1, 1),
                                             textLike(block, 2),
                                             textLike(block + 1, 3),
                                             textLike(3'000'000, 4),
                                             "last"};
  std::vector<uint8_t> one = archiveOf(contents, 1);
  expectFiles(one, contents);
  for (unsigned workers : {2u, 4u, 7u}) EXPECT_EQ(archiveOf(contents, workers), one) << workers;
  // The dictionary carries matches across blocks: the many-block file
  // comes out within 1 % of one uninterrupted stream at the same tuning.
  size_t at = endOf(one).directoryOffset;
  for (int i = 0; i < 7; ++i) at += centralAt(one, at).size;
  const Central big = centralAt(one, at);
  zng_stream s{};
  ASSERT_EQ(zng_deflateInit2(&s, codec::kTuning.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  ASSERT_EQ(zng_deflateTune(&s, codec::kTuning.good, codec::kTuning.lazy, codec::kTuning.nice,
                            codec::kTuning.chain),
            Z_OK);
  std::vector<uint8_t> whole(zng_deflateBound(&s, contents[7].size()));
  s.next_in = bytesOf(contents[7]).data();
  s.avail_in = static_cast<uint32_t>(contents[7].size());
  s.next_out = whole.data();
  s.avail_out = static_cast<uint32_t>(whole.size());
  ASSERT_EQ(zng_deflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_LE(big.compressedSize, s.total_out * 101 / 100);
  zng_deflateEnd(&s);
}

// Every kBlocksPerRestart-th block of a file starts a restart point: a
// decoder starting there with no window gets exactly the content from that
// block on; after every other flush marker, matches reach back.
TEST(WriterParallel, RestartPointsStartEverySixteenthBlock) {
  const size_t every = kBlocksPerRestart * kBlockSize;
  const std::vector<std::string> contents = {textLike(4 * every + 1000, 5)};
  const std::vector<uint8_t> a = archiveOf(contents, 4);
  const Central h = centralAt(a, endOf(a).directoryOffset);
  const auto data =
      std::span(a).subspan(h.offset + kLocalHeaderSize + h.name.size() + 9, h.compressedSize);
  size_t restarts = 0;
  for (size_t at = 0;;) {
    at = codec::ahead::findRestart(data, at, data.size());
    if (at >= data.size()) break;
    codec::ahead::Stretch s;
    if (!codec::ahead::decodeRestart(data, at, codec::BitPos{at} * 8 + 1, 1 << 20, s)) continue;
    ++restarts;
    ASSERT_TRUE(std::string_view(reinterpret_cast<const char*>(s.plain.get()), s.plainSize) ==
                std::string_view(contents[0]).substr(restarts * every, s.plainSize));
  }
  EXPECT_EQ(restarts, 4u);
}

// Content whose kind changes within a file or within a block: each block is
// coded with its own effort, and the archive still does not depend on the
// worker count, every file is one complete stream, and no file takes more
// room than storing it would (the encoder's bound: a 5-byte header per
// stored block of up to 16383 bytes, and a 5-byte flush marker per 128 KiB
// block).
TEST(WriterParallel, MixedContentIsTheSameWhateverTheWorkers) {
  std::mt19937 random(11);
  auto noise = [&](size_t size) {
    std::string out(size, '\0');
    for (char& ch : out) ch = static_cast<char>(random());
    return out;
  };
  const size_t block = 128 * 1024;
  const std::string piece = noise(20'000);
  std::string repeats;
  while (repeats.size() < 5 * block) repeats += piece;
  const std::vector<std::string> contents = {
      textLike(2 * block, 1) + noise(3 * block + 5) + textLike(2 * block, 2),
      noise(block / 2) + textLike(4 * block, 3),
      repeats,
      noise(6 * block + 1),
      textLike(300, 4) + noise(5000),
  };
  const std::vector<uint8_t> one = archiveOf(contents, 1);
  expectFiles(one, contents);
  for (unsigned workers : {2u, 7u}) EXPECT_EQ(archiveOf(contents, workers), one) << workers;
  size_t at = endOf(one).directoryOffset;
  for (const std::string& c : contents) {
    const Central h = centralAt(one, at);
    at += h.size;
    EXPECT_LE(h.compressedSize, c.size() + 5 * (c.size() / 16383 + c.size() / block + 2)) << h.name;
    // The text behind the noise and the repeats are still compressed.
    if (h.name == "1") {
      EXPECT_LT(h.compressedSize, c.size() / 2);
    } else if (h.name == "2") {
      EXPECT_LT(h.compressedSize, c.size() / 4);
    }
  }
}

// Thousands of tiny files go through the workers at once; the archive keeps
// their order and every one's content.
TEST(WriterParallel, ThousandsOfTinyFilesKeepOrderAndContent) {
  std::vector<std::string> contents;
  for (int i = 0; i < 5000; ++i) contents.push_back(textLike(static_cast<size_t>(i % 300), i));
  expectFiles(archiveOf(contents, 4), contents);
}
// The writer keeps names and extra fields in chunks of 1 MiB, an entry's
// never split: names of every length, up to the largest, come back in order
// with their fields, across many chunks and their unused ends.
TEST(Writer, CentralDirectoryKeepsEveryNameAcrossItsTextChunks) {
  VectorSink sink;
  std::vector<std::string> names;
  {
    Writer w(sink, 0, 1);
    std::mt19937 random(3);
    for (size_t i = 0; i < 200; ++i) {
      const size_t length = i % 17 == 0 ? kMax16 : 1 + random() % 40'000;
      std::string name = std::to_string(i) + "-";
      name.resize(length, static_cast<char>('a' + i % 26));
      names.push_back(name);
      EntryHeader h = header(name, 0, 0644, kMarch5 + static_cast<int64_t>(i));
      h.name = name;
      ASSERT_FALSE(w.startEntry(std::move(h))) << i;
      ASSERT_FALSE(w.write(bytesOf(name.substr(0, i))));
    }
    ASSERT_FALSE(w.finish());
  }
  const std::span<const uint8_t> a(sink.data);
  const End end = endOf(a);
  ASSERT_EQ(end.entries, names.size());
  size_t at = end.directoryOffset;
  for (size_t i = 0; i < names.size(); ++i) {
    const Central h = centralAt(a, at);
    at += h.size;
    ASSERT_EQ(h.name, names[i]) << i;
    ASSERT_EQ(h.extra.size(), 9u) << i;
    EXPECT_EQ(h.extra[5] | h.extra[6] << 8, (kMarch5 + static_cast<int64_t>(i)) & 0xffff) << i;
    EXPECT_EQ(h.uncompressedSize, i) << i;
  }
}

TEST(Writer, ExtendedTimestampKeepsTheOddSecondAndWrapsBefore1970) {
  struct Case {
    int64_t sec;
    uint32_t stored;
  } cases[] = {{kMarch5, 0x65e72c6f}, {-1, 0xffffffff}, {-86400, 0xfffeae80}};
  for (const Case& c : cases) {
    VectorSink sink;
    Writer w(sink);
    ASSERT_FALSE(w.startEntry(header("d/", FileMode::folder, 0755, c.sec)));
    ASSERT_FALSE(w.finish());
    LeCursor field(std::span<const uint8_t>(sink.data).subspan(kLocalHeaderSize + 2));
    EXPECT_EQ(field.u16(), kExtendedTimeTag);
    EXPECT_EQ(field.u16(), 5);
    EXPECT_EQ(field.u8(), 1);
    EXPECT_EQ(field.u32(), c.stored) << c.sec;
  }
}

TEST(Writer, NameAndExtraLimitsAreCheckedBeforeWriting) {
  EntryHeader fits = header("fits/", FileMode::folder, 0755);
  fits.extra.assign(65535 - 9, '\0');
  // The archive with the refused entries attempted is byte for byte the one
  // without them: nothing of a refused entry is written.
  auto archive = [&](bool withRefused) {
    VectorSink sink;
    Writer w(sink, 0, 4);
    EXPECT_FALSE(w.startEntry(header(std::string(65535, 'n'), 0, 0644)));
    EXPECT_FALSE(w.write(bytesOf("x")));
    if (withRefused) {
      EXPECT_EQ(w.startEntry(header(std::string(65536, 'n'), 0, 0644)).text(),
                "zip: FileHeader.Name too long");
      EntryHeader big = header("big", 0, 0644);
      big.extra.assign(65535 - 9 + 1, '\0');
      EXPECT_EQ(w.startEntry(std::move(big)).text(), "zip: FileHeader.Extra too long");
    }
    EXPECT_FALSE(w.startEntry(fits));
    EXPECT_FALSE(w.finish());
    return std::move(sink.data);
  };
  EXPECT_EQ(archive(true), archive(false));
}

// Fails every write once `limit` bytes have been taken, as a disk filling up
// mid-way would.
class FillingSink final : public Sink {
 public:
  explicit FillingSink(size_t limit) : limit_(limit) {}
  Error write(std::span<const uint8_t> bytes) override {
    if (taken_ + bytes.size() > limit_) return Error::system("write", "out.zip", ENOSPC);
    taken_ += bytes.size();
    return {};
  }
  size_t taken() const { return taken_; }

 private:
  size_t limit_;
  size_t taken_ = 0;
};

// With workers busy on many blocks, a failed write surfaces (at the next
// call or at finish at the latest) and ends the writer without a hang.
TEST(WriterParallel, OutputFailureWhileWorkersAreBusySurfaces) {
  const std::string content = textLike(8'000'000, 5);
  const auto writeAll = [&](Writer& w) {
    Error err = w.startEntry(header("big", 0, 0644));
    for (size_t at = 0; !err && at < content.size(); at += 32 * 1024) {
      err = w.write(bytesOf(content.substr(at, 32 * 1024)));
    }
    if (!err) err = w.startEntry(header("next", 0, 0644));
    if (!err) err = w.finish();
    return err;
  };
  // The whole archive's size, so that the last limit falls among the last
  // blocks whatever the encoder makes of the content.
  FillingSink unlimited(SIZE_MAX);
  {
    Writer w(unlimited, 0, 4);
    ASSERT_FALSE(writeAll(w));
  }
  for (size_t limit : {size_t{0}, size_t{100}, size_t{200'000}, unlimited.taken() - 20'000}) {
    FillingSink sink(limit);
    Writer w(sink, 0, 4);
    Error err = writeAll(w);
    EXPECT_EQ(err.text(), "write out.zip: no space left on device") << limit;
    // The failure stays: nothing more is written.
    EXPECT_EQ(w.finish().text(), "write out.zip: no space left on device") << limit;
  }
}

// A pack that stops (cancelled, or a source failing) drops its writer
// unfinished while workers still hold blocks: they stop and are joined, and
// the sink has received a true beginning of the archive and nothing more,
// never the records that would make it look finished.
TEST(WriterParallel, DroppedUnfinishedWhileWorkersAreBusy) {
  const std::string content = textLike(4'000'000, 6);
  for (size_t stopAt : {0, 1, 300'000, 4'000'000}) {
    const std::vector<std::string> files = {content.substr(0, stopAt), "abc"};
    const std::vector<uint8_t> finished = archiveOf(files, 4);
    VectorSink sink;
    size_t written = 0;
    {
      Writer w(sink, 0, 4);
      ASSERT_FALSE(w.startEntry(header("0", 0, 0644)));
      ASSERT_FALSE(w.write(bytesOf(files[0])));
      ASSERT_FALSE(w.startEntry(header("1", 0, 0644)));
      ASSERT_FALSE(w.write(bytesOf(files[1])));
      written = sink.data.size();
    }
    EXPECT_EQ(sink.data.size(), written) << stopAt << ": written while dropped";
    EXPECT_LT(sink.data.size(), finished.size() - kEndSize) << stopAt;
    EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), finished.begin())) << stopAt;
  }
}

TEST(Writer, OutputFailureSurfacesByFinishAtTheLatest) {
  FullSink sink;
  Writer w(sink);
  // Small records are buffered, so the failure may show later...
  Error first = w.startEntry(header("d/", FileMode::folder, 0755));
  Error last = w.finish();
  // ...but it does show, with the sink's own message.
  const Error& seen = first ? first : last;
  EXPECT_EQ(seen.text(), "write out.zip: no space left on device");
}

// Lays out an archive of `count` folder entries and returns it.
std::vector<uint8_t> folders(size_t count) {
  VectorSink sink;
  Writer w(sink);
  for (size_t i = 0; i < count; ++i) {
    // Appended piecewise: GCC 12 misreads "d" + to_string(i) (-Wrestrict).
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'd');
    name.push_back('/');
    EXPECT_FALSE(w.startEntry(header(name, FileMode::folder, 0755)));
  }
  EXPECT_FALSE(w.finish());
  return std::move(sink.data);
}

TEST(Writer, Zip64EndRecordsFromTheEntryCount) {
  const std::vector<uint8_t> below = folders(65534);
  const End plain = endOf(below);
  EXPECT_EQ(plain.entries, 65534);
  EXPECT_EQ(plain.entriesHere, 65534);
  EXPECT_EQ(plain.directoryOffset + plain.directorySize + kEndSize, below.size())
      << "nothing between the central directory and the end record";

  const std::vector<uint8_t> at = folders(65535);
  const End end = endOf(at);
  EXPECT_EQ(end.entries, 0xffff);
  EXPECT_EQ(end.entriesHere, 0xffff);
  EXPECT_EQ(end.directorySize, 0xffffffffu);
  EXPECT_EQ(end.directoryOffset, 0xffffffffu);

  std::span<const uint8_t> a(at);
  LeCursor locator(a.subspan(a.size() - kEndSize - kZip64LocatorSize));
  EXPECT_EQ(locator.u32(), kZip64LocatorSignature);
  EXPECT_EQ(locator.u32(), 0u);
  const uint64_t recordAt = locator.u64();
  EXPECT_EQ(locator.u32(), 1u);
  EXPECT_EQ(recordAt, a.size() - kEndSize - kZip64LocatorSize - kZip64EndSize);

  LeCursor record(a.subspan(recordAt));
  EXPECT_EQ(record.u32(), kZip64EndSignature);
  EXPECT_EQ(record.u64(), 44u);
  EXPECT_EQ(record.u16(), 45);
  EXPECT_EQ(record.u16(), 45);
  EXPECT_EQ(record.u32(), 0u);
  EXPECT_EQ(record.u32(), 0u);
  EXPECT_EQ(record.u64(), 65535u);
  EXPECT_EQ(record.u64(), 65535u);
  const uint64_t size = record.u64();
  const uint64_t offset = record.u64();
  EXPECT_EQ(offset + size, recordAt);
  EXPECT_EQ(centralAt(a, offset).name, "d0/");
}

// Writers placed just below and at the 32-bit offset limit, as if gigabytes
// had gone before. Offsets inside `data` are relative to `start`.
struct Placed {
  uint64_t start;
  std::vector<uint8_t> data;
};

Placed placed(uint64_t start, const char* name, const std::string& content) {
  VectorSink sink;
  Writer w(sink, start);
  const bool folder = std::string_view(name).ends_with('/');
  EXPECT_FALSE(w.startEntry(header(name, folder ? uint32_t{FileMode::folder} : 0, 0644)));
  if (!folder) {
    EXPECT_FALSE(w.write(bytesOf(content)));
  }
  EXPECT_FALSE(w.finish());
  return {start, std::move(sink.data)};
}

bool hasZip64EndRecords(const std::vector<uint8_t>& a) {
  LeCursor c(std::span<const uint8_t>(a).subspan(a.size() - kEndSize - kZip64LocatorSize));
  return c.u32() == kZip64LocatorSignature;
}

TEST(Writer, LocalHeaderAtTheOffsetLimitGetsA24ByteZip64Field) {
  const Placed p = placed(0xffffffff, "small", "abc");
  std::span<const uint8_t> a(p.data);
  // The central directory follows this file: the descriptor is 16 bytes.
  const size_t directory =
      a.size() - kEndSize - kZip64LocatorSize - kZip64EndSize - (kCentralHeaderSize + 5 + 9 + 28);
  const Central h = centralAt(a, directory);
  EXPECT_EQ(h.name, "small");
  EXPECT_EQ(h.versionNeeded, 45);
  EXPECT_EQ(h.compressedSize, 0xffffffffu);
  EXPECT_EQ(h.uncompressedSize, 0xffffffffu);
  EXPECT_EQ(h.offset, 0xffffffffu);
  ASSERT_EQ(h.extra.size(), 9u + 28u);
  LeCursor z(std::span<const uint8_t>(h.extra).subspan(9));
  EXPECT_EQ(z.u16(), kZip64Tag);
  EXPECT_EQ(z.u16(), 24);
  EXPECT_EQ(z.u64(), 3u);
  const uint64_t compressed = z.u64();
  EXPECT_EQ(z.u64(), 0xffffffffu);
  const size_t dataStart = kLocalHeaderSize + 5 + 9;
  EXPECT_EQ(inflateRaw(a.subspan(dataStart, compressed)), "abc");
  EXPECT_EQ(dataStart + compressed + kDataDescriptorSize, directory);
  // The local header never carries a zip64 field and needs version 20.
  LeCursor local(a);
  EXPECT_EQ(local.u32(), kLocalHeaderSignature);
  EXPECT_EQ(local.u16(), 20);
  EXPECT_TRUE(hasZip64EndRecords(p.data));
}

TEST(Writer, CentralDirectoryPastTheOffsetLimitBringsZip64EndRecords) {
  // A folder entry is 44 bytes: its header ends at the limit, so the
  // directory starts there while the entry itself needs no zip64 field.
  const Placed at = placed(0xffffffffULL - 44, "Docs/", "");
  const Central h = centralAt(at.data, 44);
  EXPECT_EQ(h.versionNeeded, 20);
  EXPECT_EQ(h.extra.size(), 9u);
  EXPECT_EQ(h.offset, 0xffffffffu - 44);
  EXPECT_TRUE(hasZip64EndRecords(at.data));
  const End end = endOf(at.data);
  EXPECT_EQ(end.entries, 0xffff);
  EXPECT_EQ(end.directoryOffset, 0xffffffffu);

  // One byte earlier the directory starts below the limit: classic records.
  const Placed below = placed(0xffffffffULL - 45, "Docs/", "");
  EXPECT_FALSE(hasZip64EndRecords(below.data));
  EXPECT_EQ(endOf(below.data).directoryOffset, 0xfffffffeu);
  EXPECT_EQ(endOf(below.data).entries, 1);
}

// Encrypting: random bytes from a seeded generator stand in for the system's
// source, so that two runs can be compared.
Encrypting seeded(Cipher cipher, std::string_view password, uint32_t seed) {
  Encrypting e;
  e.cipher = cipher;
  e.password = {reinterpret_cast<const uint8_t*>(password.data()), password.size()};
  auto random = std::make_shared<std::mt19937>(seed);
  e.random = [random](std::span<uint8_t> out) {
    for (uint8_t& b : out) b = static_cast<uint8_t>((*random)());
    return Error();
  };
  return e;
}

// Reads every file of `archive` back through the reader with `password`.
std::vector<testing::EntryRead> readBack(std::span<const uint8_t> archive,
                                         std::string_view password) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/a.zip";
  testing::writeFile(path, std::string(archive.begin(), archive.end()));
  Result<std::unique_ptr<Archive>> opened = Archive::open(path);
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return {};
  opened.value()->usePassword(Secret(password), std::nullopt);
  std::vector<testing::EntryRead> out;
  for (const Entry& e : opened.value()->entries()) {
    out.push_back(testing::readEntry(*opened.value(), e));
  }
  return out;
}

// Given the same random bytes, an encrypted archive does not depend on the
// number of workers that derived, encrypted and authenticated it; every file
// is laid out as its cipher wants, with sizes that count the cipher's own
// bytes, and reads back with the password (and not with another).
TEST(WriterParallel, EncryptedArchivesAreTheSameWhateverTheWorkers) {
  std::mt19937 random(3);
  std::string noise(400'000, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  const std::vector<std::string> contents = {"",
                                             "a",
                                             std::string(15, 'b'),
                                             std::string(16, 'c'),
                                             "seventeen bytes!!",
                                             noise,
                                             textLike(3 * kBlockSize + 7, 1),
                                             textLike(kBlocksPerRestart * kBlockSize + 1, 2),
                                             "last"};
  const std::string password = "암호 pass";
  for (Cipher cipher : {Cipher::zipCrypto, Cipher::aes256}) {
    SCOPED_TRACE(cipher == Cipher::aes256 ? "aes256" : "zipcrypto");
    const std::vector<uint8_t> one = archiveOf(contents, 1, seeded(cipher, password, 9));
    for (unsigned workers : {2u, 4u, 7u}) {
      EXPECT_EQ(archiveOf(contents, workers, seeded(cipher, password, 9)), one) << workers;
    }
    EXPECT_NE(archiveOf(contents, 2, seeded(cipher, password, 10)), one);

    const bool aes = cipher == Cipher::aes256;
    const size_t overhead = aes ? 16 + 2 + 10 : 12;
    const End end = endOf(one);
    size_t at = end.directoryOffset;
    for (size_t i = 0; i < contents.size(); ++i) {
      const Central h = centralAt(one, at);
      at += h.size;
      EXPECT_EQ(h.flags, kFlagUtf8 | kFlagDataDescriptor | kFlagEncrypted);
      EXPECT_EQ(h.method, aes ? kMethodAes : kMethodDeflate);
      EXPECT_EQ(h.versionNeeded, aes ? 51 : 20);
      EXPECT_EQ(h.versionMadeBy, aes ? 0x0333 : 0x0314);
      const uint32_t crc = zng_crc32_z(0, bytesOf(contents[i]).data(), contents[i].size());
      EXPECT_EQ(h.crc32, aes ? 0 : crc);
      EXPECT_EQ(h.uncompressedSize, contents[i].size());
      // The extended time, then for AES its field: AE-2, "AE", 256 bits, DEFLATE.
      const std::vector<uint8_t> aesField = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0};
      EXPECT_EQ(h.extra.size(), aes ? 20u : 9u);
      if (aes) {
        EXPECT_TRUE(std::equal(aesField.begin(), aesField.end(), h.extra.begin() + 9));
      }
      // The local header says the same; the descriptor follows the data.
      const std::span<const uint8_t> all(one);
      LeCursor local(all.subspan(h.offset));
      EXPECT_EQ(local.u32(), kLocalHeaderSignature);
      EXPECT_EQ(local.u16(), h.versionNeeded);
      EXPECT_EQ(local.u16(), h.flags);
      EXPECT_EQ(local.u16(), h.method);
      const size_t dataStart = h.offset + kLocalHeaderSize + h.name.size() + h.extra.size();
      LeCursor d(all.subspan(dataStart + h.compressedSize));
      EXPECT_EQ(d.u32(), kDataDescriptorSignature);
      EXPECT_EQ(d.u32(), h.crc32);
      EXPECT_EQ(d.u32(), h.compressedSize);
      EXPECT_EQ(d.u32(), contents[i].size());
      EXPECT_GT(h.compressedSize, overhead);  // even an empty file's stream is encrypted
    }
    // The same tree unencrypted: each entry costs exactly the cipher's bytes
    // more (and the AES field twice).
    const std::vector<uint8_t> plain = archiveOf(contents, 2);
    EXPECT_EQ(one.size(), plain.size() + contents.size() * (overhead + (aes ? 2 * 11 : 0)));

    const std::vector<testing::EntryRead> back = readBack(one, password);
    ASSERT_EQ(back.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_TRUE(back[i].end.isEof()) << i << ": " << back[i].end.text();
      EXPECT_TRUE(back[i].data == contents[i]) << i;
    }
    for (const testing::EntryRead& r : readBack(one, "암호 Pass")) {
      EXPECT_EQ(r.end.code(), ErrorCode::passwordWrong) << r.end.text();
    }
  }
}

// The system's random source gives every entry its own salt or header, in
// one archive and across two made alike.
TEST(Writer, EveryEncryptedEntryDrawsItsOwnRandomBytes) {
  const std::vector<std::string> contents(200, "same content");
  for (Cipher cipher : {Cipher::zipCrypto, Cipher::aes256}) {
    Encrypting e;
    e.cipher = cipher;
    const std::string password = "pw";
    e.password = bytesOf(password);
    std::set<std::string> seen;
    for (int run = 0; run < 2; ++run) {
      const std::vector<uint8_t> a = archiveOf(contents, 2, e);
      size_t at = endOf(a).directoryOffset;
      for (size_t i = 0; i < contents.size(); ++i) {
        const Central h = centralAt(a, at);
        at += h.size;
        const size_t dataStart = h.offset + kLocalHeaderSize + h.name.size() + h.extra.size();
        // The salt, or the encrypted header (whose 11 random bytes make it).
        const auto first = std::span(a).subspan(dataStart, cipher == Cipher::aes256 ? 16 : 11);
        EXPECT_TRUE(seen.emplace(first.begin(), first.end()).second) << run << "/" << i;
      }
    }
    EXPECT_EQ(seen.size(), 2 * contents.size());
  }
}

// A random source that fails ends the writer at the file that needed it;
// folders draw nothing.
TEST(Writer, AFailingRandomSourceEndsTheWriter) {
  Encrypting e;
  e.cipher = Cipher::aes256;
  const std::string password = "pw";
  e.password = bytesOf(password);
  int calls = 0;
  e.random = [&calls](std::span<uint8_t>) {
    ++calls;
    return Error::system("getrandom", "", ENOSYS);
  };
  VectorSink sink;
  Writer w(sink, 0, 2, e);
  EXPECT_FALSE(w.startEntry(header("d/", FileMode::folder, 0755)));
  EXPECT_EQ(calls, 0);
  const Error err = w.startEntry(header("d/f", 0, 0644));
  EXPECT_EQ(err.code(), ErrorCode::system);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.finish().code(), ErrorCode::system);
}

}  // namespace
}  // namespace quorvel::zip
