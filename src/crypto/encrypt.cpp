#include "crypto/encrypt.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cassert>

#include "base/secret.h"
#include "crypto/aes_ctr.h"
#include "crypto/pbkdf2.h"

namespace quorvel::crypto {

// The traditional cipher: the keys of the reading side, encrypting.

ZipCryptoWriter::ZipCryptoWriter(std::span<const uint8_t> password) : keys_(password) {}

ZipCryptoWriter::~ZipCryptoWriter() = default;

void ZipCryptoWriter::encrypt(std::span<uint8_t> data) { keys_.encrypt(data); }

std::array<uint8_t, ZipCryptoWriter::kHeaderSize> ZipCryptoWriter::header(
    std::span<const uint8_t, kHeaderSize - 1> random, uint8_t check) {
  std::array<uint8_t, kHeaderSize> out;
  std::copy(random.begin(), random.end(), out.begin());
  out.back() = check;
  encrypt(out);
  return out;
}

// AES-256 in counter mode with HMAC-SHA1.

struct AesWriter::State : AesCtr {};

AesWriter::AesWriter(std::span<const uint8_t> password, std::span<const uint8_t, kSaltSize> salt)
    : s_(std::make_unique<State>()) {
  constexpr size_t kKeySize = 32;
  // The AES key, the HMAC key and the two verifier bytes, in one derivation.
  std::array<uint8_t, 2 * kKeySize + kVerifierSize> derived;
  pbkdf2HmacSha1(password, salt, 1000, derived);
  // Keying cannot fail with a 256-bit key and SHA-1, both built in.
  [[maybe_unused]] const bool keyed = keyAesCtr(*s_, derived.data(), kKeySize);
  assert(keyed);
  std::copy_n(derived.begin() + 2 * kKeySize, kVerifierSize, verifier_.begin());
  mbedtls_platform_zeroize(derived.data(), derived.size());
}

AesWriter::~AesWriter() = default;

void AesWriter::encrypt(std::span<uint8_t> data) {
  applyAesCtr(*s_, data);
  (void)mbedtls_md_hmac_update(&s_->hmac, data.data(), data.size());
}

std::array<uint8_t, AesWriter::kCodeSize> AesWriter::code() {
  std::array<uint8_t, 20> mac;
  (void)mbedtls_md_hmac_finish(&s_->hmac, mac.data());
  std::array<uint8_t, kCodeSize> out;
  std::copy_n(mac.begin(), kCodeSize, out.begin());
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return out;
}

}  // namespace quorvel::crypto
