/*
 * Checks the verdicts on names, sizes and header bytes, and also how often the content is opened,
 * closed and read. Each case wraps its bytes in a FakeStream handed out by an opener, and both
 * write their counts to a Log that the test inspects after finderMetadata returns. Further tests
 * cover folder paths and the kind of error passed on.
 */
#include "names/finder_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quorvel {
namespace {

// An AppleDouble-style header (RFC 1740 layout, big-endian) followed by
// `extra` bytes of entry data.
std::string header(uint32_t magic, uint32_t version, uint16_t entries, size_t extra = 0) {
  std::string out;
  // Shifts of 24, 16, 8 and 0 put the most significant byte first; the cast keeps the low eight
  // bits of each.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(magic >> shift);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(version >> shift);
  out += std::string(16, 'F');  // filler
  out += static_cast<char>(entries >> 8);
  out += static_cast<char>(entries);
  return out + std::string(extra, 'E');
}

// Exactly 26 bytes with no entry data, so cases that claim a size of 38 append 12 more.
const std::string kDouble1 = header(0x00051607, 0x00020000, 1);

// What the opener and its stream saw.
struct Log {
  int opens = 0;
  int closes = 0;
  size_t bytesRead = 0;
};

// Hands out `content` a few bytes per read, then ends, or fails with
// `failure` instead of ending.
class FakeStream : public ByteStream {
 public:
  FakeStream(std::string content, std::optional<Error> failure, Log& log)
      : content_(std::move(content)), failure_(std::move(failure)), log_(log) {}

  ReadResult read(std::span<uint8_t> buf) override {
    // At most 7 bytes a call, so a 26-byte header takes at least four reads and a caller that
    // trusted a single read would fail.
    const size_t n = std::min({buf.size(), content_.size() - pos_, size_t{7}});
    std::copy_n(content_.data() + pos_, n, buf.data());
    pos_ += n;
    log_.bytesRead += n;
    // The last bytes go out without an error; the end or the failure is reported by the next call,
    // when nothing is left to copy.
    if (pos_ < content_.size() || n > 0) return {n, {}};
    return {0, failure_ ? *failure_ : Error::eof()};
  }
  Error close() override {
    ++log_.closes;
    return Error::message("close failed");  // must not change any verdict
  }

 private:
  std::string content_;
  size_t pos_ = 0;
  std::optional<Error> failure_;
  // Held by reference because the counts are read after the stream is gone; the Log must outlive
  // it.
  Log& log_;
};

TEST(FinderMetadata, Verdicts) {
  const Error refused = Error::system("open", "._x", EACCES);
  const Error corrupt = Error::message("flate: corrupt input");
  // clang-format off
  struct Case {
    const char* why;
    std::string name;
    // Passed to finderMetadata separately from `content`, so the two may differ: the 25-byte case
    // carries a full header to show that the size alone rules it out.
    uint64_t size;
    std::string content;
    // Returned by the opener in place of a stream, whereas `readFailure` appears only once
    // `content` has run out.
    std::optional<Error> openFailure;
    std::optional<Error> readFailure;
    bool expected;
    // Empty when a verdict is expected; otherwise the exact text of the error.
    std::string error;
    // 0 where name and size settle the verdict, 1 where the content has to be consulted.
    int opens;
  } cases[] = {
      {"settings file, empty", ".DS_Store", 0, "", {}, {}, true, "", 0},
      {"settings file, any size", ".DS_Store", 1 << 20, "", {}, {}, true, "", 0},
      {"case matters", ".ds_store", 10, "", {}, {}, false, "", 0},
      {"whole name only", "x.DS_Store", 10, "", {}, {}, false, "", 0},
      {"no prefix", "x._", 100, kDouble1, {}, {}, false, "", 0},
      {"too small to hold a header", "._x", 25, kDouble1, {}, {}, false, "", 0},
      {"AppleDouble, one entry", "._x", 38, kDouble1 + std::string(12, 'E'), {}, {}, true, "", 1},
      {"size too small for the entry", "._x", 37, kDouble1 + std::string(11, 'E'), {}, {}, false, "", 1},
      {"AppleSingle magic", "._x", 100, header(0x00051600, 0x00020000, 1, 74), {}, {}, false, "", 1},
      {"version 1", "._x", 100, header(0x00051607, 0x00010000, 1, 74), {}, {}, false, "", 1},
      {"no entries", "._x", 26, header(0x00051607, 0x00020000, 0), {}, {}, false, "", 1},
      {"two entries, 49 bytes", "._x", 49, header(0x00051607, 0x00020000, 2, 23), {}, {}, false, "", 1},
      {"two entries, 50 bytes", "._x", 50, header(0x00051607, 0x00020000, 2, 24), {}, {}, true, "", 1},
      {"prefix alone", "._", 38, kDouble1 + std::string(12, 'E'), {}, {}, true, "", 1},
      {"entries never examined", "._x", 1000, header(0x00051607, 0x00020000, 1, 974), {}, {}, true, "", 1},
      {"open fails", "._x", 38, "", refused, {}, false, "open ._x: permission denied", 1},
      {"stream empty", "._x", 38, "", {}, {}, false, "EOF", 1},
      {"stream short", "._x", 38, kDouble1.substr(0, 25), {}, {}, false, "unexpected EOF", 1},
      {"stream fails", "._x", 38, kDouble1.substr(0, 10), {}, corrupt, false,
       "flate: corrupt input", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Log log;
    const Opener open = [&]() -> Result<std::unique_ptr<ByteStream>> {
      // Counted before the failure check, so a refused open still shows as one attempt.
      ++log.opens;
      if (c.openFailure) return *c.openFailure;
      return std::make_unique<FakeStream>(c.content, c.readFailure, log);
    };
    const Result<bool> r = finderMetadata(c.name, c.size, open);
    // value() is read only on success; a failed case therefore yields false here and is told from
    // a plain "no" by the error text below.
    EXPECT_EQ(r.ok() && r.value(), c.expected);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(log.opens, c.opens);
    // A refused open leaves no stream to close; otherwise closes must match opens, even when the
    // read failed.
    EXPECT_EQ(log.closes, c.openFailure ? 0 : c.opens);
    // Holds even for the case with 1000 bytes of content: entry data must stay unread.
    EXPECT_LE(log.bytesRead, 26u);
  }
}

TEST(FinderMetadataFolder, IsTheTopLevelMacosxFolderAndWhatLiesBelowIt) {
  for (const char* path : {"__MACOSX", "__MACOSX/", "__MACOSX/사진", "__MACOSX/사진/여름/"}) {
    EXPECT_TRUE(finderMetadataFolder(path)) << path;
  }
  // Near misses: a longer name, other case, a missing underscore, and the right name below the top
  // or after another letter.
  for (const char* path :
       {"", "__MACOSX2/", "__macosx/", "_MACOSX/", "photos/__MACOSX/", "a__MACOSX"}) {
    EXPECT_FALSE(finderMetadataFolder(path)) << path;
  }
}

TEST(FinderMetadata, ErrorsKeepTheirKind) {
  Log log;
  const Opener opener = [&]() -> Result<std::unique_ptr<ByteStream>> {
    return std::make_unique<FakeStream>("", std::nullopt, log);
  };
  // 26 is the smallest size that gets a "._" name opened, so the empty stream is actually read and
  // its end of file must come back as that kind of error.
  EXPECT_TRUE(finderMetadata("._x", 26, opener).error().isEof());
  const Opener denied = []() -> Result<std::unique_ptr<ByteStream>> {
    return Error::system("open", "._x", EACCES);
  };
  EXPECT_TRUE(finderMetadata("._x", 26, denied).error().noPermission());
}

}  // namespace
}  // namespace quorvel
