#pragma once

// The encrypting halves of the two ciphers that traditional.h and aes.h read
// back: the traditional ZIP cipher, and WinZip's AES (256-bit keys from
// PBKDF2-HMAC-SHA1 of the password and a salt, AES in counter mode,
// HMAC-SHA1 over the ciphertext). The archive writer feeds them an entry's
// compressed data in order; the random bytes (header, salt) come from its
// caller. Keys and every buffer that held one are cleared when their owner
// goes.
//
// Threads: plain values; one object on one thread at a time, any thread.
// prepareAes() (aes.h) must have run before AES is used on a thread other
// than the one that ran it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/traditional.h"

namespace quorvel::crypto {

// The traditional cipher's keys, encrypting. The entry's data begins with a
// 12-byte header, encrypted like the rest: 11 random bytes and a check byte.
class ZipCryptoWriter {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCryptoWriter(std::span<const uint8_t> password);
  ~ZipCryptoWriter();
  ZipCryptoWriter(const ZipCryptoWriter&) = delete;
  ZipCryptoWriter& operator=(const ZipCryptoWriter&) = delete;

  // The encrypted header: `random` followed by `check`. Call once, first.
  std::array<uint8_t, kHeaderSize> header(std::span<const uint8_t, kHeaderSize - 1> random,
                                          uint8_t check);
  // Encrypts `data` in place; the key stream goes on from call to call.
  void encrypt(std::span<uint8_t> data);

 private:
  ZipCryptoKeys keys_;
};

// AES-256 in the format's counter mode, with its authentication code, for one
// entry (WinZip AE-2). Its data begins with the salt and the verifier and ends
// with the code.
class AesWriter {
 public:
  static constexpr size_t kSaltSize = 16;  // key strength 3
  static constexpr uint8_t kStrength = 3;
  static constexpr size_t kVerifierSize = 2;
  static constexpr size_t kCodeSize = 10;

  // Derives the AES key, the HMAC key and the verifier from `password` and
  // `salt`: 1,000 rounds of PBKDF2-HMAC-SHA1, the costly part.
  AesWriter(std::span<const uint8_t> password, std::span<const uint8_t, kSaltSize> salt);
  ~AesWriter();
  AesWriter(const AesWriter&) = delete;
  AesWriter& operator=(const AesWriter&) = delete;

  std::array<uint8_t, kVerifierSize> verifier() const { return verifier_; }
  // Encrypts `data` in place and authenticates what it became.
  void encrypt(std::span<uint8_t> data);
  // The authentication code of everything encrypted. Call once, at the end.
  std::array<uint8_t, kCodeSize> code();

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::array<uint8_t, kVerifierSize> verifier_{};
};

}  // namespace quorvel::crypto
