#include "pack/walk.h"

#include <algorithm>

#include "base/messages.h"
#include "base/path.h"

namespace quorvel {
namespace {

// Folders held open at once on the way down: the one being listed and its
// parent. A folder closed on the way down is opened again from its child
// (".."), which only ever happens from a folder the walk has looked up names
// in, so its search permission is known.
constexpr size_t kHeldFolders = 2;

bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.mode.kinds == b.mode.kinds;
}

Error replaced(const std::string& path) {
  return Error::message(messages::kLinkOrSpecialFile, path);
}

// Where a visited entry is: the open folder holding it and its name there, or
// the working folder and its path (the root).
const Folder& folderOf(const WalkEntry& entry) {
  return entry.folder != nullptr ? *entry.folder : Folder::current();
}
std::string nameIn(const WalkEntry& entry) {
  return entry.folder != nullptr ? std::string(entry.name) : entry.path;
}

// Why opening the entry failed: when what is there now is not what was
// visited (a link fails the open, a socket cannot be opened), the
// replacement; otherwise the system's failure as it came.
Error openFailure(const WalkEntry& entry, Error err) {
  Result<FileStatus> now = folderOf(entry).linkStatus(nameIn(entry), entry.path);
  if (now.ok() && !sameFile(now.value(), entry.status)) return replaced(entry.path);
  return err;
}

// A folder on the walk's way down: its sorted names and the next to visit.
struct Level {
  Folder folder;  // closed when more than kHeldFolders lie below it
  FileStatus status;
  std::vector<std::string> names;
  size_t next = 0;
  size_t pathPrefix = 0;      // its path and a "/", as its children's paths start
  size_t relativePrefix = 0;  // the same for the relative path
};

// Opens and lists the visited folder, if it is still the one visited.
Result<Level> openVisitedFolder(const WalkEntry& entry) {
  Result<Folder> opened = folderOf(entry).openFolder(nameIn(entry), entry.path);
  if (!opened.ok()) return openFailure(entry, opened.error());
  Level level;
  level.folder = std::move(opened.value());
  Result<FileStatus> status = level.folder.status(entry.path);
  if (!status.ok()) return status.error();
  if (!sameFile(status.value(), entry.status)) return replaced(entry.path);
  level.status = entry.status;
  Result<std::vector<std::string>> names = level.folder.names(entry.path);
  if (!names.ok()) return names.error();
  level.names = std::move(names.value());
  // std::string compares as unsigned bytes: byte order, whatever the locale.
  std::sort(level.names.begin(), level.names.end());
  return level;
}

// Visits a folder's contents, depth first, holding at most kHeldFolders of
// the folders on the way down open. Every path is the one before it cut back
// and extended by a name: nothing is cleaned again, and no call resolves more
// than one name, so an entry costs the same at any depth.
Error visitBelow(Level root, WalkEntry& entry, const VisitFn& visit) {
  std::vector<Level> levels;
  levels.push_back(std::move(root));
  size_t firstOpen = 0;  // levels below it are closed
  for (;;) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      Level done = std::move(levels.back());
      levels.pop_back();
      if (levels.empty()) return {};
      Level& up = levels.back();
      if (!up.folder.isOpen()) {
        // Closed on the way down: open it again from below, and only if it is
        // still the folder that was left (the one below may have moved).
        // Its path, without its children's "/" (the root "/" keeps it).
        const std::string upPath =
            up.pathPrefix == 0 ? std::string(1, '.')
                               : entry.path.substr(0, std::max<size_t>(up.pathPrefix - 1, 1));
        Result<Folder> parent = done.folder.openParent(upPath);
        if (!parent.ok()) return parent.error();
        Result<FileStatus> status = parent.value().status(upPath);
        if (!status.ok()) return status.error();
        if (!sameFile(status.value(), up.status)) return replaced(upPath);
        up.folder = std::move(parent.value());
        firstOpen = levels.size() - 1;
      }
      continue;
    }
    const std::string& name = level.names[level.next++];
    entry.path.resize(level.pathPrefix);
    entry.path += name;
    entry.relative.resize(level.relativePrefix);
    entry.relative += name;
    entry.name = name;
    entry.depth = levels.size();
    entry.folder = &level.folder;
    entry.err = {};
    Result<FileStatus> status = level.folder.linkStatus(name, entry.path);
    if (!status.ok()) {
      entry.status = {};
      entry.err = status.error();
      if (Visit failed = visit(entry); failed.err) return failed.err;
      continue;
    }
    entry.status = status.value();
    const Visit first = visit(entry);
    if (first.err) return first.err;
    if (!entry.status.mode.isFolder() || first.skipFolder) continue;

    Result<Level> child = openVisitedFolder(entry);
    if (!child.ok()) {
      entry.err = child.error();
      const Visit second = visit(entry);
      if (second.skipFolder) continue;
      if (second.err) return second.err;
      continue;
    }
    child.value().pathPrefix = entry.path.size() + 1;
    child.value().relativePrefix = entry.relative.size() + 1;
    entry.path += '/';
    entry.relative += '/';
    levels.push_back(std::move(child.value()));
    if (levels.size() - firstOpen > kHeldFolders) levels[firstOpen++].folder.close();
  }
}

}  // namespace

Error walk(const std::string& root, const VisitFn& visit) {
  const std::string rootName = baseName(root);
  // Built whole: assigning "." afterwards trips a false GCC 12 -Wrestrict.
  WalkEntry entry{root, std::string(1, '.'), rootName, {}, {}};
  Result<FileStatus> status = linkStatus(root);
  if (!status.ok()) {
    entry.err = status.error();
    return visit(entry).err;
  }
  entry.status = status.value();
  const Visit first = visit(entry);
  if (first.err) return first.err;
  if (!entry.status.mode.isFolder() || first.skipFolder) return {};

  Result<Level> level = openVisitedFolder(entry);
  if (!level.ok()) {
    entry.err = level.error();
    const Visit second = visit(entry);
    return second.skipFolder ? Error{} : second.err;
  }
  // The root's path is cleaned once; every path below extends it.
  std::string prefix = cleanPath(root);
  if (prefix == ".") {
    prefix.clear();
  } else if (prefix != "/") {
    prefix += '/';
  }
  level.value().pathPrefix = prefix.size();
  level.value().relativePrefix = 0;
  entry.path = std::move(prefix);
  entry.relative.clear();
  return visitBelow(std::move(level.value()), entry, visit);
}

Result<File> openVisited(const WalkEntry& entry) {
  Result<std::pair<File, FileStatus>> opened =
      folderOf(entry).openReadNoFollow(nameIn(entry), entry.path);
  if (!opened.ok()) return openFailure(entry, opened.error());
  if (!sameFile(opened.value().second, entry.status)) return replaced(entry.path);
  return std::move(opened.value().first);
}

}  // namespace quorvel
