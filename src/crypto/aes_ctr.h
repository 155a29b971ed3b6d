#pragma once

// Private to crypto/: the state both directions of AES keep (aes.h reading,
// encrypt.h writing), its keying and its key stream.

#include <mbedtls/aes.h>
#include <mbedtls/md.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.h"

namespace quorvel::crypto {

struct AesCtr {
  mbedtls_aes_context aes;
  mbedtls_md_context_t hmac;
  // The counter is little-endian and starts at 1 with the first block.
  std::array<uint8_t, 16> counter{};
  std::array<uint8_t, 16> stream{};
  size_t used = 16;  // bytes of `stream` spent; 16: make the next block

  AesCtr() {
    mbedtls_aes_init(&aes);
    mbedtls_md_init(&hmac);
  }
  ~AesCtr() {
    mbedtls_aes_free(&aes);  // both free functions clear their keys
    mbedtls_md_free(&hmac);
    clearBytes(counter.data(), counter.size());
    clearBytes(stream.data(), stream.size());
  }
  AesCtr(const AesCtr&) = delete;
  AesCtr& operator=(const AesCtr&) = delete;
};

// Keys AES with the first `keySize` bytes of `derived` and starts HMAC-SHA1
// with the next `keySize`; false if Mbed TLS refuses either.
bool keyAesCtr(AesCtr& s, const uint8_t* derived, size_t keySize);
// XORs `data` with the next bytes of the key stream.
void applyAesCtr(AesCtr& s, std::span<uint8_t> data);

}  // namespace quorvel::crypto
