#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace quorvel {

// One entry the walk visits.
// Valid only during the visit.
struct WalkEntry {
  std::string path;       // the root path joined with the names below it
  std::string relative;   // the path below the root; "." for the root itself
  std::string_view name;  // own name: the last element of path
  FileStatus status;      // link-level; valid only when err is empty
  Error err;              // the walk's failure for this entry: no status, or contents unreadable
  size_t depth = 0;       // 0 for the root, 1 for what its folder holds, and so on
  // The open folder that holds the entry, where `name` is found; nullptr
  // for the root, which is found by its path.
  const Folder* folder = nullptr;
};

// What the per-entry procedure answers: an error ends the walk; skipFolder
// keeps the walk out of a folder (and is ignored for anything else).
struct Visit {
  Error err;
  bool skipFolder = false;
};

using VisitFn = std::function<Visit(const WalkEntry&)>;

// Visits `root` and everything below it, depth first, each folder before its
// contents and the contents in byte order of their names. Links are never
// followed. A root without status is visited once with that failure; a folder
// whose contents cannot be read is visited a second time with that failure.
// A folder's names are read whole before any of them is visited. Every call
// names one entry in a folder held open, so an entry costs the same at any
// depth and paths may pass the system's limit; the walk holds at most two
// folders open (a third and a copy for a moment), and opens a folder it
// closed on the way down again from below, on the way back up. Its depth is
// bounded by memory only (no recursion).
//
// Between a look at an entry and its use, someone may put something else at
// its path. A folder is listed only if the folder opened has the device,
// inode and kind of the status visited; anything else there (a link, a
// special file, another folder) is a failure of the folder's contents with
// the links-and-special-files message for its path. A folder that is not the
// one left when the walk comes back up to it (the folder below was moved
// elsewhere) ends the walk with that message for its path.
Error walk(const std::string& root, const VisitFn& visit);

// Opens a visited file for reading only if it is still the file visited,
// by the same rule: a link is not followed, a named pipe or device cannot
// block the open, and a different device, inode or kind fails with the
// links-and-special-files message for `entry.path`. Other failures are the
// system's.
Result<File> openVisited(const WalkEntry& entry);

}  // namespace quorvel
