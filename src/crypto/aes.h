#pragma once

// AES in counter mode with an HMAC-SHA1 code, keyed from the password by
// PBKDF2-HMAC-SHA1 (pbkdf2.h). AES and HMAC come from the vendored Mbed TLS.
// Only the arithmetic lives here; the zip reader's content layers read the
// bytes. Every key, and every buffer that held one, is cleared when its
// owner goes.
//
// Threads: the functions may run on any thread, one object on one thread
// at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "crypto/passwords.h"

namespace quorvel::crypto {

// Settles, on the calling thread, what the AES code learns about the CPU at
// its first use, so that threads using it later only read that. Call before
// starting threads that use AesReader.
void prepareAes();

// AES-CTR decryption with its running HMAC-SHA1, for one entry.
class AesReader {
 public:
  static constexpr size_t kVerifierSize = 2;
  static constexpr size_t kCodeSize = 10;
  // The salt's size for key strength 1, 2, 3 (128, 192, 256 bits); 0 for any other.
  static size_t saltSize(uint8_t strength);

  // Derives the keys of `password` (1,000 PBKDF2 rounds); nothing when they
  // do not give `verifier`. `strength` must have a salt size, and `salt` be
  // that long.
  static std::optional<AesReader> open(const Secret& password, uint8_t strength,
                                       std::span<const uint8_t> salt,
                                       std::span<const uint8_t, kVerifierSize> verifier);

  AesReader(AesReader&&) noexcept;
  AesReader& operator=(AesReader&&) noexcept;
  ~AesReader();

  // Authenticates `data` as it stands, then decrypts it in place.
  void decrypt(std::span<uint8_t> data);
  // Authenticates bytes that are not decrypted (what a decoder left unread).
  void authenticateOnly(std::span<const uint8_t> data);
  // Whether `code` is the authentication code of every byte passed so far;
  // compared in constant time. Call once, at the end.
  bool matches(std::span<const uint8_t, kCodeSize> code);

 private:
  struct State;
  explicit AesReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace quorvel::crypto
