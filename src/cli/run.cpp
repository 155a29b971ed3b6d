#include "cli/run.h"

#include "base/messages.h"
#include "base/path.h"
#include "cli/staging.h"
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

}  // namespace

Operations realOperations(const Secret* password) {
  return {
      [](const CancelToken& token, const std::string& target, FileIdentity staging,
         const std::vector<std::string>& sources) { return pack(token, target, staging, sources); },
      [password](const CancelToken& token, const std::string& archive, const std::string& target) {
        return unpack(token, archive, target, 0, password);
      }};
}

RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops) {
  if (args.size() < 3) return fail(Error::message(messages::kChooseArguments));
  const std::string& operation = args[0];
  const std::string& saveFolder = args[1];
  const std::vector<std::string> sources(args.begin() + 2, args.end());

  Result<std::string> staging = createStagingFolder(saveFolder);
  if (!staging.ok()) return fail(staging.error());
  StagingGuard guard(staging.value());
  const std::string target = joinPath(staging.value(), "result");

  ResultName name;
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
    if (Error err = ops.unpack(token, sources.front(), target)) return fail(err);
    name = unpackResultName(sources.front());
  } else {
    return fail(Error::message(messages::kUnknownOperation));
  }

  Published published = publish(token, target, saveFolder, name);
  return {std::move(published.path), std::move(published.err)};
}

}  // namespace quorvel
