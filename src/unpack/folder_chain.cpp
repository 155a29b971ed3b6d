#include "unpack/folder_chain.h"

#include <algorithm>
#include <cerrno>

namespace quorvel {
namespace {

constexpr uint32_t kFolderMode = 0700;

}  // namespace

FolderChain::FolderChain(Folder target, std::string targetPath, Quarantine mark)
    : mark_(std::move(mark)), path_(std::move(targetPath)) {
  Level root;
  root.folder = std::make_shared<const Folder>(std::move(target));
  root.pathSize = path_.size();
  levels_.push_back(std::move(root));
}

// Leaves the last folder; the one above it is opened again if it was closed.
Error FolderChain::pop() {
  Level done = std::move(levels_.back());
  levels_.pop_back();
  Level& up = levels_.back();
  path_.resize(up.pathSize);
  relative_.resize(up.relativeSize);
  if (up.folder) return {};
  Result<Folder> parent = done.folder->openParent(path_);
  if (!parent.ok()) return parent.error();
  Result<FileStatus> status = parent.value().status(path_);
  if (!status.ok()) return status.error();
  if (FileIdentity{status.value().device, status.value().inode} != up.identity) {
    // Moved while the chain was below it: not the folder made there.
    return Error::system("mkdir", path_, ENOTDIR);
  }
  up.folder = std::make_shared<const Folder>(std::move(parent.value()));
  firstOpen_ = levels_.size() - 1;
  return {};
}

Result<std::shared_ptr<const Folder>> FolderChain::reach(std::string_view relative) {
  // The deepest level whose path `relative` begins with, piece by piece:
  // most often the last one, told by one comparison of the whole.
  const auto within = [&](size_t size) {
    return size == relative.size() || (size < relative.size() && relative[size] == '/');
  };
  size_t keep = levels_.size() - 1;
  if (!(within(relative_.size()) && relative.starts_with(relative_))) {
    const size_t common = static_cast<size_t>(
        std::mismatch(relative_.begin(), relative_.end(), relative.begin(), relative.end()).first -
        relative_.begin());
    while (keep > 0) {
      const size_t size = levels_[keep].relativeSize;
      if (size <= common && within(size)) break;
      --keep;
    }
  }
  while (levels_.size() > keep + 1) {
    if (Error err = pop()) return err;
  }
  size_t at = relative_.size() == 0 ? 0 : relative_.size() + 1;
  while (at < relative.size()) {
    const size_t slash = std::min(relative.find('/', at), relative.size());
    const std::string piece(relative.substr(at, slash - at));
    at = slash + 1;
    const size_t pathSize = path_.size();
    path_ += '/';
    path_ += piece;
    Result<Folder::Made> made =
        levels_.back().folder->makeOrOpenFolder(piece, path_, kFolderMode, mark_);
    if (!made.ok()) {
      path_.resize(pathSize);
      return made.error();
    }
    if (!relative_.empty()) relative_ += '/';
    relative_ += piece;
    Level level;
    level.folder = std::make_shared<const Folder>(std::move(made.value().folder));
    level.identity = made.value().identity;
    level.pathSize = path_.size();
    level.relativeSize = relative_.size();
    levels_.push_back(std::move(level));
    if (levels_.size() - firstOpen_ > kHeld) levels_[firstOpen_++].folder.reset();
  }
  return levels_.back().folder;
}

}  // namespace quorvel
