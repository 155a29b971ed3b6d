#include "crypto/aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
// This header alone has no C++ guard of its own.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <algorithm>
#include <cstring>

#include "crypto/aes_ctr.h"
#include "crypto/pbkdf2.h"

namespace quorvel::crypto {

struct AesReader::State : AesCtr {};

bool keyAesCtr(AesCtr& s, const uint8_t* derived, size_t keySize) {
  return mbedtls_aes_setkey_enc(&s.aes, derived, static_cast<unsigned>(keySize * 8)) == 0 &&
         mbedtls_md_setup(&s.hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1) == 0 &&
         mbedtls_md_hmac_starts(&s.hmac, derived + keySize, keySize) == 0;
}

void applyAesCtr(AesCtr& s, std::span<uint8_t> data) {
  size_t i = 0;
  while (i < data.size()) {
    if (s.used == s.stream.size()) {
      for (uint8_t& byte : s.counter) {
        if (++byte != 0) break;
      }
      (void)mbedtls_aes_crypt_ecb(&s.aes, MBEDTLS_AES_ENCRYPT, s.counter.data(), s.stream.data());
      s.used = 0;
    }
    const size_t take = std::min(s.stream.size() - s.used, data.size() - i);
    for (size_t k = 0; k < take; ++k) data[i + k] ^= s.stream[s.used + k];
    s.used += take;
    i += take;
  }
}

void prepareAes() {
  // One key setup and one block: the hardware check runs and keeps its answer.
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  const std::array<uint8_t, 16> zero{};
  std::array<uint8_t, 16> out;
  if (mbedtls_aes_setkey_enc(&aes, zero.data(), 128) == 0) {
    (void)mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, zero.data(), out.data());
  }
  mbedtls_aes_free(&aes);
}

size_t AesReader::saltSize(uint8_t strength) {
  switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
  }
}

AesReader::AesReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
AesReader::AesReader(AesReader&&) noexcept = default;
AesReader& AesReader::operator=(AesReader&&) noexcept = default;
AesReader::~AesReader() = default;

std::optional<AesReader> AesReader::open(const Secret& password, uint8_t strength,
                                         std::span<const uint8_t> salt,
                                         std::span<const uint8_t, kVerifierSize> verifier) {
  const size_t keySize = saltSize(strength) * 2;  // 16, 24 or 32 bytes
  if (keySize == 0 || salt.size() != saltSize(strength)) return std::nullopt;
  // The AES key, the HMAC key and the two verifier bytes, in one derivation.
  std::array<uint8_t, 32 + 32 + kVerifierSize> derived;
  const size_t derivedSize = 2 * keySize + kVerifierSize;
  std::optional<AesReader> opened;
  pbkdf2HmacSha1(password.bytes(), salt, 1000, std::span(derived.data(), derivedSize));
  if (derived[2 * keySize] == verifier[0] && derived[2 * keySize + 1] == verifier[1]) {
    auto state = std::make_unique<State>();
    if (keyAesCtr(*state, derived.data(), keySize)) opened.emplace(AesReader(std::move(state)));
  }
  mbedtls_platform_zeroize(derived.data(), derived.size());
  return opened;
}

void AesReader::authenticateOnly(std::span<const uint8_t> data) {
  (void)mbedtls_md_hmac_update(&s_->hmac, data.data(), data.size());
}

void AesReader::decrypt(std::span<uint8_t> data) {
  authenticateOnly(data);
  applyAesCtr(*s_, data);
}

bool AesReader::matches(std::span<const uint8_t, kCodeSize> code) {
  std::array<uint8_t, 20> mac;
  const bool ok = mbedtls_md_hmac_finish(&s_->hmac, mac.data()) == 0 &&
                  mbedtls_ct_memcmp(mac.data(), code.data(), code.size()) == 0;
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return ok;
}

}  // namespace quorvel::crypto
