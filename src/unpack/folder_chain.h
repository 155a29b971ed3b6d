#pragma once

// The folders on the way from the extracted folder to the entry at hand,
// held open, so that making a folder or a file costs one name's lookup at any
// depth, and paths may pass the system's limit wherever each name fits the
// volume. Entries of one folder follow one another in most archives: the
// next entry's folders are those of the last, cut back and extended.
//
// Threads: used by the main thread only; the folders it hands out may be used
// (and kept open) by any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace quorvel {

class FolderChain {
 public:
  // At most this many folders below the extracted one are held open by the
  // chain; one closed on the way down is opened again from the one below it
  // (".."), checked to be the same folder, on the way back up.
  static constexpr size_t kHeld = 4;

  // `target`: the extracted folder, open, and its path.
  FolderChain(Folder target, std::string targetPath, Quarantine mark);

  // Makes the folders of `relative` (name pieces joined by "/", checked by the
  // name rules: none empty, "." or "..") that are missing, each with 0700 and
  // the mark, and gives the innermost, open; "" gives the extracted folder.
  // An existing folder is accepted, anything else in the way fails with
  // "mkdir PATH: not a directory" for its path.
  Result<std::shared_ptr<const Folder>> reach(std::string_view relative);

 private:
  struct Level {
    std::shared_ptr<const Folder> folder;  // null: closed
    FileIdentity identity;
    size_t pathSize = 0;      // of path_ up to this folder
    size_t relativeSize = 0;  // of relative_ up to this folder
  };

  Error pop();

  Quarantine mark_;
  std::vector<Level> levels_;  // [0]: the extracted folder, never closed
  std::string path_;           // the path of the last level
  std::string relative_;       // the same below the extracted folder
  size_t firstOpen_ = 1;       // levels from 1 below it are closed
};

}  // namespace quorvel
