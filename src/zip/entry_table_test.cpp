#include "zip/entry_table.h"

#include <gtest/gtest.h>

namespace quorvel::zip {
namespace {

void expectSame(const Entry& a, const Entry& b) {
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.unicodePath, b.unicodePath);
  EXPECT_EQ(a.hostSystem, b.hostSystem);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.dosTime, b.dosTime);
  EXPECT_EQ(a.dosDate, b.dosDate);
  EXPECT_EQ(a.crc32, b.crc32);
  EXPECT_EQ(a.externalAttributes, b.externalAttributes);
  EXPECT_EQ(a.compressedSize, b.compressedSize);
  EXPECT_EQ(a.uncompressedSize, b.uncompressedSize);
  EXPECT_EQ(a.localHeaderOffset, b.localHeaderOffset);
  EXPECT_EQ(a.modified.sec, b.modified.sec);
  EXPECT_EQ(a.modified.nsec, b.modified.nsec);
  EXPECT_EQ(a.spanLimit, b.spanLimit);
  ASSERT_EQ(a.aes.has_value(), b.aes.has_value());
  if (a.aes) {
    EXPECT_EQ(a.aes->version, b.aes->version);
    EXPECT_EQ(a.aes->strength, b.aes->strength);
    EXPECT_EQ(a.aes->method, b.aes->method);
  }
}

TEST(EntryTable, OneEntryReadAgainAndAgainHoldsEachInTurn) {
  // A walk that reuses one Entry must leave nothing of the one before: a
  // Unicode Path or AES field, a longer name.
  const Entry entries[] = {
      {.name = std::string(300, 'n'),
       .unicodePath = "\xea\xb8\x80/long unicode path",
       .hostSystem = 3,
       .flags = 0x41,
       .method = 99,
       .dosTime = 0x1234,
       .dosDate = 0x5678,
       .crc32 = 0xdeadbeef,
       .externalAttributes = 0x81a40000,
       .compressedSize = 1ULL << 40,
       .uncompressedSize = 7,
       .localHeaderOffset = 12345,
       .modified = {1704103200, 5},
       .spanLimit = 99999,
       .aes = Entry::Aes{2, 3, 8}},
      {.name = "short", .method = 8, .compressedSize = 3, .modified = {-1, 0}},
      {.name = "", .unicodePath = "u"},
      {.name = "plain/name.txt"},
  };
  EntryTable table;
  for (const Entry& entry : entries) table.push(entry);
  Entry reused;
  for (size_t i : {0, 1, 2, 3, 0, 3, 2, 1}) {
    table.read(i, reused);
    Entry expected = entries[i];
    expected.index = i;
    expectSame(reused, expected);
    expectSame(reused, table[i]);
  }
}

}  // namespace
}  // namespace quorvel::zip
