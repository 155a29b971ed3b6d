/*
 * Checks the naming rules for volumes, then reads real files in a temporary folder through Volumes
 * and compares the result with the same bytes kept in memory. makeSet writes the files and returns
 * their joined content with their paths and sizes; readAll turns a read into a string to compare.
 * The sets are made with no file open, so the reads also exercise opening on demand, eviction and
 * the size check.
 */
#include "zip/volumes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "base/messages.h"
#include "support/temp_dir.h"

namespace quorvel::zip {
namespace {

using Kind = VolumeName::Kind;
using testing::TempDir;

// Single names must leave the other fields at their defaults, so their rows expect an empty stem
// and zeros. The rows also cover the digit limits: two are too few for a piece, and seven too
// many.
TEST(VolumeNames, TellPiecesAndSpannedVolumesFromOtherNames) {
  const struct {
    const char* path;
    Kind kind;
    const char* stem;
    uint32_t number;
    size_t width;
  } cases[] = {
      {"dir/set.zip.001", Kind::piece, "dir/set.zip", 1, 3},
      {"set.zip.0120", Kind::piece, "set.zip", 120, 4},
      {"dir/set.z01", Kind::spanned, "dir/set", 1, 2},
      {"set.Z12", Kind::spanned, "set", 12, 2},
      {"set.z100", Kind::spanned, "set", 100, 3},
      {"set.zip", Kind::single, "", 0, 0},
      {"set.01", Kind::single, "", 0, 0},   // two digits: no piece
      {"set.000", Kind::single, "", 0, 0},  // pieces count from 1
      {"set.z00", Kind::single, "", 0, 0},  // so do volumes
      {"set.z1", Kind::single, "", 0, 0},   // one digit
      {"set.zx1", Kind::single, "", 0, 0},
      {".001", Kind::single, "", 0, 0},       // a hidden name, not a piece
      {"a.001/set", Kind::single, "", 0, 0},  // the folder's name does not count
      {"set.1234567", Kind::single, "", 0, 0},
  };
  for (const auto& c : cases) {
    const VolumeName name = parseVolumeName(c.path);
    EXPECT_EQ(name.kind, c.kind) << c.path;
    EXPECT_EQ(name.stem, c.stem) << c.path;
    EXPECT_EQ(name.number, c.number) << c.path;
    EXPECT_EQ(name.width, c.width) << c.path;
  }
  // The letter case is checked apart because the table has no column for it.
  EXPECT_TRUE(parseVolumeName("set.Z01").upper);
  EXPECT_FALSE(parseVolumeName("set.z01").upper);
}

// Shows that padding is a minimum, as index 99 gives "z100", and that a dot in a folder's name is
// not taken for an extension.
TEST(VolumeNames, AreMadeInTheirSetsForm) {
  EXPECT_EQ(spannedVolumePath("dir/set.zip", 0), "dir/set.z01");
  EXPECT_EQ(spannedVolumePath("dir/set.zip", 9), "dir/set.z10");
  EXPECT_EQ(spannedVolumePath("set.ZIP", 1), "set.Z02");
  EXPECT_EQ(spannedVolumePath("set.zip", 99), "set.z100");
  EXPECT_EQ(spannedVolumePath("a.b/set", 0), "a.b/set.z01");
  EXPECT_EQ(piecePath("dir/set.zip", 7, 3), "dir/set.zip.007");
  EXPECT_EQ(piecePath("set.zip", 1000, 3), "set.zip.1000");
}

// Replaces a file that already exists, which a later test uses to change a volume. The temporary
// stream closes at the end of the statement, so the data can be read once this returns.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Volumes of 0 to 9 bytes, with an empty one among them, end to end.
struct Set {
  std::string whole;
  std::vector<Volumes::Volume> volumes;
};

// The fixed seed gives the same files on every run. Volume 3 is the empty one, so a set needs at
// least four volumes to have it.
Set makeSet(const TempDir& dir, size_t count) {
  Set set;
  std::mt19937 rng(7);
  for (size_t i = 0; i < count; ++i) {
    std::string data(i == 3 ? 0 : 1 + rng() % 9, '\0');
    for (char& c : data) c = static_cast<char>('a' + rng() % 26);
    std::string name = "v";
    name += std::to_string(i);
    const std::string path = dir / name;
    writeFile(path, data);
    set.whole += data;
    set.volumes.push_back({path, data.size()});
  }
  return set;
}

// The string is cut to the count actually read, so a short read shows up as a shorter string
// rather than as trailing zeros.
std::string readAll(const Volumes& v, uint64_t at, size_t n, Error* err = nullptr) {
  std::string out(n, '\0');
  ReadResult r = v.readAt(std::span(reinterpret_cast<uint8_t*>(out.data()), n), at);
  out.resize(r.n);
  if (err) *err = r.err;
  return out;
}

TEST(Volumes, ReadAcrossVolumesAsOneRunOfBytes) {
  TempDir dir;
  Set set = makeSet(dir, 6);
  // No files are handed over, so each volume is opened at its first read.
  Volumes v(set.volumes, {});
  EXPECT_EQ(v.size().value(), set.whole.size());
  for (uint64_t at = 0; at < set.whole.size(); ++at) {
    // No volume exceeds 9 bytes, so a full read of 17 has to cross at least one boundary.
    for (size_t n : {size_t{1}, size_t{5}, size_t{17}}) {
      const size_t want = std::min<size_t>(n, set.whole.size() - at);
      Error err;
      EXPECT_EQ(readAll(v, at, n, &err), set.whole.substr(at, want)) << at << " " << n;
      // End of file is expected only when fewer than n bytes remain; a read that stops exactly at
      // the end reports no error.
      EXPECT_EQ(err.isEof(), want < n) << at << " " << n;
    }
  }
  Error err;
  EXPECT_EQ(readAll(v, set.whole.size() + 5, 3, &err), "");
  EXPECT_TRUE(err.isEof());
  EXPECT_EQ(v.volumeAt(0), 0u);
  EXPECT_EQ(v.start(4), v.start(3));  // the empty one holds nothing
  // Volumes 3 and 4 start at the same position, and the lookup must pick the one with bytes in it.
  EXPECT_EQ(v.volumeAt(v.start(4)), 4u);
}

TEST(VolumesParallel, KeepFewOpenWhateverTheirNumberAndReaders) {
  TempDir dir;
  Set set = makeSet(dir, 40);
  Volumes v(set.volumes, {});
  // Taken while the set has nothing open yet, so the later count shows what the reads left held.
  const size_t before = freeDescriptors(100000);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // Each thread has its own generator, seeded by its index, so the positions it reads are the
      // same on every run.
      std::mt19937 rng(t);
      for (int i = 0; i < 2000; ++i) {
        const uint64_t at = rng() % set.whole.size();
        const size_t n = 1 + rng() % 20;
        // Near the end substr shortens its result just as the read does, so short reads compare
        // equal too.
        if (readAll(v, at, n) != set.whole.substr(at, n)) ++wrong;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Once the readers are done, no more than the few are held.
  EXPECT_GE(freeDescriptors(100000) + Volumes::kOpenAtOnce, before);
}

TEST(Volumes, OneCutOrGoneSinceItWasMeasuredIsAMissingPart) {
  TempDir dir;
  Set set = makeSet(dir, 3);
  Volumes v(set.volumes, {});
  // Changed after measuring but before the first read, so the size check on opening catches it.
  // The volume must have been measured at other than one byte, or the new content would pass that
  // check.
  writeFile(set.volumes[1].path, "x");
  Error err;
  readAll(v, 0, set.whole.size(), &err);
  // The sentence leaves out the name; the full text adds the volume's base name in brackets.
  EXPECT_EQ(err.sentence(), messages::kPartMissing.text);
  std::string expected(messages::kPartMissing.text);
  expected += " (v1)";
  EXPECT_EQ(err.text(), expected);
}

TEST(Volumes, OpeningOneThatIsNotThereNamesIt) {
  TempDir dir;
  Result<std::pair<File, uint64_t>> opened = openVolume(dir / "set.z03");
  ASSERT_FALSE(opened.ok());
  // The text is spelled out in full, so a change of wording fails here, and so would the temporary
  // folder's path appearing in it.
  EXPECT_EQ(opened.error().text(), "분할 압축 파일의 일부가 없습니다 (set.z03)");
}

}  // namespace
}  // namespace quorvel::zip
