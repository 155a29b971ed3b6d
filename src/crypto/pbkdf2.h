#pragma once

// PBKDF2-HMAC-SHA1 on SHA-1's block function from BoringSSL's assembly
// (third_party/sha1-glue): only the loop is here, to spend two SHA-1 blocks
// a round instead of Mbed TLS's four.

#include <cstdint>
#include <span>

namespace quorvel::crypto {

// PBKDF2-HMAC-SHA1 (RFC 8018) of `password` and `salt` with `rounds` >= 1
// rounds, filling `out`. The same bytes as Mbed TLS's PBKDF2, but each HMAC
// starts from states that have taken the pads once, so a round costs two
// SHA-1 blocks instead of its four: AES entries need 1,000 rounds each.
void pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                    uint32_t rounds, std::span<uint8_t> out);

}  // namespace quorvel::crypto
