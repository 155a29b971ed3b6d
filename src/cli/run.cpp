#include "cli/run.h"

#include <cstdlib>

#include "base/messages.h"
#include "base/path.h"
#include "cli/staging.h"
#include "names/component.h"
#include "pack/pack.h"
#include "unpack/unpack.h"

namespace quorvel {
namespace {

// Removes the staging folder when run returns, after the return value is
// settled, whatever the path out.
class StagingGuard {
 public:
  explicit StagingGuard(std::string path) : path_(std::move(path)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() { removeStagingFolder(path_); }

 private:
  std::string path_;
};

RunResult fail(Error err) { return {{}, std::move(err)}; }

// The encoding that the environment says names without the UTF-8 flag are
// in: nothing when QUORVEL_NAME_ENCODING is unset or empty (unpack guesses).
Result<std::optional<NameEncoding>> chosenNameEncoding() {
  const char* value = std::getenv("QUORVEL_NAME_ENCODING");
  if (value == nullptr || *value == '\0') return std::optional<NameEncoding>();
  const std::optional<NameEncoding> encoding = parseNameEncoding(value);
  if (!encoding) return Error::message(messages::kUnknownNameEncoding, quotedName(value));
  return encoding;
}

// Whether unpack publishes the archive's folder always, or the one item at
// the top when there is only one: QUORVEL_NEW_FOLDER, unset or empty meaning
// always.
enum class NewFolder { always, ifNeeded };
Result<NewFolder> chosenNewFolder() {
  const char* value = std::getenv("QUORVEL_NEW_FOLDER");
  if (value == nullptr || *value == '\0') return NewFolder::always;
  const std::string_view text(value);
  if (text == "always") return NewFolder::always;
  if (text == "if-needed") return NewFolder::ifNeeded;
  return Error::message(messages::kUnknownNewFolder, quotedName(text));
}

}  // namespace

Operations realOperations(Progress* progress, const Secret* password) {
  return {[progress](const CancelToken& token, const std::string& target, FileIdentity staging,
                     const std::vector<std::string>& sources) {
            return pack(token, target, staging, sources, 0, progress);
          },
          [progress, password](const CancelToken& token, const std::string& archive,
                               const std::string& target, std::optional<NameEncoding> nameEncoding,
                               TopItems& top) {
            UnpackOptions options;
            options.nameEncoding = nameEncoding;
            options.progress = progress;
            options.password = password;
            options.topItems = &top;
            return unpack(token, archive, target, options);
          }};
}

RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops) {
  if (args.size() < 3) return fail(Error::message(messages::kChooseArguments));
  const std::string& operation = args[0];
  const std::string& saveFolder = args[1];
  const std::vector<std::string> sources(args.begin() + 2, args.end());
  // Checked before anything is made: a wrong value must not cost a run.
  std::optional<NameEncoding> nameEncoding;
  NewFolder newFolder = NewFolder::always;
  if (operation == "unpack") {
    Result<std::optional<NameEncoding>> chosen = chosenNameEncoding();
    if (!chosen.ok()) return fail(chosen.error());
    nameEncoding = chosen.value();
    Result<NewFolder> folder = chosenNewFolder();
    if (!folder.ok()) return fail(folder.error());
    newFolder = folder.value();
  }

  Result<std::string> staging = createStagingFolder(saveFolder);
  if (!staging.ok()) return fail(staging.error());
  StagingGuard guard(staging.value());
  const std::string target = joinPath(staging.value(), "result");

  ResultName name;
  std::string published = target;  // what is renamed into the save folder
  if (operation == "pack") {
    Result<FileStatus> identity = followStatus(staging.value());
    if (!identity.ok()) return fail(identity.error());
    const FileStatus& st = identity.value();
    if (Error err = ops.pack(token, target, {st.device, st.inode}, sources)) {
      return fail(err);
    }
    name = packResultName(sources);
  } else if (operation == "unpack") {
    if (sources.size() != 1) return fail(Error::message(messages::kChooseOneArchive));
    TopItems top;
    if (Error err = ops.unpack(token, sources.front(), target, nameEncoding, top)) {
      return fail(err);
    }
    const std::optional<std::string_view> only = top.only();
    if (newFolder == NewFolder::ifNeeded && only) {
      published = joinPath(target, std::string(*only));
      name = itemResultName(*only, top.onlyIsFile());
    } else {
      name = unpackResultName(sources.front());
    }
  } else {
    return fail(Error::message(messages::kUnknownOperation));
  }

  Published result = publish(token, published, saveFolder, name);
  return {std::move(result.path), std::move(result.err)};
}

}  // namespace quorvel
