#include "crypto/encrypt.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <zlib-ng.h>

#include <algorithm>
#include <cassert>

#include "base/secret.h"
#include "crypto/pbkdf2.h"

namespace quorvel::crypto {

// The traditional cipher: the key schedule steps CRC-32's table with each
// byte of plain text.

namespace {

uint32_t crcStep(uint32_t crc, uint8_t byte) {
  static const uint32_t* const table = zng_get_crc_table();
  return (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
}

}  // namespace

ZipCryptoWriter::ZipCryptoWriter(std::span<const uint8_t> password)
    : k_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (uint8_t b : password) update(b);
}

ZipCryptoWriter::~ZipCryptoWriter() { clearBytes(k_, sizeof k_); }

void ZipCryptoWriter::update(uint8_t plain) {
  k_[0] = crcStep(k_[0], plain);
  k_[1] = (k_[1] + (k_[0] & 0xFF)) * 134775813u + 1;
  k_[2] = crcStep(k_[2], static_cast<uint8_t>(k_[1] >> 24));
}

void ZipCryptoWriter::encrypt(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    const uint32_t t = (k_[2] | 2) & 0xFFFF;
    const uint8_t plain = b;
    b ^= static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    update(plain);
  }
}

std::array<uint8_t, ZipCryptoWriter::kHeaderSize> ZipCryptoWriter::header(
    std::span<const uint8_t, kHeaderSize - 1> random, uint8_t check) {
  std::array<uint8_t, kHeaderSize> out;
  std::copy(random.begin(), random.end(), out.begin());
  out.back() = check;
  encrypt(out);
  return out;
}

// AES-256 in counter mode with HMAC-SHA1.

struct AesWriter::State {
  mbedtls_aes_context aes;
  mbedtls_md_context_t hmac;
  // The counter is little-endian and starts at 1 with the first block.
  std::array<uint8_t, 16> counter{};
  std::array<uint8_t, 16> stream{};
  size_t used = 16;  // bytes of `stream` spent; 16: make the next block

  State() {
    mbedtls_aes_init(&aes);
    mbedtls_md_init(&hmac);
  }
  ~State() {
    mbedtls_aes_free(&aes);  // both free functions clear their keys
    mbedtls_md_free(&hmac);
    clearBytes(counter.data(), counter.size());
    clearBytes(stream.data(), stream.size());
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

AesWriter::AesWriter(std::span<const uint8_t> password, std::span<const uint8_t, kSaltSize> salt)
    : s_(std::make_unique<State>()) {
  constexpr size_t kKeySize = 32;
  // The AES key, the HMAC key and the two verifier bytes, in one derivation.
  std::array<uint8_t, 2 * kKeySize + kVerifierSize> derived;
  pbkdf2HmacSha1(password, salt, 1000, derived);
  // Neither call can fail with a 256-bit key and SHA-1, both built in.
  [[maybe_unused]] const int keyed = mbedtls_aes_setkey_enc(&s_->aes, derived.data(), 256);
  [[maybe_unused]] const int set =
      mbedtls_md_setup(&s_->hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1);
  [[maybe_unused]] const int started =
      mbedtls_md_hmac_starts(&s_->hmac, derived.data() + kKeySize, kKeySize);
  assert(keyed == 0 && set == 0 && started == 0);
  std::copy_n(derived.begin() + 2 * kKeySize, kVerifierSize, verifier_.begin());
  mbedtls_platform_zeroize(derived.data(), derived.size());
}

AesWriter::~AesWriter() = default;

void AesWriter::encrypt(std::span<uint8_t> data) {
  State& s = *s_;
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
  (void)mbedtls_md_hmac_update(&s.hmac, data.data(), data.size());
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
