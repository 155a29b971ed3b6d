#include "pack/walk.h"

#include <algorithm>

#include "base/path.h"

namespace quorvel {
namespace {

Error visitTree(WalkEntry& entry, const VisitFn& visit) {
  const Visit first = visit(entry);
  if (first.err) return first.err;
  if (!entry.status.mode.isFolder() || first.skipFolder) return {};

  Result<std::vector<std::string>> names = readFolder(entry.path);
  if (names.err) {
    entry.err = names.err;
    const Visit second = visit(entry);
    return second.skipFolder ? Error{} : second.err;
  }
  // std::string compares as unsigned bytes: byte order, whatever the locale.
  std::sort(names.value.begin(), names.value.end());
  for (const std::string& name : names.value) {
    WalkEntry child;
    child.path = joinPath(entry.path, name);
    child.relative = joinPath(entry.relative, name);
    child.name = name;
    Result<FileStatus> status = linkStatus(child.path);
    child.status = status.value;
    child.err = std::move(status.err);
    if (child.err) {
      const Visit failed = visit(child);
      if (failed.err) return failed.err;
      continue;
    }
    if (Error err = visitTree(child, visit)) return err;
  }
  return {};
}

}  // namespace

Error walk(const std::string& root, const VisitFn& visit) {
  const std::string rootName = baseName(root);
  WalkEntry entry{root, std::string(1, '.'), rootName, {}, {}};
  Result<FileStatus> status = linkStatus(root);
  if (status.err) {
    entry.err = std::move(status.err);
    return visit(entry).err;
  }
  entry.status = status.value;
  return visitTree(entry, visit);
}

}  // namespace quorvel
