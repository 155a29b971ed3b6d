#include "unpack/unpack.h"

#include <memory>
#include <optional>
#include <ranges>
#include <string_view>

#include "base/messages.h"
#include "base/path.h"
#include "names/component.h"
#include "names/entry_names.h"
#include "names/finder_metadata.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "unicode/unicode.h"
#include "unpack/content_workers.h"
#include "zip/records.h"

namespace quorvel {
namespace {

constexpr uint32_t kFolderMode = 0700;
constexpr uint32_t kFileMode = 0600;

// Checks every "/"-separated piece of `name` (one trailing "/" aside) with
// the Windows name rules and returns the last piece.
Result<std::string_view> checkPieces(std::string_view name) {
  if (name.ends_with('/')) name.remove_suffix(1);
  std::string_view piece;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    piece = name.substr(start,
                        slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (Error err = component(piece)) return err;
    if (slash == std::string_view::npos) return piece;
    start = slash + 1;
  }
}

// The first half of extracting a file: its content stream is opened, then
// the file is created exclusively, so a stream that cannot be opened is
// reported before a name that is taken.
Result<CreatedFile> createFile(const zip::Archive& archive, const zip::Entry& entry,
                               const std::string& name, const std::string& path) {
  Result<std::unique_ptr<ByteStream>> stream = archive.openEntry(entry);
  if (!stream.ok()) return stream.error();
  Result<File> file = File::createExclusive(path, kFileMode);
  if (!file.ok()) {
    (void)stream.value()->close();
    return file.error();
  }
  return CreatedFile{.order = entry.index,
                     .name = name,
                     .path = path,
                     .modified = entry.modified,
                     .size = entry.uncompressedSize,
                     .content = std::move(stream.value()),
                     .file = std::move(file.value())};
}

// What the central directory holds about an entry's name.
StoredName storedName(const zip::Entry& e) {
  return {e.name, (e.flags & zip::kFlagUtf8) != 0,
          e.unicodePath ? std::optional<std::string_view>(*e.unicodePath) : std::nullopt,
          zip::madeOnWindows(e)};
}

bool isPasswordFault(const Error& err) {
  return err.code() == ErrorCode::passwordRequired || err.code() == ErrorCode::passwordWrong ||
         err.code() == ErrorCode::unsupportedEncryption;
}

// The refusals of encryption that need nothing made first: an entry to be
// written (a file: folders hold no data, links are refused anyway) that is
// encrypted in a way this program cannot read, then, without a password, the
// first encrypted one. A password could not help in the first case, so it is
// not asked for.
Error refuseEncryption(const std::vector<zip::Entry>& entries,
                       std::optional<unicode::CodePage> page, bool havePassword) {
  const zip::Entry* locked = nullptr;
  std::string lockedName;
  for (const zip::Entry& entry : entries) {
    const zip::Encryption encryption = zip::encryption(entry);
    if (encryption == zip::Encryption::none) continue;
    std::string decoded = decodeEntryName(storedName(entry), page);
    if (!zip::fileMode(entry, decoded).isRegular()) continue;
    if (encryption == zip::Encryption::unsupported) {
      return Error::unsupportedEncryption().wrapName(decoded);
    }
    if (!havePassword && locked == nullptr) {
      locked = &entry;
      lockedName = std::move(decoded);
    }
  }
  if (locked != nullptr) return Error::passwordRequired().wrapName(lockedName);
  return {};
}

// Everything the main thread decides about one entry, in order: the
// cancellation checkpoint, the name rules, folders, the refusal of links and
// special entries, the Finder metadata test, the parent folders and the
// exclusive creation of the file. `decoded` is the entry's name as text:
// every message and path uses it. Gives the created file whose content is
// still to be written, or nothing when the entry is done.
//
// `parentMade` is the parent folder of the previous file, which exists as a
// folder: nothing in a run removes or replaces a folder, so a file in the same
// folder does not need to look again.
Result<std::optional<CreatedFile>> decideEntry(const CancelToken& token,
                                               const zip::Archive& archive, const zip::Entry& entry,
                                               const std::string& decoded,
                                               const std::string& target, std::string& parentMade) {
  if (Error err = token.err()) return err;

  // Dropbox puts the folder being extracted into in its archives as "/".
  if (decoded == "/") return std::nullopt;
  std::string_view name = decoded;
  while (name.starts_with("./")) name.remove_prefix(2);
  const FileMode mode = zip::fileMode(entry, decoded);
  if (name.empty() && mode.isFolder()) return std::nullopt;  // the archive's own "./"

  Result<std::string_view> last = checkPieces(name);
  if (!last.ok()) return last.error();
  const std::string destination = joinPath(target, unicode::nfc(name));

  // The folder test comes first: a link named like a folder is a folder.
  if (mode.isFolder()) {
    if (Error err = makeFolders(destination, kFolderMode)) return err;
    return std::nullopt;
  }
  if (!mode.isRegular()) {
    return Error::message(messages::kLinkOrSpecialEntry, decoded);
  }

  const Opener open = [&archive, &entry] { return archive.openEntry(entry); };
  Result<bool> metadata = finderMetadata(last.value(), entry.uncompressedSize, open);
  if (!metadata.ok()) {
    // The test's own faults stay unwrapped; a password fault names its entry.
    const Error& err = metadata.error();
    return isPasswordFault(err) ? err.wrapName(decoded) : err;
  }
  if (metadata.value()) return std::nullopt;

  const std::string_view parent = std::string_view(destination).substr(0, destination.rfind('/'));
  if (parent != parentMade) {
    parentMade.clear();
    if (Error err = makeFolders(std::string(parent), kFolderMode)) return err;
    parentMade = parent;
  }
  Result<CreatedFile> created = createFile(archive, entry, decoded, destination);
  if (!created.ok()) return created.error().wrapName(decoded);
  return std::optional<CreatedFile>(std::move(created.value()));
}

}  // namespace

Error unpack(const CancelToken& token, const std::string& archivePath, const std::string& target,
             unsigned workers, const Secret* password) {
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath);
  if (!opened.ok()) return opened.error();
  const zip::Archive& archive = *opened.value();

  // The page is chosen over all names at once; each name is then decoded when
  // its entry's turn comes, so no second list of every name is kept.
  const std::optional<unicode::CodePage> page =
      entryNamesCodePage(archive.entries() | std::views::transform(storedName));
  if (Error err = refuseEncryption(archive.entries(), page, password != nullptr)) return err;
  if (password != nullptr) opened.value()->usePassword(*password, page);
  if (Error err = makeFolder(target, kFolderMode)) return err;
  if (workers == 0) workers = workerCount();
  // This thread is one of the workers; with one, it fills the files in turn.
  ContentWorkers content(token, workers - 1);
  Error refused;
  std::string parentMade;
  for (const zip::Entry& entry : archive.entries()) {
    // A file before this entry failed: nothing after it starts.
    if (content.failed()) break;
    const std::string decoded = decodeEntryName(storedName(entry), page);
    Result<std::optional<CreatedFile>> decided =
        decideEntry(token, archive, entry, decoded, target, parentMade);
    if (!decided.ok()) {
      refused = decided.error();
      break;
    }
    if (decided.value()) content.submit(std::move(*decided.value()));
  }
  // Returns only once every worker has stopped, and before the archive
  // closes: the workers read its streams.
  return content.finish(refused);
}

Error extractFile(const CancelToken& token, const zip::Archive& archive, const zip::Entry& entry,
                  const std::string& path) {
  Result<CreatedFile> created = createFile(archive, entry, entry.name, path);
  if (!created.ok()) return created.error();
  CreatedFile& file = created.value();
  interruptReader reader(token, *file.content);
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer);
  return fillFile(reader, file, {buffer.get(), kWriteBuffer});
}

}  // namespace quorvel
