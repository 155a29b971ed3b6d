#include "unpack/unpack.h"

#include <memory>
#include <optional>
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
// Descriptors left free beside the files in flight: the main thread opens a
// new folder for a moment, and the process may hold a few we do not foresee.
constexpr size_t kSpareDescriptors = 8;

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
                               const std::string& name, const std::string& path,
                               const Quarantine& mark) {
  Result<std::unique_ptr<ByteStream>> stream = archive.openEntry(entry);
  if (!stream.ok()) return stream.error();
  Result<File> file = File::createExclusive(path, kFileMode, mark);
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

// The entry's name without its leading "./", or nothing for an entry that
// stands for the folder being extracted into: Dropbox puts it in its archives
// as "/", other archives as "./".
std::optional<std::string_view> pathBelowTarget(std::string_view decoded, FileMode mode) {
  if (decoded == "/") return std::nullopt;
  std::string_view name = decoded;
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() && mode.isFolder()) return std::nullopt;
  return name;
}

// What the central directory holds about an entry's name.
// (StoredNames below makes the same from the table.)
StoredName storedName(const zip::Entry& e) {
  return {e.name, (e.flags & zip::kFlagUtf8) != 0,
          e.unicodePath ? std::optional<std::string_view>(*e.unicodePath) : std::nullopt,
          zip::madeOnWindows(e), nameHabitOfHost(e.hostSystem)};
}

// The entries' stored names, made one at a time as they are walked, so that
// choosing the encoding keeps no second list of every name: each views the
// name where the archive keeps it.
struct StoredNames {
  struct Iterator {
    const zip::EntryTable& entries;
    size_t at;
    StoredName operator*() const {
      const uint8_t host = entries.hostSystem(at);
      return {entries.name(at), (entries.flags(at) & zip::kFlagUtf8) != 0, entries.unicodePath(at),
              zip::madeOnWindows(host), nameHabitOfHost(host)};
    }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }
  };
  Iterator begin() const { return {entries, 0}; }
  Iterator end() const { return {entries, entries.size()}; }

  const zip::EntryTable& entries;
};

// The faults whose text is a sentence of the program about the entry.
bool isPasswordFault(const Error& err) {
  return err.code() == ErrorCode::passwordRequired || err.code() == ErrorCode::passwordWrong ||
         err.code() == ErrorCode::unsupportedEncryption || err.code() == ErrorCode::decoderMemory;
}

// The refusals of encryption that need nothing made first: an entry to be
// written (a file: folders hold no data, links are refused anyway, Finder
// metadata known by its name is never read) that is encrypted in a way this
// program cannot read, then, without a password, the first encrypted one.
// A password could not help in the first case, so it is not asked for. The
// entry named for the password is one that would be written, where there is
// one: an "._" file may be Finder metadata, which only its content can tell.
Error refuseEncryption(const zip::EntryTable& entries, NameEncoding encoding, bool havePassword) {
  std::optional<std::string> locked;       // the first encrypted file's name
  std::optional<std::string> maybeLocked;  // the first that may be Finder metadata
  for (const zip::Entry& entry : entries) {
    const zip::Encryption encryption = zip::encryption(entry);
    if (encryption == zip::Encryption::none) continue;
    // A name that cannot be read is refused in its turn.
    Result<std::string> read = decodeEntryName(storedName(entry), encoding);
    if (!read.ok()) continue;
    std::string decoded = std::move(read.value());
    if (!zip::fileMode(entry, decoded).isRegular()) continue;
    const std::string_view last = std::string_view(decoded).substr(decoded.rfind('/') + 1);
    const FinderMetadataByName metadata = finderMetadataByName(last, entry.uncompressedSize);
    if (metadata == FinderMetadataByName::yes) continue;
    if (encryption == zip::Encryption::unsupported) {
      return Error::unsupportedEncryption().wrapName(decoded);
    }
    if (havePassword) continue;
    if (metadata == FinderMetadataByName::no && !locked) locked = std::move(decoded);
    if (metadata == FinderMetadataByName::byContent && !maybeLocked) {
      maybeLocked = std::move(decoded);
    }
  }
  if (locked) return Error::passwordRequired().wrapName(*locked);
  if (maybeLocked) return Error::passwordRequired().wrapName(*maybeLocked);
  return {};
}

// The refusal of a file entry whose decoder would need more memory than a
// decoder may have, as its data declares (an LZMA dictionary, an xz or zstd
// window of up to 4 GiB): before anything is made. Encrypted entries are
// refused by their stream, once their key is chosen.
Error refuseMemory(const zip::Archive& archive, NameEncoding encoding) {
  for (const zip::Entry& entry : archive.entries()) {
    if (Error err = archive.checkDecoderMemory(entry)) {
      Result<std::string> read = decodeEntryName(storedName(entry), encoding);
      if (!read.ok()) continue;
      if (!zip::fileMode(entry, read.value()).isRegular()) continue;
      return err.wrapName(read.value());
    }
  }
  return {};
}

// Everything the main thread decides about one entry, in order: the
// cancellation checkpoint, the name rules, folders, the refusal of links and
// special entries, the Finder metadata test, the parent folders and the
// exclusive creation of the file. `decoded` is the entry's name as text:
// every message and path uses it. Every folder and file made carries `mark`
// from its creation on. Gives the created file whose content is still to be
// written, or nothing when the entry is done.
//
// `parentMade` is the parent folder of the previous file, which exists as a
// folder: nothing in a run removes or replaces a folder, so a file in the same
// folder does not need to look again. Each name made goes into `top`, if given.
Result<std::optional<CreatedFile>> decideEntry(const CancelToken& token,
                                               const zip::Archive& archive, const zip::Entry& entry,
                                               const std::string& decoded,
                                               const std::string& target, const Quarantine& mark,
                                               std::string& parentMade, Progress* progress,
                                               TopItems* top) {
  if (Error err = token.err()) return err;

  const FileMode mode = zip::fileMode(entry, decoded);
  const std::optional<std::string_view> below = pathBelowTarget(decoded, mode);
  if (!below) return std::nullopt;
  const std::string_view name = *below;

  Result<std::string_view> last = checkPieces(name);
  if (!last.ok()) return last.error();
  const std::string made = unicode::nfc(name);
  const std::string destination = joinPath(target, made);
  auto noteMade = [&](bool file) {
    if (top) top->add(std::string_view(made).substr(0, made.size() - made.ends_with('/')), file);
  };

  // The folder test comes first: a link named like a folder is a folder.
  if (mode.isFolder()) {
    // Made only as the parent of a file extracted into it.
    if (finderMetadataFolder(made)) return std::nullopt;
    if (progress) progress->setCurrent(decoded);
    if (Error err = makeFolders(destination, kFolderMode, mark)) return err;
    noteMade(false);
    if (progress) progress->addEntry();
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

  if (progress) progress->setCurrent(decoded);
  const std::string_view parent = std::string_view(destination).substr(0, destination.rfind('/'));
  if (parent != parentMade) {
    parentMade.clear();
    if (Error err = makeFolders(std::string(parent), kFolderMode, mark)) return err;
    parentMade = parent;
  }
  Result<CreatedFile> created = createFile(archive, entry, decoded, destination, mark);
  if (!created.ok()) return created.error().wrapName(decoded);
  noteMade(true);
  return std::optional<CreatedFile>(std::move(created.value()));
}

// What unpack will write, by the rules decideEntry applies, before anything
// is written: the folders, and the regular files that are not Finder
// metadata with their recorded sizes. Entries that would end the run count
// for nothing; the run's own failure reports them.
StartInfo totals(const zip::Archive& archive, const NamesEncoding& names) {
  StartInfo info;
  info.op = "unpack";
  bool readInEncoding = false;
  // The run decodes each name again in its turn; here most names are only
  // looked at where they are stored.
  std::string buffer;
  for (const zip::Entry& entry : archive.entries()) {
    const StoredName stored = storedName(entry);
    readInEncoding = readInEncoding || readUnderCodePage(stored);
    Result<std::string_view> read = decodeEntryName(stored, names.encoding, buffer);
    if (!read.ok()) continue;
    const std::string_view decoded = read.value();
    const FileMode mode = zip::fileMode(entry, decoded);
    const std::optional<std::string_view> name = pathBelowTarget(decoded, mode);
    if (!name) continue;
    if (mode.isFolder()) {
      if (!finderMetadataFolder(*name)) ++info.totalEntries;
      continue;
    }
    if (!mode.isRegular()) continue;
    const std::string_view last = name->substr(name->rfind('/') + 1);
    const Opener open = [&archive, &entry] { return archive.openEntry(entry); };
    Result<bool> metadata = finderMetadata(last, entry.uncompressedSize, open);
    if (metadata.ok() && metadata.value()) continue;
    ++info.totalEntries;
    info.totalBytes += entry.uncompressedSize;
  }
  // Said only when some name needed it, so that a front end can offer to
  // read the names another way.
  if (readInEncoding) {
    info.extra.push_back({"name_encoding", std::string(nameEncodingLabel(names.encoding))});
    info.extra.push_back({"name_encoding_guessed", names.guessed});
  }
  return info;
}

}  // namespace

Error unpack(const CancelToken& token, const std::string& archivePath, const std::string& target,
             const UnpackOptions& options) {
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath);
  if (!opened.ok()) return opened.error();
  const zip::Archive& archive = *opened.value();
  // A downloaded archive's quarantine mark goes on everything made from it,
  // the target folder, which is published, included.
  Result<Quarantine> mark = archive.file().quarantine();
  if (!mark.ok()) return mark.error();

  // The encoding is chosen over all names at once; each name is then decoded
  // when its entry's turn comes, so no second list of every name is kept.
  const NamesEncoding names =
      entryNamesEncoding(StoredNames{archive.entries()}, options.nameEncoding);
  if (Error err =
          refuseEncryption(archive.entries(), names.encoding, options.password != nullptr)) {
    return err;
  }
  if (Error err = refuseMemory(archive, names.encoding)) return err;
  if (options.password != nullptr) {
    opened.value()->usePassword(*options.password, codePageOf(names.encoding));
  }
  Progress* progress = options.progress;
  if (progress) progress->begin(totals(archive, names));
  if (Error err = makeFolder(target, kFolderMode, mark.value())) return err;
  const unsigned workers = options.workers == 0 ? workerCount() : options.workers;
  // Each file in flight holds a descriptor: under a low limit fewer files
  // travel at once, down to one, so a limit that one thread survives never
  // changes the outcome. Counted now, with the archive open.
  const size_t free = freeDescriptors(ContentWorkers::kMaxInFlight + kSpareDescriptors);
  const size_t inFlight = free > kSpareDescriptors ? free - kSpareDescriptors : 1;
  // This thread is one of the workers; with one, it fills the files in turn.
  ContentWorkers content(token, workers - 1, startThread, inFlight, progress);
  Error refused;
  std::string parentMade;
  for (const zip::Entry& entry : archive.entries()) {
    // A file before this entry failed: nothing after it starts.
    if (content.failed()) break;
    Result<std::string> decoded = decodeEntryName(storedName(entry), names.encoding);
    if (!decoded.ok()) {
      refused = decoded.error();
      break;
    }
    Result<std::optional<CreatedFile>> decided =
        decideEntry(token, archive, entry, decoded.value(), target, mark.value(), parentMade,
                    progress, options.topItems);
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

void TopItems::add(std::string_view name, bool file) {
  const size_t slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  if (!first_) {
    first_ = first;
    file_ = file && slash == std::string_view::npos;
  } else if (first != *first_) {
    several_ = true;
  }
}

Error extractFile(const CancelToken& token, const zip::Archive& archive, const zip::Entry& entry,
                  const std::string& path, const Quarantine& mark) {
  Result<CreatedFile> created = createFile(archive, entry, entry.name, path, mark);
  if (!created.ok()) return created.error();
  CreatedFile& file = created.value();
  interruptReader reader(token, *file.content);
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer);
  return fillFile(reader, file, {buffer.get(), kWriteBuffer});
}

}  // namespace quorvel
