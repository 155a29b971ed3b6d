#include "pack/walk.h"

#include <algorithm>

#include "base/messages.h"
#include "base/path.h"

namespace quorvel {
namespace {

bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.mode.kinds == b.mode.kinds;
}

Error replaced(const std::string& path) {
  return Error::message(messages::kLinkOrSpecialFile, path);
}

// Why opening `path` failed: when what is there now is not what was visited
// (a link fails the open, a socket cannot be opened), the replacement;
// otherwise the system's failure as it came.
Error openFailure(const std::string& path, const FileStatus& visited, Error err) {
  Result<FileStatus> now = linkStatus(path);
  if (now.ok() && !sameFile(now.value(), visited)) return replaced(path);
  return err;
}

// The folder's names, if the folder opened is the one visited.
Result<std::vector<std::string>> listVisited(const WalkEntry& entry) {
  FileStatus opened;
  Result<std::vector<std::string>> names = readFolder(entry.path, &opened);
  if (!names.ok()) return openFailure(entry.path, entry.status, names.error());
  if (!sameFile(opened, entry.status)) return replaced(entry.path);
  return names;
}

Error visitTree(WalkEntry& entry, const VisitFn& visit) {
  const Visit first = visit(entry);
  if (first.err) return first.err;
  if (!entry.status.mode.isFolder() || first.skipFolder) return {};

  Result<std::vector<std::string>> names = listVisited(entry);
  if (!names.ok()) {
    entry.err = names.error();
    const Visit second = visit(entry);
    return second.skipFolder ? Error{} : second.err;
  }
  // std::string compares as unsigned bytes: byte order, whatever the locale.
  std::sort(names.value().begin(), names.value().end());
  for (const std::string& name : names.value()) {
    WalkEntry child;
    child.path = joinPath(entry.path, name);
    child.relative = joinPath(entry.relative, name);
    child.name = name;
    Result<FileStatus> status = linkStatus(child.path);
    if (!status.ok()) {
      child.err = status.error();
      const Visit failed = visit(child);
      if (failed.err) return failed.err;
      continue;
    }
    child.status = status.value();
    if (Error err = visitTree(child, visit)) return err;
  }
  return {};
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
  return visitTree(entry, visit);
}

Result<File> openVisited(const WalkEntry& entry) {
  Result<std::pair<File, FileStatus>> opened = File::openReadNoFollow(entry.path);
  if (!opened.ok()) return openFailure(entry.path, entry.status, opened.error());
  if (!sameFile(opened.value().second, entry.status)) return replaced(entry.path);
  return std::move(opened.value().first);
}

}  // namespace quorvel
