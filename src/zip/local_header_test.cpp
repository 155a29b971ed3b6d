#include "zip/local_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quorvel::zip {
namespace {

class Memory final : public PositionalReader {
 public:
  explicit Memory(std::vector<uint8_t> data, Error fault = {})
      : data_(std::move(data)), fault_(std::move(fault)) {}
  ReadResult readAt(std::span<uint8_t> buf, uint64_t offset) const override {
    if (fault_) return {0, fault_};
    if (offset >= data_.size()) return {0, Error::eof()};
    const size_t n = std::min<size_t>(buf.size(), data_.size() - offset);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(offset), n, buf.begin());
    return {n, n < buf.size() ? Error::eof() : Error()};
  }
  Result<uint64_t> size() const override { return uint64_t{data_.size()}; }

 private:
  std::vector<uint8_t> data_;
  Error fault_;
};

// The local header of a streamed entry "a.txt" (a data descriptor, a UTF-8
// name) with a 28-byte extra field, behind 3 other bytes.
const std::vector<uint8_t> kArchive = {'x',  'y',  'z',  'P',  'K',  3,    4,    0x14, 0x00, 0x08,
                                       0x08, 0x08, 0x00, 0x2e, 0x62, 0x4f, 0x58, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                                       0x00, 0x1c, 0x00, 'a',  '.',  't',  'x',  't'};

TEST(LocalHeader, ItsFlagsAndLengthsSayWhereTheDataStarts) {
  Memory file(kArchive);
  Result<LocalHeader> h = readLocalHeader(file, 3);
  ASSERT_TRUE(h.ok()) << h.error().text();
  EXPECT_EQ(h.value().flags, 0x0808);
  EXPECT_EQ(h.value().nameLength, 5);
  EXPECT_EQ(h.value().extraLength, 28);
  EXPECT_EQ(h.value().size(), 30u + 5 + 28);
}

TEST(LocalHeader, WhatIsNoHeaderIsRefusedByItsFault) {
  std::vector<uint8_t> central = kArchive;
  central[6] = 1;  // a central header's signature, PK\1\2
  central[7] = 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t at;
    Error fault;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"other signature", central, 3, {}, ErrorCode::notValid},
      {"not at a header", kArchive, 0, {}, ErrorCode::notValid},
      {"ends inside it",
       std::vector<uint8_t>(kArchive.begin(), kArchive.begin() + 32),
       3,
       {},
       ErrorCode::eof},
      {"past the end", kArchive, 1000, {}, ErrorCode::eof},
      {"read fails", kArchive, 3, Error::reason(EIO), ErrorCode::system},
  };
  for (const Case& c : cases) {
    Memory file(c.bytes, c.fault);
    Result<LocalHeader> h = readLocalHeader(file, c.at);
    ASSERT_FALSE(h.ok()) << c.what;
    EXPECT_EQ(h.error().code(), c.expected) << c.what;
  }
  EXPECT_FALSE(parseLocalHeader(std::span(kArchive).subspan(3, 29)).has_value());
  EXPECT_TRUE(parseLocalHeader(std::span(kArchive).subspan(3, 30)).has_value());
}

}  // namespace
}  // namespace quorvel::zip
