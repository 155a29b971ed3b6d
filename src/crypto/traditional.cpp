#include "crypto/traditional.h"

#include <array>

namespace quorvel::crypto {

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

void ZipCryptoKeys::encrypt(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    const uint32_t t = (k_[2] | 2) & 0xFFFF;
    const uint8_t plain = b;
    b ^= static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    update(plain);
  }
}

std::optional<ZipCryptoKeys> openZipCrypto(
    const Secret& password, std::span<const uint8_t, ZipCryptoKeys::kHeaderSize> header,
    uint8_t check) {
  ZipCryptoKeys keys(password.bytes());
  std::array<uint8_t, ZipCryptoKeys::kHeaderSize> plain;
  std::copy(header.begin(), header.end(), plain.begin());
  keys.decrypt(plain);
  const bool fits = plain.back() == check;
  clearBytes(plain.data(), plain.size());
  if (fits) return keys;
  return std::nullopt;
}

}  // namespace quorvel::crypto
