#include "cli/run.h"

#include <cstdlib>

#include "base/messages.h"
#include "base/path.h"
#include "cli/list_output.h"
#include "cli/staging.h"
#include "names/component.h"
#include "pack/pack.h"
#include "platform/descriptor.h"
#include "unicode/codepage.h"
#include "unicode/unicode.h"
#include "unpack/list.h"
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

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string_view> setting(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

// What pack encrypts with: the cipher QUORVEL_ENCRYPTION names and the
// password's bytes, in QUORVEL_PASSWORD_ENCODING when it names an encoding.
struct PackEncryption {
  zip::Cipher cipher = zip::Cipher::none;
  Secret password;
};

Result<PackEncryption> chosenEncryption(const Secret* given) {
  std::optional<zip::Cipher> cipher;
  if (const auto value = setting("QUORVEL_ENCRYPTION")) {
    if (!(cipher = parseCipher(*value)))
      return Error::message(messages::kUnknownEncryption, quotedName(*value));
  }
  std::optional<NameEncoding> encoding;
  if (const auto value = setting("QUORVEL_PASSWORD_ENCODING")) {
    if (!(encoding = parseNameEncoding(*value)))
      return Error::message(messages::kUnknownPasswordEncoding, quotedName(*value));
  }
  const bool havePassword = given != nullptr && given->size() > 0;
  if (!cipher) {
    if (havePassword) return Error::message(messages::kPasswordWithoutEncryption);
    return PackEncryption{};
  }
  if (!havePassword) return Error::message(messages::kEncryptionWithoutPassword);
  PackEncryption out{*cipher, Secret(given->bytes())};
  if (!encoding) return out;
  const Error unwritable =
      Error::message(messages::kPasswordNotEncodable, nameEncodingLabel(*encoding));
  if (!unicode::isWellFormedUtf8(given->view())) return unwritable;
  const std::optional<unicode::CodePage> page = codePageOf(*encoding);
  if (!page) return out;  // UTF-8: the text as given
  // Windows' input gives composed text; a Mac may hand decomposed Hangul.
  std::string composed = unicode::nfc(given->view());
  std::string encoded;
  const bool written = unicode::encodeCodePage(*page, composed, encoded);
  if (written) out.password = Secret(encoded);
  clearBytes(composed.data(), composed.size());
  clearBytes(encoded.data(), encoded.size());
  if (!written) return unwritable;
  return out;
}

// The descriptor QUORVEL_ENTRIES_FD names, or nothing when it is unset.
Result<std::optional<int>> chosenEntriesDescriptor() {
  const char* value = std::getenv("QUORVEL_ENTRIES_FD");
  if (value == nullptr) return std::optional<int>();
  const std::optional<int> fd = descriptorNumber(value);
  if (!fd) {
    return Error::message(messages::kEntriesUnreadable,
                          std::string("QUORVEL_ENTRIES_FD=").append(value));
  }
  return fd;
}

// list and test: one archive, no save folder, nothing made.
RunResult inspect(const CancelToken& token, const std::vector<std::string>& args,
                  const Operations& ops) {
  if (args.size() != 2) return fail(Error::message(messages::kChooseOneArchive));
  const std::string& archive = args[1];
  Result<std::optional<NameEncoding>> chosen = chosenNameEncoding();
  if (!chosen.ok()) return fail(chosen.error());
  if (args[0] == "list") {
    if (Error err = ops.list(token, archive, chosen.value())) return fail(err);
    return {archive, {}, false};
  }
  Result<std::optional<int>> entries = chosenEntriesDescriptor();
  if (!entries.ok()) return fail(entries.error());
  if (Error err = ops.test(token, archive, chosen.value(), entries.value())) return fail(err);
  return {archive, {}};
}

}  // namespace

Operations realOperations(Progress* progress, const Secret* password) {
  return {
      [progress](const CancelToken& token, const std::string& target, FileIdentity staging,
                 const std::vector<std::string>& sources, const zip::Encrypting& encrypting) {
        return pack(token, target, staging, sources, 0, progress, encrypting);
      },
      [progress, password](const CancelToken& token, const std::string& archive,
                           const std::string& target, std::optional<NameEncoding> nameEncoding,
                           std::optional<int> entriesFd, TopItems& top) {
        UnpackOptions options;
        options.nameEncoding = nameEncoding;
        options.progress = progress;
        options.password = password;
        options.entriesFd = entriesFd;
        options.topItems = &top;
        return unpack(token, archive, target, options);
      },
      [progress, password](const CancelToken& token, const std::string& archive,
                           std::optional<NameEncoding> nameEncoding) {
        ListOptions options;
        options.nameEncoding = nameEncoding;
        options.progress = progress;
        options.password = password;
        ListWriter out;
        if (Error err = listArchive(token, archive, options, [&out](const ListedEntry& entry) {
              return out.write(entry);
            })) {
          return err;
        }
        return out.flush();
      },
      [progress, password](const CancelToken& token, const std::string& archive,
                           std::optional<NameEncoding> nameEncoding, std::optional<int> entriesFd) {
        UnpackOptions options;
        options.nameEncoding = nameEncoding;
        options.progress = progress;
        options.password = password;
        options.entriesFd = entriesFd;
        options.testOnly = true;
        return unpack(token, archive, {}, options);
      },
      password};
}

RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops) {
  if (!args.empty() && (args[0] == "list" || args[0] == "test")) return inspect(token, args, ops);
  if (args.size() < 3) return fail(Error::message(messages::kChooseArguments));
  const std::string& operation = args[0];
  const std::string& saveFolder = args[1];
  const std::vector<std::string> sources(args.begin() + 2, args.end());
  // Checked before anything is made: a wrong value must not cost a run.
  std::optional<NameEncoding> nameEncoding;
  NewFolder newFolder = NewFolder::always;
  std::optional<int> entriesFd;
  PackEncryption encryption;
  if (operation == "unpack") {
    Result<std::optional<NameEncoding>> chosen = chosenNameEncoding();
    if (!chosen.ok()) return fail(chosen.error());
    nameEncoding = chosen.value();
    Result<NewFolder> folder = chosenNewFolder();
    if (!folder.ok()) return fail(folder.error());
    newFolder = folder.value();
    Result<std::optional<int>> entries = chosenEntriesDescriptor();
    if (!entries.ok()) return fail(entries.error());
    entriesFd = entries.value();
  } else if (operation == "pack") {
    Result<PackEncryption> chosen = chosenEncryption(ops.password);
    if (!chosen.ok()) return fail(chosen.error());
    encryption = std::move(chosen.value());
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
    zip::Encrypting encrypting;
    encrypting.cipher = encryption.cipher;
    encrypting.password = encryption.password.bytes();
    if (Error err = ops.pack(token, target, {st.device, st.inode}, sources, encrypting)) {
      return fail(err);
    }
    name = packResultName(sources);
  } else if (operation == "unpack") {
    if (sources.size() != 1) return fail(Error::message(messages::kChooseOneArchive));
    TopItems top;
    if (Error err = ops.unpack(token, sources.front(), target, nameEncoding, entriesFd, top)) {
      return fail(err);
    }
    const std::optional<std::string_view> only = top.only();
    if (newFolder == NewFolder::ifNeeded && only) {
      published = joinPath(target, top.onlyPath());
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
