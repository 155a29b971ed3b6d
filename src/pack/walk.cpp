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

}  // namespace quorvel
