#include "zip/crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
// This header alone has no C++ guard of its own.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <algorithm>
#include <string>

#include "unicode/unicode.h"

namespace quorvel::zip {

namespace {

void addCandidate(Passwords& out, Secret candidate) {
  for (const Secret& s : out.candidates) {
    if (s == candidate) return;
  }
  out.candidates.push_back(std::move(candidate));
}

}  // namespace

Passwords passwordCandidates(const Secret& given, std::optional<unicode::CodePage> namesPage) {
  Passwords out;
  addCandidate(out, Secret(given.bytes()));
  const std::string_view text = given.view();
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return out;
  if (!unicode::isWellFormedUtf8(text)) return out;

  // Windows input gives composed text; a Mac may hand decomposed Hangul.
  std::string composed = unicode::nfc(text);
  addCandidate(out, Secret(composed));
  std::string encoded;
  const auto tryPage = [&](unicode::CodePage page) {
    if (unicode::encodeCodePage(page, composed, encoded)) addCandidate(out, Secret(encoded));
    clearBytes(encoded.data(), encoded.size());
  };
  if (namesPage) {
    tryPage(*namesPage);
  } else {
    for (auto page : {unicode::CodePage::cp949, unicode::CodePage::cp932, unicode::CodePage::cp936})
      tryPage(page);
  }
  clearBytes(composed.data(), composed.size());
  return out;
}

// The traditional cipher.

namespace {

// CRC-32's table (reflected polynomial 0xEDB88320), which the cipher's key
// schedule steps with one byte at a time.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

uint32_t crcStep(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]; }

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::span<const uint8_t> password)
    : k_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (uint8_t b : password) update(b);
}

ZipCryptoKeys::~ZipCryptoKeys() { clearBytes(k_, sizeof k_); }

void ZipCryptoKeys::update(uint8_t plain) {
  k_[0] = crcStep(k_[0], plain);
  k_[1] = (k_[1] + (k_[0] & 0xFF)) * 134775813u + 1;
  k_[2] = crcStep(k_[2], static_cast<uint8_t>(k_[1] >> 24));
}

void ZipCryptoKeys::decrypt(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    const uint32_t t = (k_[2] | 2) & 0xFFFF;
    b ^= static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    update(b);
  }
}

std::optional<ZipCryptoKeys> openZipCrypto(
    const Passwords& passwords, std::span<const uint8_t, ZipCryptoKeys::kHeaderSize> header,
    uint8_t check) {
  for (const Secret& candidate : passwords.candidates) {
    ZipCryptoKeys keys(candidate.bytes());
    std::array<uint8_t, ZipCryptoKeys::kHeaderSize> plain;
    std::copy(header.begin(), header.end(), plain.begin());
    keys.decrypt(plain);
    const bool fits = plain.back() == check;
    clearBytes(plain.data(), plain.size());
    if (fits) return keys;
  }
  return std::nullopt;
}

// AES in counter mode with HMAC-SHA1.

struct AesReader::State {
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

std::optional<AesReader> AesReader::open(const Passwords& passwords, uint8_t strength,
                                         std::span<const uint8_t> salt,
                                         std::span<const uint8_t, kVerifierSize> verifier) {
  const size_t keySize = saltSize(strength) * 2;  // 16, 24 or 32 bytes
  if (keySize == 0 || salt.size() != saltSize(strength)) return std::nullopt;
  // The AES key, the HMAC key and the two verifier bytes, in one derivation.
  std::array<uint8_t, 32 + 32 + kVerifierSize> derived;
  const size_t derivedSize = 2 * keySize + kVerifierSize;
  std::optional<AesReader> opened;
  for (const Secret& candidate : passwords.candidates) {
    if (mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA1, candidate.bytes().data(), candidate.size(),
                                      salt.data(), salt.size(), 1000,
                                      static_cast<uint32_t>(derivedSize), derived.data()) != 0) {
      break;
    }
    if (derived[2 * keySize] != verifier[0] || derived[2 * keySize + 1] != verifier[1]) continue;
    auto state = std::make_unique<State>();
    if (mbedtls_aes_setkey_enc(&state->aes, derived.data(), static_cast<unsigned>(keySize * 8)) !=
            0 ||
        mbedtls_md_setup(&state->hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1) != 0 ||
        mbedtls_md_hmac_starts(&state->hmac, derived.data() + keySize, keySize) != 0) {
      break;
    }
    opened.emplace(AesReader(std::move(state)));
    break;
  }
  mbedtls_platform_zeroize(derived.data(), derived.size());
  return opened;
}

void AesReader::authenticateOnly(std::span<const uint8_t> data) {
  (void)mbedtls_md_hmac_update(&s_->hmac, data.data(), data.size());
}

void AesReader::decrypt(std::span<uint8_t> data) {
  authenticateOnly(data);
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
}

bool AesReader::matches(std::span<const uint8_t, kCodeSize> code) {
  std::array<uint8_t, 20> mac;
  const bool ok = mbedtls_md_hmac_finish(&s_->hmac, mac.data()) == 0 &&
                  mbedtls_ct_memcmp(mac.data(), code.data(), code.size()) == 0;
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return ok;
}

}  // namespace quorvel::zip
