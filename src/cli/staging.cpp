#include "cli/staging.h"

#include <cstdlib>

#include "base/path.h"
#include "platform/platform.h"
#include "unicode/unicode.h"
#include "zip/volumes.h"

namespace quorvel {

Result<std::string> createStagingFolder(std::string_view saveFolder, uint32_t (*random)()) {
  std::string folder(saveFolder);
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  }
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  prefix += ".quorvel-";

  constexpr int kAttempts = 10000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = prefix + std::to_string(random());
    Error err = makeFolder(candidate, 0700);
    if (!err) return candidate;
    if (err.alreadyExists()) continue;
    if (err.notExist()) {
      // Say which folder is missing rather than the name we tried in it.
      Result<FileStatus> st = followStatus(folder);
      if (!st.ok()) return st.error();
    }
    return err;
  }
  return Error::exists("mkdirtemp", prefix + "*");
}

void removeStagingFolder(const std::string& staging) { removeAll(staging); }

ResultName packResultName(const std::vector<std::string>& sources) {
  if (sources.size() > 1) return {"Archive", ".zip"};
  return {unicode::nfc(baseName(sources.front())), ".zip"};
}

ResultName unpackResultName(std::string_view archive) {
  // A piece of a split archive (`name.zip.001`) is named for the archive.
  const zip::VolumeName volume = zip::parseVolumeName(archive);
  if (volume.kind == zip::VolumeName::Kind::piece) archive = volume.stem;
  std::string name = unicode::nfc(baseName(archive));
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.empty() || name == "." || name == "..") name = "Archive";
  return {std::move(name), ""};
}

ResultName itemResultName(std::string_view item, bool file) {
  const size_t dot = file ? item.rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot == 0) return {std::string(item), ""};
  return {std::string(item.substr(0, dot)), std::string(item.substr(dot))};
}

Published publish(const CancelToken& token, const std::string& target, std::string_view saveFolder,
                  const ResultName& result, RenameCalls calls) {
  // One for the whole series, so that a volume found without exclusive rename
  // is not asked again for every name.
  NoReplaceRenamer renamer(calls);
  for (int64_t counter = 1;; ++counter) {
    if (Error err = token.err()) return {{}, std::move(err)};
    std::string candidate = result.name;
    if (counter > 1) candidate += " (" + std::to_string(counter) + ")";
    candidate += result.extension;
    std::string path = joinPath(saveFolder, candidate);
    RenameOutcome renamed = renamer.rename(target, path);
    if (renamed.kind == RenameOutcome::moved) return {std::move(path), {}};
    if (renamed.kind == RenameOutcome::failed) return {std::move(path), std::move(renamed.err)};
  }
}

}  // namespace quorvel
