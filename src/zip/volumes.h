#pragma once

// Archives split into volumes, read as one run of bytes.
//
// Two kinds are met. A spanned or split archive (`name.z01`, `name.z02`, …,
// `name.zip` last) counts its offsets from the start of each volume and says
// in its records which volume holds what; `Volumes::start` turns a volume
// and an offset into a position in the whole. An archive cut into pieces
// (`name.zip.001`, `name.zip.002`, …) is an ordinary archive once the pieces
// stand end to end. Either way the volumes are found by name in the folder
// of the part given, and nothing is copied: reads go to the volume that
// holds the bytes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/platform.h"

namespace quorvel::zip {

// What the name of a part says about its set.
struct VolumeName {
  enum class Kind {
    single,   // any other name: an archive of its own, or the last volume of a spanned set
    spanned,  // `stem.zNN`: a volume of a spanned set other than the last
    piece,    // `stem.NNN`: a piece of an archive cut into pieces
  };
  Kind kind = Kind::single;
  std::string stem;     // the path without the volume's extension
  uint32_t number = 0;  // NN or NNN
  size_t width = 0;     // how many digits the number is written with
  bool upper = false;   // spanned: "Z01" rather than "z01"
};

VolumeName parseVolumeName(std::string_view path);

// The path of volume `index` (0-based, not the last) of the spanned set whose
// last volume is `last` (`stem.zip`): `stem.z01`, … in the letter case of the
// last one's extension.
std::string spannedVolumePath(std::string_view last, size_t index);
// The path of piece `number` (1-based), written with at least `width` digits.
std::string piecePath(std::string_view stem, uint32_t number, size_t width);

// The volumes of one set, end to end. At most kOpenAtOnce of them are open
// at a time (the ones read last), so a set of hundreds of volumes needs no
// more descriptors than a small one; the number open never grows past what
// it was when the set was made, apart from a volume a reader still holds
// while another is opened.
//
// Threads: readAt and size may be called from any number of threads at once.
class Volumes final : public PositionalReader {
 public:
  static constexpr size_t kOpenAtOnce = 8;

  struct Volume {
    std::string path;
    uint64_t size = 0;
  };

  // Takes the volumes already opened and measured, in order; every one of
  // `open` (one per volume, or closed) stays open until evicted.
  Volumes(std::vector<Volume> volumes, std::vector<File> open);

  ReadResult readAt(std::span<uint8_t> buf, uint64_t offset) const override;
  Result<uint64_t> size() const override { return total_; }

  size_t count() const { return volumes_.size(); }
  const Volume& volume(size_t index) const { return volumes_[index]; }
  // Where volume `index` begins in the whole.
  uint64_t start(size_t index) const { return starts_[index]; }
  // The volume that holds position `offset` (the last one for the end).
  size_t volumeAt(uint64_t offset) const;

 private:
  Result<std::shared_ptr<const File>> file(size_t index) const;

  std::vector<Volume> volumes_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;

  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<const File>> open_;  // per volume; guarded
  mutable std::vector<uint64_t> lastUsed_;                 // per volume; guarded
  mutable uint64_t clock_ = 0;                             // guarded
};

// Opens `path` and measures it for a set; a volume that does not exist is
// the part-missing sentence about its base name.
Result<std::pair<File, uint64_t>> openVolume(const std::string& path);

// The part-missing sentence about the volume at `path`.
Error partMissing(std::string_view path);

}  // namespace quorvel::zip
