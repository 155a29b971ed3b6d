/*
 * Turns a password into the byte forms it may have been typed in, then tries them in order to open
 * data under one of two schemes: a stream cipher of three 32-bit words, or AES in counter mode
 * with keys from PBKDF2 and an HMAC-SHA1 over the ciphertext. Either opener returns running cipher
 * state for the first candidate that fits its short check, or nothing. That state moves on with
 * the data, so pieces of any size must be passed once and in stream order. For AES, the final
 * comparison of the code comes after all the data.
 */
#include "zip/crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
// This header alone has no C++ guard of its own.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "sha1-glue/sha1_blocks.h"
#include "unicode/unicode.h"

namespace quorvel::zip {

namespace {

// Equal forms are dropped and the first keeps its place, so trial order is the order of adding.
// With AES, each repeat would cost another full key derivation.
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
  // Pure ASCII, the empty password included, needs no other form and yields one candidate.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return out;
  // Bytes that are not UTF-8 cannot be normalised or re-encoded as text, so they are tried only as
  // given.
  if (!unicode::isWellFormedUtf8(text)) return out;

  // Windows input gives composed text; a Mac may hand decomposed Hangul.
  std::string composed = unicode::nfc(text);
  addCandidate(out, Secret(composed));
  std::string encoded;
  // A page that cannot express the text adds no candidate. The shared buffer is wiped either way
  // before the next page uses it.
  const auto tryPage = [&](unicode::CodePage page) {
    if (unicode::encodeCodePage(page, composed, encoded)) addCandidate(out, Secret(encoded));
    clearBytes(encoded.data(), encoded.size());
  };
  // A known page replaces the three guesses, so there are at most five candidates: given, composed
  // and three encoded.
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
    // For i = 128, seven shifts bring c down to 1 and the eighth gives 0xEDB88320, which becomes
    // t[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

// The bare register step, without the inversions a complete CRC-32 applies at its start and end.
uint32_t crcStep(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]; }

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::span<const uint8_t> password)
    : k_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (uint8_t b : password) update(b);
}

ZipCryptoKeys::~ZipCryptoKeys() { clearBytes(k_, sizeof k_); }

// Takes the plain byte, never the encrypted one. Each word feeds the next, so the three lines must
// keep this order; the arithmetic wraps at 32 bits by design.
void ZipCryptoKeys::update(uint8_t plain) {
  k_[0] = crcStep(k_[0], plain);
  k_[1] = (k_[1] + (k_[0] & 0xFF)) * 134775813u + 1;
  k_[2] = crcStep(k_[2], static_cast<uint8_t>(k_[1] >> 24));
}

void ZipCryptoKeys::decrypt(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    // The keystream byte comes from k_[2] as it stood before this byte, so the update must follow
    // the XOR. With k_[2] = 0x34567890, t is 0x7892 and 0x7892 * 0x7893 gives 0xAB. Masking t to
    // 16 bits keeps the product within 32 bits.
    const uint32_t t = (k_[2] | 2) & 0xFFFF;
    b ^= static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    update(b);
  }
}

// The returned keys have already run through the header, so the next byte to decrypt is the first
// one after it. Only the header's last byte is compared with `check`.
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

// PBKDF2-HMAC-SHA1 on SHA-1's block function.

namespace {

constexpr size_t kSha1Block = 64;
constexpr size_t kSha1Size = 20;
constexpr std::array<uint32_t, 5> kSha1Start = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                0xC3D2E1F0};

void putBigEndian(const uint32_t (&state)[5], uint8_t* out) {
  for (size_t i = 0; i < 5; ++i) {
    uint32_t word = state[i];
    // SHA-1 digests are big-endian; memcpy lets `out` have any alignment.
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out + 4 * i, &word, 4);
  }
}

// Finishes a SHA-1 whose `state` has taken `before` bytes (whole blocks) with
// `data` as its last bytes; the digest goes to `digest`, `state` is spent.
void finishSha1(uint32_t (&state)[5], uint64_t before, std::span<const uint8_t> data,
                uint8_t* digest) {
  const size_t whole = data.size() / kSha1Block;
  quorvel_sha1_blocks(state, data.data(), whole);
  std::array<uint8_t, 2 * kSha1Block> tail{};
  const size_t rest = data.size() - whole * kSha1Block;
  std::copy_n(data.data() + whole * kSha1Block, rest, tail.data());
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length must fit after the rest: 55 bytes left over fill one block
  // exactly, 56 need a second.
  const size_t blocks = rest + 1 + 8 <= kSha1Block ? 1 : 2;
  // The length counts the bytes hashed earlier too, such as the 64-byte pad of an HMAC.
  const uint64_t bits = (before + data.size()) * 8;
  for (size_t i = 0; i < 8; ++i) {
    tail[blocks * kSha1Block - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  quorvel_sha1_blocks(state, tail.data(), blocks);
  putBigEndian(state, digest);
  clearBytes(tail.data(), tail.size());
}

}  // namespace

void pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                    uint32_t rounds, std::span<uint8_t> out) {
  // The HMAC key block; a password longer than a block is keyed by its hash.
  std::array<uint8_t, kSha1Block> key{};
  // The hash fills 20 bytes of the key block; the other 44 stay zero, as do those after a short
  // password.
  if (password.size() > kSha1Block) {
    uint32_t state[5];
    std::copy(kSha1Start.begin(), kSha1Start.end(), state);
    finishSha1(state, 0, password, key.data());
    clearBytes(state, sizeof state);
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  // The states after the inner and outer pads: every HMAC below starts from
  // them instead of hashing its pad again.
  uint32_t inner[5], outer[5];
  std::copy(kSha1Start.begin(), kSha1Start.end(), inner);
  std::copy(kSha1Start.begin(), kSha1Start.end(), outer);
  std::array<uint8_t, kSha1Block> pad;
  for (size_t i = 0; i < kSha1Block; ++i) pad[i] = key[i] ^ 0x36;
  quorvel_sha1_blocks(inner, pad.data(), 1);
  for (size_t i = 0; i < kSha1Block; ++i) pad[i] = key[i] ^ 0x5c;
  quorvel_sha1_blocks(outer, pad.data(), 1);

  // One block holds a round's 20-byte message already padded for its
  // length after the pad: 84 bytes, 672 bits.
  std::array<uint8_t, kSha1Block> message{};
  // Later writes to `message` replace only its first 20 bytes, so this padding is set once and
  // serves every round.
  message[kSha1Size] = 0x80;
  message[kSha1Block - 2] = 672 >> 8;
  message[kSha1Block - 1] = 672 & 0xFF;
  std::vector<uint8_t> first(salt.begin(), salt.end());
  first.resize(salt.size() + 4);
  uint32_t state[5], sum[5];
  for (uint32_t index = 1, done = 0; done < out.size(); ++index) {
    // The block index follows the salt in big-endian order, counting from 1: 00 00 00 01 for the
    // first 20 bytes of output.
    for (size_t i = 0; i < 4; ++i)
      first[salt.size() + i] = static_cast<uint8_t>(index >> (24 - 8 * i));
    std::copy(inner, inner + 5, state);
    finishSha1(state, kSha1Block, first, message.data());
    std::copy(outer, outer + 5, state);
    quorvel_sha1_blocks(state, message.data(), 1);
    std::copy(state, state + 5, sum);  // summed as numbers, written out once
    // Round one is done above, so 1000 rounds make 999 passes here, and 0 gives the same result as
    // 1. `state` carries each HMAC into the next.
    for (uint32_t round = 1; round < rounds; ++round) {
      putBigEndian(state, message.data());
      std::copy(inner, inner + 5, state);
      quorvel_sha1_blocks(state, message.data(), 1);
      putBigEndian(state, message.data());
      std::copy(outer, outer + 5, state);
      quorvel_sha1_blocks(state, message.data(), 1);
      for (size_t i = 0; i < 5; ++i) sum[i] ^= state[i];
    }
    putBigEndian(sum, message.data());
    // The last block is cut to what is still wanted: 66 bytes take three whole blocks and 6 bytes
    // of a fourth.
    const size_t n = std::min<size_t>(kSha1Size, out.size() - done);
    std::copy_n(message.begin(), n, out.begin() + done);
    done += static_cast<uint32_t>(n);
  }
  clearBytes(key.data(), key.size());
  clearBytes(pad.data(), pad.size());
  clearBytes(message.data(), message.size());
  clearBytes(sum, sizeof sum);
  clearBytes(first.data(), first.size());
  clearBytes(inner, sizeof inner);
  clearBytes(outer, sizeof outer);
  clearBytes(state, sizeof state);
}

// AES in counter mode with HMAC-SHA1.

struct AesReader::State {
  mbedtls_aes_context aes;
  mbedtls_md_context_t hmac;
  // The counter is little-endian and starts at 1 with the first block.
  std::array<uint8_t, 16> counter{};
  std::array<uint8_t, 16> stream{};
  size_t used = 16;  // bytes of `stream` spent; 16: make the next block

  // Both contexts are initialised at once, so the destructor can free them even if key setup stops
  // halfway.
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

// The salt is half as long as the AES key. Zero marks an unknown strength, which `open` refuses.
size_t AesReader::saltSize(uint8_t strength) {
  switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
  }
}

// The special members are defined here because State is complete only in this file. A moved-from
// reader holds no state and must not be used for data.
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
  // Strength 1 needs 2 * 16 bytes and the verifier, strength 3 needs 2 * 32 and the verifier;
  // deriving no more than that saves whole PBKDF2 blocks.
  const size_t derivedSize = 2 * keySize + kVerifierSize;
  std::optional<AesReader> opened;
  for (const Secret& candidate : passwords.candidates) {
    pbkdf2HmacSha1(candidate.bytes(), salt, 1000, std::span(derived.data(), derivedSize));
    // The verifier is the tail of the derived bytes and rules out most wrong candidates before any
    // data is read.
    if (derived[2 * keySize] != verifier[0] || derived[2 * keySize + 1] != verifier[1]) continue;
    auto state = std::make_unique<State>();
    // A failure here comes from the library, not the password, so the search ends with nothing
    // opened. The final 1 in the digest setup asks for HMAC.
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

// Leaves the counter where it is, so bytes passed only here cannot be followed by decryption of
// later ones in the same stream.
void AesReader::authenticateOnly(std::span<const uint8_t> data) {
  (void)mbedtls_md_hmac_update(&s_->hmac, data.data(), data.size());
}

void AesReader::decrypt(std::span<uint8_t> data) {
  // The HMAC covers the ciphertext, which the loop below overwrites in place, so it must be fed
  // first.
  authenticateOnly(data);
  State& s = *s_;
  size_t i = 0;
  while (i < data.size()) {
    if (s.used == s.stream.size()) {
      // Adds one with carry from the lowest byte: FF 00 becomes 00 01, as the loop goes on only
      // past a byte that wrapped to zero.
      for (uint8_t& byte : s.counter) {
        if (++byte != 0) break;
      }
      (void)mbedtls_aes_crypt_ecb(&s.aes, MBEDTLS_AES_ENCRYPT, s.counter.data(), s.stream.data());
      s.used = 0;
    }
    // Unspent keystream carries over between calls: after 20 bytes, `used` is 4 and the next call
    // starts with the 12 bytes left.
    const size_t take = std::min(s.stream.size() - s.used, data.size() - i);
    for (size_t k = 0; k < take; ++k) data[i + k] ^= s.stream[s.used + k];
    s.used += take;
    i += take;
  }
}

// Finishing ends the HMAC, so call this once, after all the data. It compares as many leading
// bytes of the 20-byte MAC as the code has, in constant time; a failed finish counts as no match.
bool AesReader::matches(std::span<const uint8_t, kCodeSize> code) {
  std::array<uint8_t, 20> mac;
  const bool ok = mbedtls_md_hmac_finish(&s_->hmac, mac.data()) == 0 &&
                  mbedtls_ct_memcmp(mac.data(), code.data(), code.size()) == 0;
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return ok;
}

}  // namespace quorvel::zip
