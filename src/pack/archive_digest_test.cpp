// The archive a fixed tree packs into, byte for byte. A change that alters
// archives on purpose updates kDigest in the same commit and says why; any
// other change that moves it has changed the output by accident.

#include <gtest/gtest.h>
#include <mbedtls/sha1.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "pack/pack.h"
#include "support/temp_dir.h"
#include "support/text_like.h"
#include "support/time_zone.h"

namespace quorvel {
namespace {

using testing::readFile;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::textLike;
using testing::writeFile;

constexpr const char* kDigest = "956f0a1716d56f5b126c7ae0fe588477a762a8fd";

std::string sha1Hex(const std::string& bytes) {
  std::array<unsigned char, 20> digest{};
  EXPECT_EQ(mbedtls_sha1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         digest.data()),
            0);
  std::string out;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Bytes no compressor can shrink, the same on every run.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// The tree: folders, an empty file, a short text, a composed name that must
// come out NFC, one text of 2.5 MiB (several restart blocks for the workers)
// and one file of noise (stored blocks). Contents, modes and times fixed.
void makeTree(const std::string& root) {
  ASSERT_FALSE(makeFolders(root + "/sub/deeper", 0755));
  writeFile(root + "/empty", "");
  writeFile(root + "/readme.txt", "a short text that stays short\n");
  writeFile(root + "/sub/Cafe\xcc\x81.txt", "decomposed e acute in the name\n");
  writeFile(root + "/sub/big.txt", textLike(2'621'440 + 123, 7));
  writeFile(root + "/sub/deeper/noise.bin", noise(1'048'576 + 45, 11));
  const char* files[] = {"empty", "readme.txt", "sub/Cafe\xcc\x81.txt", "sub/big.txt",
                         "sub/deeper/noise.bin"};
  int64_t when = 1'700'000'000;  // 2023-11-14, an even second
  for (const char* f : files) {
    const std::string path = root + "/" + f;
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_FALSE(setModified(path, {when, 0}));
    when += 3'602;
  }
  // Folders last, deepest first: writing into a folder moves its time.
  for (const char* d : {"sub/deeper", "sub", ""}) {
    const std::string path = *d ? root + "/" + d : root;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_FALSE(setModified(path, {when, 0}));
    when += 86'400;
  }
}

TEST(ArchiveDigestParallel, AFixedTreePacksToTheCommittedBytesWithOneAndFourWorkers) {
  // In UTC, as the committed digest was taken.
  ScopedTimeZone utc("UTC");
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeTree(dir / "tree"));
  for (unsigned workers : {1u, 4u}) {
    const std::string out = dir / ("out" + std::to_string(workers) + ".zip");
    ASSERT_FALSE(pack(CancelToken(), out, {}, {dir / "tree"}, workers));
    EXPECT_EQ(sha1Hex(readFile(out)), kDigest) << workers << " workers";
  }
}

}  // namespace
}  // namespace quorvel
