#include "crypto/encrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/traditional.h"
#include "support/zip_crypto.h"

namespace quorvel::crypto {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> vec(std::string_view s) { return {s.begin(), s.end()}; }

// Lengths around the cipher's 16-byte blocks, and pieces that cut through
// them: the key stream must run on across calls.
const size_t kLengths[] = {0, 1, 15, 16, 17, 31, 33, 1000};

std::string content(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Encrypts `data` in pieces of `piece` bytes with `encrypt`.
template <class Encrypt>
std::vector<uint8_t> inPieces(std::string_view data, size_t piece, Encrypt encrypt) {
  std::vector<uint8_t> out = vec(data);
  for (size_t at = 0; at < out.size(); at += piece) {
    encrypt(std::span(out).subspan(at, std::min(piece, out.size() - at)));
  }
  return out;
}

// The tests' own writer of the traditional cipher (support/zip_crypto.h)
// gives the same bytes, and the reading half opens them.
TEST(ZipCryptoWriter, MatchesTheReferenceAndOpensWithTheReader) {
  const std::string password = "비밀 pass";
  for (size_t n : kLengths) {
    for (size_t piece : {size_t{1}, size_t{5}, size_t{16}, size_t{4096}}) {
      const std::string data = content(n);
      ZipCryptoWriter w(bytesOf(password));
      const auto header = w.header(std::span(bytesOf("0123456789a")).first<11>(), 0x73);
      const std::vector<uint8_t> body =
          inPieces(data, piece, [&](std::span<uint8_t> s) { w.encrypt(s); });
      std::vector<uint8_t> all(header.begin(), header.end());
      all.insert(all.end(), body.begin(), body.end());
      EXPECT_EQ(all, vec(testing::zipCryptoPayload(password, data, 0x73))) << n << "/" << piece;

      const Secret key{std::string_view(password)};
      std::optional<ZipCryptoKeys> keys = openZipCrypto(key, header, 0x73);
      ASSERT_TRUE(keys);
      std::vector<uint8_t> plain = body;
      keys->decrypt(plain);
      EXPECT_EQ(plain, vec(data));
    }
  }
}

// Salt, verifier, data and code are those of the tests' AES writer, which
// goes through Mbed TLS's own PBKDF2; the reading half opens and
// authenticates them, and refuses a wrong password or a changed byte.
TEST(AesWriter, MatchesTheReferenceAndOpensWithTheReader) {
  const std::string password = "급여 2026";
  const std::string salt = "saltsaltsaltsalt";
  prepareAes();
  for (size_t n : kLengths) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{4096}}) {
      const std::string data = content(n);
      AesWriter w(bytesOf(password), std::span(bytesOf(salt)).first<AesWriter::kSaltSize>());
      const std::vector<uint8_t> body =
          inPieces(data, piece, [&](std::span<uint8_t> s) { w.encrypt(s); });
      const auto verifier = w.verifier();
      const auto code = w.code();
      std::vector<uint8_t> all = vec(salt);
      all.insert(all.end(), verifier.begin(), verifier.end());
      all.insert(all.end(), body.begin(), body.end());
      all.insert(all.end(), code.begin(), code.end());
      EXPECT_EQ(all, vec(testing::aesPayload(password, AesWriter::kStrength, data)))
          << n << "/" << piece;

      const Secret key{std::string_view(password)};
      std::optional<AesReader> reader =
          AesReader::open(key, AesWriter::kStrength, bytesOf(salt), verifier);
      ASSERT_TRUE(reader);
      std::vector<uint8_t> plain = body;
      reader->decrypt(plain);
      EXPECT_EQ(plain, vec(data));
      EXPECT_TRUE(reader->matches(code));

      if (n > 0) {
        std::optional<AesReader> again =
            AesReader::open(key, AesWriter::kStrength, bytesOf(salt), verifier);
        std::vector<uint8_t> changed = body;
        changed[n / 2] ^= 1;
        again->decrypt(changed);
        EXPECT_FALSE(again->matches(code));
      }
    }
  }
  const Secret wrong{std::string_view("급여 2025")};
  AesWriter w(bytesOf(password), std::span(bytesOf(salt)).first<AesWriter::kSaltSize>());
  EXPECT_FALSE(AesReader::open(wrong, AesWriter::kStrength, bytesOf(salt), w.verifier()));
}

}  // namespace
}  // namespace quorvel::crypto
