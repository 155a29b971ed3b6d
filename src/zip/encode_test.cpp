/*
 * Compares the encoders' output byte for byte with records written out in hex. Most cases start
 * from the same small entry and change one field, so a difference points to that field. The limits
 * 0xFFFF and 0xFFFFFFFF are tested at the exact value where the zip64 form begins. Buffers are
 * cleared between cases because the encoders only append.
 */
#include "zip/encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::zip {
namespace {

// Bytes from hex pairs, spaces ignored: "50 4b 03 04".
std::vector<uint8_t> hex(const std::string& text) {
  // Digits must come in whole pairs. The extra step inside the loop passes the second digit, and a
  // character that is no hex digit at the start of a pair makes std::stoi throw.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return out;
}

// Lets an expected record be written as hex followed by its name and extra as plain text. The left
// side is a copy, so a shared constant such as plainFixed stays as it was.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A deflated file with a descriptor, as pack writes one.
EntryFields fileFields() {
  // The values differ from one another where a mix-up is likely: compressed 5 against uncompressed
  // 3 shows swapped sizes. 0x0314 is kHostUnix with kVersion20, and 0x81a40000 is a regular file
  // with mode 0644.
  EntryFields f;
  f.versionMadeBy = 0x0314;
  f.flags = 0x0808;
  f.method = 8;
  f.dosTime = 0x73c3;
  f.dosDate = 0x5865;
  f.crc32 = 0x352441c2;
  f.compressedSize = 5;
  f.uncompressedSize = 3;
  f.externalAttributes = 0x81a40000;
  f.offset = 0x2c;
  return f;
}

TEST(Encode, LocalHeaderLeavesCrcAndSizesToTheDescriptor) {
  std::vector<uint8_t> out = hex("aa");  // appended to what is there
  // The entry's CRC-32 and sizes are not zero, yet twelve zero bytes are expected in their place.
  // The leading aa must survive.
  appendLocalHeader(out, fileFields(), "a.txt", "XY");
  EXPECT_EQ(out, hex("aa 50 4b 03 04 14 00 08 08 08 00 c3 73 65 58 "
                     "00 00 00 00 00 00 00 00 00 00 00 00 05 00 02 00") +
                     "a.txt" + "XY");
}

TEST(Encode, DataDescriptorIs16BytesOr24WithSizesOf4GiB) {
  std::vector<uint8_t> out;
  appendDataDescriptor(out, 0x352441c2, 5, 3);
  EXPECT_EQ(out, hex("50 4b 07 08 c2 41 24 35 05 00 00 00 03 00 00 00"));
  // Each row makes just one of the sizes large, and both must still take 8 bytes. The first uses
  // 0xffffffff, which would fit 32 bits but already counts as too large.
  const struct {
    uint64_t compressed, uncompressed;
    const char* expected;
  } wide[] = {
      {0xffffffff, 1, "50 4b 07 08 c2 41 24 35 ff ff ff ff 00 00 00 00 01 00 00 00 00 00 00 00"},
      {2, 0x100000000, "50 4b 07 08 c2 41 24 35 02 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
  };
  for (const auto& c : wide) {
    out.clear();
    appendDataDescriptor(out, 0x352441c2, c.compressed, c.uncompressed);
    EXPECT_EQ(out, hex(c.expected)) << c.expected;
  }
}

TEST(Encode, CentralHeaderWithoutAndWithZip64Fields) {
  const std::vector<uint8_t> plainFixed =
      hex("50 4b 01 02 14 03 14 00 08 08 08 00 c3 73 65 58 c2 41 24 35 05 00 00 00 03 00 00 00 "
          "05 00 02 00 00 00 00 00 00 00 00 00 a4 81 2c 00 00 00");
  std::vector<uint8_t> out;
  // An Error that converts to false means success.
  EXPECT_FALSE(appendCentralHeader(out, fileFields(), "a.txt", "XY"));
  EXPECT_EQ(out, plainFixed + "a.txt" + "XY");

  // Sizes of 4 GiB: both 32-bit sizes saturated, version 45, and a 16-byte
  // zip64 field after the caller's extra with uncompressed, then compressed.
  EntryFields big = fileFields();
  // The compressed size stays 5 but is saturated as well. The extra length becomes 2 + 20 = 22,
  // the 16 00 after the name length.
  big.uncompressedSize = 0x100000000;
  out.clear();
  EXPECT_FALSE(appendCentralHeader(out, big, "a.txt", "XY"));
  const std::vector<uint8_t> zip64Fixed =
      hex("50 4b 01 02 14 03 2d 00 08 08 08 00 c3 73 65 58 c2 41 24 35 ff ff ff ff ff ff ff ff "
          "05 00 16 00 00 00 00 00 00 00 00 00 a4 81 2c 00 00 00");
  const std::vector<uint8_t> zip64Field =
      hex("01 00 10 00 00 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00");
  EXPECT_EQ(out, zip64Fixed + "a.txt" + "XY" + zip64Field);

  // An offset of 4 GiB alone: the sizes go in the zip64 field too, then the
  // offset, 24 bytes.
  EntryFields far = fileFields();
  // The lowest offset that needs the wide form. With no extra from the caller, the length is 4 +
  // 24 = 28, or 1c 00.
  far.offset = 0xffffffff;
  out.clear();
  EXPECT_FALSE(appendCentralHeader(out, far, "a.txt", ""));
  const std::vector<uint8_t> farFixed =
      hex("50 4b 01 02 14 03 2d 00 08 08 08 00 c3 73 65 58 c2 41 24 35 ff ff ff ff ff ff ff ff "
          "05 00 1c 00 00 00 00 00 00 00 00 00 a4 81 ff ff ff ff");
  const std::vector<uint8_t> farField =
      hex("01 00 18 00 03 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 ff ff ff ff 00 00 00 00");
  EXPECT_EQ(out, farFixed + "a.txt" + farField);

  // No room left for the zip64 field: refused, nothing appended.
  out = hex("aa");
  // 65516 bytes plus the 20 of the zip64 field make 65536, one more than the length can express.
  const std::string crowded(65535 - 20 + 1, 'x');
  EXPECT_EQ(appendCentralHeader(out, big, "a.txt", crowded).text(),
            "zip: FileHeader.Extra too long");
  EXPECT_EQ(out, hex("aa"));
}

TEST(Encode, EndRecordAndZip64EndRecords) {
  std::vector<uint8_t> out;
  // The directory's size is stored before its offset, the reverse of the argument order.
  appendEnd(out, 2, 0x2c, 0x3c);
  EXPECT_EQ(out, hex("50 4b 05 06 00 00 00 00 02 00 02 00 3c 00 00 00 2c 00 00 00 00 00"));

  // 65535 entries: the zip64 end record (at directory offset + size), its
  // locator, then the classic record with every count and place saturated.
  out.clear();
  // Only the entry count is at its limit. The locator must point to 0x100 + 0x20 = 0x120, stored
  // as 20 01, and the small size and offset are saturated in the classic record too.
  appendEnd(out, 0xffff, 0x100, 0x20);
  EXPECT_EQ(out, hex("50 4b 06 06 2c 00 00 00 00 00 00 00 2d 00 2d 00 00 00 00 00 00 00 00 00 "
                     "ff ff 00 00 00 00 00 00 ff ff 00 00 00 00 00 00 20 00 00 00 00 00 00 00 "
                     "00 01 00 00 00 00 00 00 "
                     "50 4b 06 07 00 00 00 00 20 01 00 00 00 00 00 00 01 00 00 00 "
                     "50 4b 05 06 00 00 00 00 ff ff ff ff ff ff ff ff ff ff ff ff 00 00"));
}

TEST(Encode, ExtendedTimestampField) {
  std::string extra = "ab";
  appendExtendedTime(extra, {1709649007, 999});
  // The explicit length 9 is needed because the bytes contain a zero, which would otherwise end
  // the string early. 1709649007 is 0x65e72c6f, lowest byte first; the nanoseconds are dropped.
  EXPECT_EQ(extra, "ab" + std::string("\x55\x54\x05\x00\x01\x6f\x2c\xe7\x65", 9));
}

// The rows cover the type, the special bits and the MS-DOS bits together. For 04755 the high half
// is 0x8000 | 0x800 | 0x1ed = 0x89ed. The last two rows show kinds without a Unix type of their
// own falling back to a regular file, the folder bit still setting 0x10.
TEST(ExternalAttributes, CarryUnixModeAndDosBits) {
  struct Case {
    uint32_t kinds, bits, expected;
  } cases[] = {
      {0, 0644, 0x81a40000},
      {FileMode::folder, 0755, 0x41ed0010},
      {0, 0444, 0x81240001},
      {0, 0466, 0x81360001},
      {FileMode::folder, 0555, 0x416d0011},
      {FileMode::folder, 0700, 0x41c00010},
      {0, 04755, 0x89ed0000},
      {0, 02644, 0x85a40000},
      {FileMode::folder, 01777, 0x43ff0010},
      {FileMode::symlink, 0777, 0xa1ff0000},
      {FileMode::namedPipe, 0644, 0x11a40000},
      {FileMode::socket, 0755, 0xc1ed0000},
      {FileMode::device, 0640, 0x61a00000},
      {FileMode::device | FileMode::charDevice, 0620, 0x21900000},
      {FileMode::irregular, 0644, 0x81a40000},
      {FileMode::folder | FileMode::symlink, 0644, 0x81a40010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(externalAttributes({c.kinds, c.bits}), c.expected) << std::oct << c.bits;
  }
}

}  // namespace
}  // namespace quorvel::zip
