#pragma once

// The writing direction of the two ZIP encryptions, for tests that build
// encrypted entries field by field (zip_builder.h): the traditional cipher
// written out again, and AES through Mbed TLS directly.

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_builder.h"
#include "zip/records.h"

namespace quorvel::testing {

// The traditional cipher, the writing direction: a 12-byte header ending in
// `check`, then the data.
inline std::string zipCryptoPayload(std::string_view password, std::string_view data,
                                    uint8_t check) {
  uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
  const auto crc = [](uint32_t c, uint8_t b) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
  };
  const auto update = [&](uint8_t p) {
    k[0] = crc(k[0], p);
    k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
    k[2] = crc(k[2], uint8_t(k[1] >> 24));
  };
  for (char c : password) update(uint8_t(c));
  std::string plain = std::string("0123456789a") + char(check) + std::string(data);
  for (char& c : plain) {
    const uint32_t t = (k[2] | 2) & 0xFFFF;
    const auto p = uint8_t(c);
    c = char(p ^ uint8_t((t * (t ^ 1)) >> 8));
    update(p);
  }
  return plain;
}

// An AES entry's data: salt, verifier, the data in counter mode (the
// counter little-endian from 1), and the first 10 bytes of its HMAC-SHA1.
inline std::string aesPayload(std::string_view password, uint8_t strength, std::string_view data) {
  const size_t keySize = 8 + 8 * strength;
  const std::string salt = std::string("saltsaltsaltsalt").substr(0, keySize / 2);
  std::vector<uint8_t> derived(2 * keySize + 2);
  EXPECT_EQ(mbedtls_pkcs5_pbkdf2_hmac_ext(
                MBEDTLS_MD_SHA1, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), 1000,
                uint32_t(derived.size()), derived.data()),
            0);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  EXPECT_EQ(mbedtls_aes_setkey_enc(&aes, derived.data(), unsigned(keySize * 8)), 0);
  std::string cipher(data);
  uint8_t counter[16] = {}, block[16];
  for (size_t i = 0; i < cipher.size(); ++i) {
    if (i % 16 == 0) {
      for (uint8_t& b : counter) {
        if (++b != 0) break;
      }
      mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, counter, block);
    }
    cipher[i] = char(uint8_t(cipher[i]) ^ block[i % 16]);
  }
  mbedtls_aes_free(&aes);
  uint8_t mac[20];
  EXPECT_EQ(
      mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), derived.data() + keySize, keySize,
                      reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(), mac),
      0);
  return salt + std::string(derived.end() - 2, derived.end()) + cipher +
         std::string(reinterpret_cast<char*>(mac), 10);
}

inline std::string aesField(uint16_t version, uint8_t strength, uint16_t method) {
  return le16(zip::kAesTag) + le16(7) + le16(version) + "AE" + char(strength) + le16(method);
}

}  // namespace quorvel::testing
