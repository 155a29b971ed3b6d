// Encrypted entries read back through the archive: both ciphers, the
// password candidates, and every fault with its message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_crypto.h"
#include "zip/reader.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

using testing::aesField;
using testing::aesPayload;
using testing::buildZip;
using testing::crc32Of;
using testing::deflateRaw;
using testing::FakeArchive;
using testing::FakeEntry;
using testing::le16;
using testing::le32;
using testing::TempDir;
using testing::writeFile;
using testing::zipCryptoPayload;

const std::string kText = "급여명세서 2026-11: " + std::string(5000, 'w') + " end\n";
const std::string kPassword = "비밀번호";
const std::string kCp949Password = "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3";

// An entry of kText encrypted as `scheme` says.
struct Scheme {
  const char* name;
  FakeEntry entry;
};

std::vector<Scheme> schemes(std::string_view password) {
  const std::string deflated = deflateRaw(kText);
  const uint32_t crc = crc32Of(kText);
  const auto aes = [&](uint16_t version, uint8_t strength, bool deflate) {
    return FakeEntry{.content = kText,
                     .method = kMethodAes,
                     .flags = kFlagEncrypted,
                     .extra = aesField(version, strength, deflate ? kMethodDeflate : kMethodStored),
                     .payload = aesPayload(password, strength, deflate ? deflated : kText),
                     .crc = version == 2 ? 0 : crc};
  };
  return {
      {"traditional, stored",
       {.content = kText,
        .flags = kFlagEncrypted,
        .payload = zipCryptoPayload(password, kText, uint8_t(crc >> 24))}},
      {"traditional, deflated, descriptor: the time's high byte checks",
       {.content = kText,
        .method = kMethodDeflate,
        .flags = kFlagEncrypted | kFlagDataDescriptor,
        .dosTime = 0xA1B2,
        .payload = zipCryptoPayload(password, deflated, 0xA1),
        .descriptor = le32(kDataDescriptorSignature) + le32(crc) + le32(0) + le32(0)}},
      {"AE-1, 128-bit, stored", aes(1, 1, false)},
      {"AE-2, 192-bit, deflated", aes(2, 2, true)},
      {"AE-2, 256-bit, stored", aes(2, 3, false)},
      {"AE-1, 256-bit, deflated", aes(1, 3, true)},
  };
}

// The whole content of entry `name` of `fake`, opened with `password` (none:
// nullptr), or how the open or the reading ended.
std::string read(const FakeArchive& fake, const Secret* password,
                 std::optional<unicode::CodePage> page = std::nullopt) {
  TempDir dir;
  writeFile(dir / "a.zip", buildZip(fake));
  Result<std::unique_ptr<Archive>> archive = Archive::open(dir / "a.zip");
  if (!archive.ok()) return "archive: " + archive.error().text();
  if (password != nullptr) archive.value()->usePassword(*password, page);
  Result<std::unique_ptr<ByteStream>> stream =
      archive.value()->openEntry(archive.value()->entries().front());
  if (!stream.ok()) return "open: " + stream.error().text();
  std::string out;
  std::vector<uint8_t> buf(1000);
  for (;;) {
    ReadResult r = stream.value()->read(buf);
    out.append(reinterpret_cast<char*>(buf.data()), r.n);
    if (r.err.isEof()) break;
    if (r.err) {
      out = "read: " + r.err.text();
      // The outcome is remembered.
      EXPECT_EQ(stream.value()->read(buf).err.text(), r.err.text());
      break;
    }
  }
  (void)stream.value()->close();
  return out;
}

FakeArchive withNext(FakeEntry e) {
  e.name = "f";
  // Something after the entry, so a stream that overreads would see it.
  return {.entries = {e, {.name = "next", .content = "next"}}};
}

TEST(EncryptedEntry, OpensWithTheRightPasswordOnly) {
  const Secret right(kPassword), wrong(std::string_view("비밀번호 "));
  for (const Scheme& s : schemes(kPassword)) {
    const FakeArchive fake = withNext(s.entry);
    EXPECT_EQ(read(fake, &right), kText) << s.name;
    EXPECT_EQ(read(fake, &wrong), "read: 암호가 맞지 않습니다") << s.name;
    EXPECT_EQ(read(fake, nullptr), "open: 암호를 입력해야 풀 수 있습니다") << s.name;
  }
}

TEST(EncryptedEntry, APasswordWrittenInACodePageOpensFromUtf8) {
  const Secret given(kPassword);
  for (const Scheme& s : schemes(kCp949Password)) {
    EXPECT_EQ(read(withNext(s.entry), &given), kText) << s.name;
    // Names read in another page say the password was not written in 949.
    EXPECT_EQ(read(withNext(s.entry), &given, unicode::CodePage::cp932),
              "read: 암호가 맞지 않습니다")
        << s.name;
  }
}

TEST(EncryptedEntry, FaultsAndTheirMessages) {
  const Secret password(kPassword);
  const std::vector<Scheme> all = schemes(kPassword);
  const FakeEntry& zipCrypto = all[0].entry;
  const FakeEntry& ae1 = all[2].entry;
  const FakeEntry& ae2 = all[4].entry;
  const FakeEntry& ae2Deflated = all[3].entry;
  const auto change = [](FakeEntry e, auto&& edit) {
    edit(e);
    return e;
  };
  const auto flip = [&](FakeEntry e, size_t at) {
    (*e.payload)[at] ^= 1;
    return e;
  };
  const size_t ae2Data = 16 + 2;  // the 256-bit salt and the verifier
  // clang-format off
  const struct {
    const char* fault;
    FakeEntry entry;
    std::string outcome;
  } cases[] = {
      {"traditional: a data byte flipped fails the CRC-32", flip(zipCrypto, 12 + 100), "read: zip: checksum error"},
      {"AE-2: a data byte flipped fails the code (no CRC-32 to fail)", flip(ae2, ae2Data + 100), "read: zip: checksum error"},
      {"AE-2: a byte of the code flipped", flip(ae2, ae2.payload->size() - 1), "read: zip: checksum error"},
      {"AE-2, deflated: the code speaks before the decoder's fault", flip(ae2Deflated, 12 + 2 + 3), "read: zip: checksum error"},
      {"AE-2: the directory's CRC-32 is not checked", change(ae2, [](FakeEntry& e) { e.crc = 1234; }), kText},
      {"AE-1: the CRC-32 is checked", change(ae1, [](FakeEntry& e) { e.crc = 1234; }), "read: zip: checksum error"},
      {"AE: data cut short of the recorded size", change(ae2, [&](FakeEntry& e) { e.payload = aesPayload(kPassword, 3, kText.substr(0, 10)); }), "read: unexpected EOF"},
      {"AE: an empty entry still checks its verifier and code", change(ae2, [&](FakeEntry& e) { e.content = ""; e.payload = aesPayload(kPassword, 3, ""); }), ""},
      {"AE: shorter than salt, verifier and code", change(ae2, [](FakeEntry& e) { e.payload = e.payload->substr(0, 27); }), "open: zip: not a valid zip file"},
      {"traditional: shorter than its header", change(zipCrypto, [](FakeEntry& e) { e.payload = e.payload->substr(0, 11); }), "open: zip: not a valid zip file"},
      {"strong encryption (flag bit 6)", change(zipCrypto, [](FakeEntry& e) { e.flags |= 0x40; }), "open: 지원하지 않는 암호화 방식입니다"},
      {"encrypted directory (flag bit 13)", change(zipCrypto, [](FakeEntry& e) { e.flags |= 0x2000; }), "open: 지원하지 않는 암호화 방식입니다"},
      {"method 99 without its field", change(ae2, [](FakeEntry& e) { e.extra = ""; }), "open: 지원하지 않는 암호화 방식입니다"},
      {"AES key strength 4", change(ae2, [](FakeEntry& e) { e.extra = aesField(2, 4, 0); }), "open: 지원하지 않는 암호화 방식입니다"},
      {"AES version 3", change(ae2, [](FakeEntry& e) { e.extra = aesField(3, 3, 0); }), "open: 지원하지 않는 암호화 방식입니다"},
      {"AES with an unknown real method", change(ae2, [](FakeEntry& e) { e.extra = aesField(2, 3, 97); }), "open: zip: unsupported compression algorithm"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(read(withNext(c.entry), &password), c.outcome) << c.fault;
  }
}

}  // namespace
}  // namespace quorvel::zip
