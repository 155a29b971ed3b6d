#include "crypto/pbkdf2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "base/secret.h"
#include "sha1-glue/sha1_blocks.h"

namespace quorvel::crypto {

namespace {

constexpr size_t kSha1Block = 64;
constexpr size_t kSha1Size = 20;
constexpr std::array<uint32_t, 5> kSha1Start = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                0xC3D2E1F0};

void putBigEndian(const uint32_t (&state)[5], uint8_t* out) {
  for (size_t i = 0; i < 5; ++i) {
    uint32_t word = state[i];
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
  const size_t blocks = rest + 1 + 8 <= kSha1Block ? 1 : 2;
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
  message[kSha1Size] = 0x80;
  message[kSha1Block - 2] = 672 >> 8;
  message[kSha1Block - 1] = 672 & 0xFF;
  std::vector<uint8_t> first(salt.begin(), salt.end());
  first.resize(salt.size() + 4);
  uint32_t state[5], sum[5];
  for (uint32_t index = 1, done = 0; done < out.size(); ++index) {
    for (size_t i = 0; i < 4; ++i)
      first[salt.size() + i] = static_cast<uint8_t>(index >> (24 - 8 * i));
    std::copy(inner, inner + 5, state);
    finishSha1(state, kSha1Block, first, message.data());
    std::copy(outer, outer + 5, state);
    quorvel_sha1_blocks(state, message.data(), 1);
    std::copy(state, state + 5, sum);  // summed as numbers, written out once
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

}  // namespace quorvel::crypto
