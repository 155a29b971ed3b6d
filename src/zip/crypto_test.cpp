/*
 * Checks the encryption code at two levels. The lower tests compare raw results: SHA-1 states
 * between CPU variants, digests and PBKDF2 output with fixed vectors or with Mbed TLS, and the
 * list of byte strings a password turns into. The upper tests go through the whole reader:
 * `schemes` encrypts one text in six ways, `withNext` puts an entry first in an archive, and
 * `read` writes that archive to disk, opens it and reduces what happens to one string. That string
 * is either the content or a message with the stage that failed, so a fault case needs only an
 * entry and its expected outcome.
 */
#include "zip/crypto.h"

#include <gtest/gtest.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha1.h>

#include <random>
#include <string>
#include <vector>

#include "sha1-glue/sha1_blocks.h"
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

// Longer than the 1000-byte buffer in `read`, so the content takes several reads, and repetitive
// enough for deflate to shrink it well.
const std::string kText = "급여명세서 2026-11: " + std::string(5000, 'w') + " end\n";
const std::string kPassword = "비밀번호";
// The same four syllables as kPassword: two bytes each in code page 949, so 8 bytes against 12 in
// UTF-8.
const std::string kCp949Password = "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3";

// An entry of kText encrypted as `scheme` says.
struct Scheme {
  const char* name;
  FakeEntry entry;
};

// The payloads are encrypted with exactly the bytes of `password`, so passing kCp949Password
// imitates an archive from a tool that used the code page. The order of the list matters:
// FaultsAndTheirMessages picks entries from it by index.
std::vector<Scheme> schemes(std::string_view password) {
  const std::string deflated = deflateRaw(kText);
  // Taken over the plain text, also for the deflated entries; its high byte is the check byte of
  // the stored traditional one.
  const uint32_t crc = crc32Of(kText);
  // The entry's own method says AES only; the real one, stored or deflate, travels in the extra
  // field. Version 2 records a CRC-32 of 0 and relies on the authentication code alone.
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
  // Declared first so that it is destroyed last, after the archive and the stream that use the
  // file in it.
  TempDir dir;
  writeFile(dir / "a.zip", buildZip(fake));
  Result<std::unique_ptr<Archive>> archive = Archive::open(dir / "a.zip");
  // The prefixes "archive: ", "open: " and "read: " keep the stages apart, so a test also fails
  // when the right message comes at the wrong stage.
  if (!archive.ok()) return "archive: " + archive.error().text();
  // Without a password this call is left out altogether, which is not the same as giving an empty
  // one.
  if (password != nullptr) archive.value()->usePassword(*password, page);
  Result<std::unique_ptr<ByteStream>> stream =
      archive.value()->openEntry(archive.value()->entries().front());
  if (!stream.ok()) return "open: " + stream.error().text();
  std::string out;
  std::vector<uint8_t> buf(1000);
  for (;;) {
    ReadResult r = stream.value()->read(buf);
    // Taken before the error is looked at, so bytes that arrive together with the end or a fault
    // are not lost.
    out.append(reinterpret_cast<char*>(buf.data()), r.n);
    // The end is reported through the error as well, so it has to be told apart before the general
    // check below.
    if (r.err.isEof()) break;
    if (r.err) {
      // Replaces the bytes gathered so far: a faulty entry is judged by its message alone, not by
      // how much was handed out before it.
      out = "read: " + r.err.text();
      // The outcome is remembered.
      EXPECT_EQ(stream.value()->read(buf).err.text(), r.err.text());
      break;
    }
  }
  (void)stream.value()->close();
  return out;
}

// Works on a copy, so one scheme can go into several archives unchanged.
FakeArchive withNext(FakeEntry e) {
  e.name = "f";
  // Something after the entry, so a stream that overreads would see it.
  return {.entries = {e, {.name = "next", .content = "next"}}};
}

// High half first, in lower case as the expected strings are: 0xa9 gives 'a' (10), then '9'.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// A view without a copy: the text must outlive the span. The size comes from `s`, so zero bytes
// inside it count.
std::span<const uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Sha1Blocks, EveryVariantThisCpuRunsGivesTheSameStates) {
  std::vector<uint8_t> data(64 * 1000);
  std::mt19937 random(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  // SHA-1's standard initial state. The block functions update the state in place, so each run
  // below starts from a fresh copy.
  const uint32_t start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint32_t expected[5];
  std::copy(start, start + 5, expected);
  quorvel_sha1_blocks(expected, data.data(), 1000);
  int ran = 0;
  for (int v = 0; v < quorvel_sha1_variant_count(); ++v) {
    if (!quorvel_sha1_variant_runs(v)) continue;
    ++ran;
    // One call for all blocks, and one call per block, as Mbed TLS makes them.
    uint32_t whole[5], each[5];
    std::copy(start, start + 5, whole);
    std::copy(start, start + 5, each);
    quorvel_sha1_blocks_with(v, whole, data.data(), 1000);
    // `each` carries the state from one call to the next; block i starts at byte 64 * i, so block
    // 2 at 128.
    for (size_t i = 0; i < 1000; ++i) quorvel_sha1_blocks_with(v, each, data.data() + 64 * i, 1);
    EXPECT_TRUE(std::equal(whole, whole + 5, expected)) << quorvel_sha1_variant_name(v);
    EXPECT_TRUE(std::equal(each, each + 5, expected)) << quorvel_sha1_variant_name(v);
  }
  EXPECT_GE(ran, 2);  // the fastest this CPU has and the portable code, at least
}

TEST(Sha1Blocks, MbedTlsSha1RunsOnThemWithTheStandardDigests) {
  std::array<uint8_t, 20> digest;
  ASSERT_EQ(mbedtls_sha1(asBytes("abc").data(), 3, digest.data()), 0);
  EXPECT_EQ(hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: with the padding byte and the 8-byte length that makes 65, one too many for a single
  // block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  ASSERT_EQ(mbedtls_sha1(asBytes(twoBlocks).data(), twoBlocks.size(), digest.data()), 0);
  EXPECT_EQ(hex(digest), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // Exactly 15625 blocks, so the padding takes a block of its own.
  const std::string million(1000000, 'a');
  ASSERT_EQ(mbedtls_sha1(asBytes(million).data(), million.size(), digest.data()), 0);
  EXPECT_EQ(hex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Pbkdf2HmacSha1, StandardVectors) {
  struct Case {
    // A view made from a plain literal stops at the first zero byte, so the last case gives its
    // lengths: "pass\0word" would otherwise count 4 instead of 9.
    std::string_view password, salt;
    uint32_t rounds;
    // SHA-1 gives 20 bytes at a time: 25 needs a second output block and keeps 5 bytes of it,
    // while 16 cuts the first short.
    size_t size;
    const char* expected;
  };
  // RFC 6070.
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string_view("pass\0word", 9), std::string_view("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.size);
    pbkdf2HmacSha1(asBytes(c.password), asBytes(c.salt), c.rounds, out);
    EXPECT_EQ(hex(out), c.expected) << c.password << " " << c.rounds;
  }
}

TEST(Pbkdf2HmacSha1, SameBytesAsMbedTls) {
  // Lengths around the block edges: passwords hashed first past 64 bytes,
  // salts whose last block needs one or two more, outputs of one or more
  // SHA-1 sizes (AES-128 takes 34 bytes, AES-256 66).
  std::mt19937 random(11);
  for (size_t passwordSize : {0, 1, 63, 64, 65, 200, 1024}) {
    // PBKDF2 appends a 4-byte counter to the salt, and SHA-1 at least 9 bytes of padding: 51 + 4 +
    // 9 = 64 just fits one block, 52 spills into a second.
    for (size_t saltSize : {0, 8, 16, 51, 52, 60, 100}) {
      for (size_t outSize : {1, 20, 34, 66}) {
        std::vector<uint8_t> password(passwordSize), salt(saltSize);
        for (uint8_t& b : password) b = static_cast<uint8_t>(random());
        for (uint8_t& b : salt) b = static_cast<uint8_t>(random());
        // One round is the first HMAC alone; three also go through the repeated rounds whose
        // results are XORed in.
        for (uint32_t rounds : {1u, 3u}) {
          std::vector<uint8_t> ours(outSize), theirs(outSize);
          pbkdf2HmacSha1(password, salt, rounds, ours);
          ASSERT_EQ(mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA1, password.data(), password.size(),
                                                  salt.data(), salt.size(), rounds,
                                                  static_cast<uint32_t>(outSize), theirs.data()),
                    0);
          EXPECT_EQ(ours, theirs) << passwordSize << "/" << saltSize << "/" << outSize << "/"
                                  << rounds;
        }
      }
    }
  }
}

TEST(EncryptedEntry, OpensWithTheRightPasswordOnly) {
  // The wrong password differs by a trailing space, so trimming input anywhere would show. The
  // traditional cipher checks a single byte per candidate: another wrong password put here could
  // match by chance and end in a checksum error instead.
  const Secret right(kPassword), wrong(std::string_view("비밀번호 "));
  for (const Scheme& s : schemes(kPassword)) {
    const FakeArchive fake = withNext(s.entry);
    EXPECT_EQ(read(fake, &right), kText) << s.name;
    // A wrong password lets the entry open and shows when it is read; a missing one already fails
    // the open.
    EXPECT_EQ(read(fake, &wrong), "read: 암호가 맞지 않습니다") << s.name;
    EXPECT_EQ(read(fake, nullptr), "open: 암호를 입력해야 풀 수 있습니다") << s.name;
  }
}

TEST(EncryptedEntry, APasswordWrittenInACodePageOpensFromUtf8) {
  const Secret given(kPassword);
  for (const Scheme& s : schemes(kCp949Password)) {
    // The UTF-8 bytes are tried first and fail the check; the 949 form, next in the candidates,
    // fits.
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
  // These refer into `all`, and the indices follow the order in `schemes`.
  const FakeEntry& zipCrypto = all[0].entry;
  const FakeEntry& ae1 = all[2].entry;
  const FakeEntry& ae2 = all[4].entry;
  const FakeEntry& ae2Deflated = all[3].entry;
  const auto change = [](FakeEntry e, auto&& edit) {
    edit(e);
    return e;
  };
  // `at` counts from the start of the payload, so callers add what precedes the data: 12 for the
  // traditional header, or 12 + 2 for a 192-bit salt and the verifier.
  const auto flip = [&](FakeEntry e, size_t at) {
    (*e.payload)[at] ^= 1;
    return e;
  };
  // With the 10-byte code at the end, such an entry takes at least 28 bytes; the case cut to 27 is
  // one short and is refused at the open.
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
      {"AES with an unknown real method", change(ae2, [](FakeEntry& e) { e.extra = aesField(2, 3, 12); }), "open: zip: unsupported compression algorithm"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The password is right for every row, so the outcome comes from the changed entry.
    EXPECT_EQ(read(withNext(c.entry), &password), c.outcome) << c.fault;
  }
}

TEST(PasswordCandidates, TheTextAsGivenThenInCodePages) {
  const auto bytes = [](const Passwords& p) {
    std::vector<std::string> out;
    for (const Secret& s : p.candidates) out.emplace_back(s.view());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("plain")), std::nullopt)), V{"plain"});
  // Hangul is in 949 alone of the three pages.
  EXPECT_EQ(bytes(passwordCandidates(Secret(kPassword), std::nullopt)),
            (V{kPassword, kCp949Password}));
  // Page 437 has no Hangul, and since the names did say a page, 949 is not tried in its place.
  EXPECT_EQ(bytes(passwordCandidates(Secret(kPassword), unicode::CodePage::cp437)), V{kPassword});
  // Kana are in all three; the names' page alone is tried when they say.
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("パス")), std::nullopt)),
            (V{"パス", "\xab\xd1\xab\xb9", "\x83\x70\x83\x58", "\xa5\xd1\xa5\xb9"}));
  // Of the four candidates above, the 949 and 936 forms drop out.
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("パス")), unicode::CodePage::cp932)),
            (V{"パス", "\x83\x70\x83\x58"}));
  // Decomposed Hangul, as a Mac may give it: composed before it is encoded.
  const std::string decomposed = "\xe1\x84\x87\xe1\x85\xb5";  // 비 as two jamo
  // Three distinct candidates: the 6 bytes as given, the 3 of the composed syllable, and its 2 in
  // page 949.
  EXPECT_EQ(bytes(passwordCandidates(Secret(decomposed), std::nullopt)),
            (V{decomposed, "비", "\xba\xf1"}));
  // Bytes that are not UTF-8 are tried as they are, only.
  EXPECT_EQ(bytes(passwordCandidates(Secret(std::string_view("\xba\xf1")), std::nullopt)),
            V{"\xba\xf1"});
}

}  // namespace
}  // namespace quorvel::zip
