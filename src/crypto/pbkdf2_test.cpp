#include "crypto/pbkdf2.h"

#include <gtest/gtest.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sha1-glue/sha1_blocks.h"
#include "support/bytes.h"

namespace quorvel::crypto {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

using testing::bytes;

TEST(Sha1Blocks, EveryVariantThisCpuRunsGivesTheSameStates) {
  std::vector<uint8_t> data(64 * 1000);
  std::mt19937 random(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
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
    for (size_t i = 0; i < 1000; ++i) quorvel_sha1_blocks_with(v, each, data.data() + 64 * i, 1);
    EXPECT_TRUE(std::equal(whole, whole + 5, expected)) << quorvel_sha1_variant_name(v);
    EXPECT_TRUE(std::equal(each, each + 5, expected)) << quorvel_sha1_variant_name(v);
  }
  EXPECT_GE(ran, 2);  // the fastest this CPU has and the portable code, at least
}

TEST(Sha1Blocks, MbedTlsSha1RunsOnThemWithTheStandardDigests) {
  std::array<uint8_t, 20> digest;
  ASSERT_EQ(mbedtls_sha1(bytes("abc").data(), 3, digest.data()), 0);
  EXPECT_EQ(hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  ASSERT_EQ(mbedtls_sha1(bytes(twoBlocks).data(), twoBlocks.size(), digest.data()), 0);
  EXPECT_EQ(hex(digest), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  const std::string million(1000000, 'a');
  ASSERT_EQ(mbedtls_sha1(bytes(million).data(), million.size(), digest.data()), 0);
  EXPECT_EQ(hex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Pbkdf2HmacSha1, StandardVectors) {
  struct Case {
    std::string_view password, salt;
    uint32_t rounds;
    size_t size;
    const char* expected;
  };
  // RFC 6070.
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string_view("pass\0word", 9), std::string_view("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.size);
    pbkdf2HmacSha1(bytes(c.password), bytes(c.salt), c.rounds, out);
    EXPECT_EQ(hex(out), c.expected) << c.password << " " << c.rounds;
  }
}

TEST(Pbkdf2HmacSha1, SameBytesAsMbedTls) {
  // Lengths around the block edges: passwords hashed first past 64 bytes,
  // salts whose last block needs one or two more, outputs of one or more
  // SHA-1 sizes (AES-128 takes 34 bytes, AES-256 66).
  std::mt19937 random(11);
  for (size_t passwordSize : {0, 1, 63, 64, 65, 200, 1024}) {
    for (size_t saltSize : {0, 8, 16, 51, 52, 60, 100}) {
      for (size_t outSize : {1, 20, 34, 66}) {
        std::vector<uint8_t> password(passwordSize), salt(saltSize);
        for (uint8_t& b : password) b = static_cast<uint8_t>(random());
        for (uint8_t& b : salt) b = static_cast<uint8_t>(random());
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

}  // namespace
}  // namespace quorvel::crypto
