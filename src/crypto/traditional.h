#pragma once

// The traditional ZIP cipher (a few lines, written here). Its keys are
// cleared when their owner goes.
//
// Threads: plain values; one object on one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/passwords.h"

namespace quorvel::crypto {

// The traditional cipher's three keys.
class ZipCryptoKeys {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCryptoKeys(std::span<const uint8_t> password);
  ~ZipCryptoKeys();
  ZipCryptoKeys(const ZipCryptoKeys&) = default;
  ZipCryptoKeys& operator=(const ZipCryptoKeys&) = default;

  void decrypt(std::span<uint8_t> data);
  void encrypt(std::span<uint8_t> data);

 private:
  void update(uint8_t plain);
  uint32_t k_[3];
};

// The keys of `password` when its decryption of the 12-byte header ends in
// `check` (the high byte of the CRC-32, or of the MS-DOS time when a data
// descriptor follows), ready for the data after the header; or nothing. One
// byte can match by chance (1 in 256): only the data can tell then.
std::optional<ZipCryptoKeys> openZipCrypto(
    const Secret& password, std::span<const uint8_t, ZipCryptoKeys::kHeaderSize> header,
    uint8_t check);

}  // namespace quorvel::crypto
