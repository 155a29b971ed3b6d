#pragma once

// The two ways an encrypted entry's data is read back: the traditional ZIP
// cipher (written here: it is a few lines) and AES in counter mode with an
// HMAC-SHA1 code, keyed from the password by PBKDF2-HMAC-SHA1. AES and HMAC
// come from the vendored Mbed TLS, SHA-1's block function from BoringSSL's
// assembly (third_party/sha1-glue); only PBKDF2's loop is here, to spend two
// SHA-1 blocks a round instead of Mbed TLS's four. Only the arithmetic lives
// here; entry_stream.cpp reads the bytes. Every key, and every buffer that
// held one, is cleared when its owner goes.
//
// Threads: plain values; the functions may run on any thread, one object on
// one thread at a time. A const Passwords may be shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/secret.h"
#include "unicode/codepage.h"

namespace quorvel::zip {

// The byte strings a password is tried as, in order (passwordCandidates).
struct Passwords {
  std::vector<Secret> candidates;
};

// The user's password as the front end gave it (UTF-8), then, when it holds
// text beyond ASCII, its NFC form, and that text in `namesPage` (the code
// page the archive's names were read in) or, when the names did not say, in
// 949, 932 and 936: Windows tools of the past encoded passwords in the
// system's code page. Pages that cannot encode it and repeats are left out.
Passwords passwordCandidates(const Secret& given, std::optional<unicode::CodePage> namesPage);

// The traditional cipher's three keys.
class ZipCryptoKeys {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCryptoKeys(std::span<const uint8_t> password);
  ~ZipCryptoKeys();
  ZipCryptoKeys(const ZipCryptoKeys&) = default;
  ZipCryptoKeys& operator=(const ZipCryptoKeys&) = default;

  void decrypt(std::span<uint8_t> data);

 private:
  void update(uint8_t plain);
  uint32_t k_[3];
};

// The keys of the first candidate whose decryption of the 12-byte header ends
// in `check` (the high byte of the CRC-32, or of the MS-DOS time when a data
// descriptor follows), ready for the data after the header; or nothing. One
// byte can match by chance (1 in 256): the CRC-32 catches that later.
std::optional<ZipCryptoKeys> openZipCrypto(
    const Passwords& passwords, std::span<const uint8_t, ZipCryptoKeys::kHeaderSize> header,
    uint8_t check);

// PBKDF2-HMAC-SHA1 (RFC 8018) of `password` and `salt` with `rounds` >= 1
// rounds, filling `out`. The same bytes as Mbed TLS's PBKDF2, but each HMAC
// starts from states that have taken the pads once, so a round costs two
// SHA-1 blocks instead of its four: AES entries need 1,000 rounds each.
void pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                    uint32_t rounds, std::span<uint8_t> out);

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

  // Derives the keys of each candidate in turn (1,000 PBKDF2 rounds each)
  // until one gives `verifier`; nothing when none does. `strength` must have
  // a salt size, and `salt` be that long.
  static std::optional<AesReader> open(const Passwords& passwords, uint8_t strength,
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

}  // namespace quorvel::zip
