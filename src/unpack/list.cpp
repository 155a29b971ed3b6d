#include "unpack/list.h"

#include <array>
#include <memory>

#include "unpack/entry_rules.h"
#include "unpack/name_clashes.h"
#include "zip/entry_stream.h"
#include "zip/reader.h"

namespace quorvel {
namespace {

using Outcome = ListedEntry::Outcome;

struct Verdict {
  Outcome outcome = Outcome::extract;
  Error refusal;
};
Verdict refused(Error err) { return {Outcome::refuse, std::move(err)}; }

// Whether the password opens `entry`: its first read takes a key from it,
// as a content worker's would. Other faults of the content are not looked for.
Error checkPassword(const zip::Archive& archive, const zip::Entry& entry) {
  Result<std::unique_ptr<ByteStream>> stream = archive.openEntry(entry);
  if (!stream.ok()) return isPasswordFault(stream.error()) ? stream.error() : Error();
  std::array<uint8_t, 1> byte;
  const ReadResult read = stream.value()->read(byte);
  (void)stream.value()->close();
  return isPasswordFault(read.err) ? read.err : Error();
}

// unpack's outcome for one entry whose name reads as `decoded`, in the order
// unpack meets them: the encryption refused before anything is made, then
// the entry's own turn.
Verdict judge(const zip::Archive& archive, const zip::Entry& entry, std::string_view decoded,
              FileMode mode, NameEncoding encoding, bool havePassword, NameClashes& clashes,
              PiecesPassed& passed, std::string& made) {
  zip::Encryption encryption = zip::encryption(entry);
  // Finder metadata known by its name is skipped unread, encrypted or not.
  if (mode.isRegular() && metadataByName(entry, decoded) == FinderMetadataByName::yes) {
    encryption = zip::Encryption::none;
  }
  if (mode.isRegular() && encryption == zip::Encryption::unsupported) {
    return refused(Error::unsupportedEncryption().wrapName(decoded));
  }
  if (mode.isRegular() && encryption != zip::Encryption::none && !havePassword) {
    // Whether an "._" entry is Finder metadata is in its content.
    if (metadataByName(entry, decoded) == FinderMetadataByName::byContent) {
      return {Outcome::unknown, {}};
    }
    return refused(Error::passwordRequired().wrapName(decoded));
  }
  if (mode.isRegular()) {
    if (Error err = archive.checkDecoderMemory(entry)) return refused(err.wrapName(decoded));
  }
  Result<Judgement> judged = judgeEntry(archive, entry, decoded, mode, &passed);
  if (!judged.ok()) return refused(judged.error());
  const Judgement& judgement = judged.value();
  if (judgement.made == Judgement::Made::nothing) return {Outcome::skip, {}};
  const bool folder = judgement.made == Judgement::Made::folder;
  if (const std::optional<size_t> earlier =
          clashes.take(pathMade(judgement.path, made), folder, entry.index)) {
    return refused(nameTaken(archive.entries()[*earlier], decoded, encoding));
  }
  if (folder) return {};
  if (!zip::readsMethod(zip::dataMethod(entry))) {
    return refused(Error::unsupportedMethod().wrapName(decoded));
  }
  if (encryption != zip::Encryption::none) {
    if (Error err = checkPassword(archive, entry)) return refused(err.wrapName(decoded));
  }
  return {};
}

}  // namespace

Error listArchive(const CancelToken& token, const std::string& archivePath,
                  const ListOptions& options,
                  const std::function<Error(const ListedEntry&)>& each) {
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath);
  if (!opened.ok()) return opened.error();
  const zip::Archive& archive = *opened.value();
  const NamesEncoding names =
      entryNamesEncoding(StoredNames{archive.entries()}, options.nameEncoding);
  const bool havePassword = options.password != nullptr;
  if (havePassword) opened.value()->usePassword(*options.password, codePageOf(names.encoding));
  Progress* progress = options.progress;
  if (progress) {
    StartInfo start;
    start.op = "list";
    start.totalEntries = archive.entries().size();
    for (const zip::Entry& entry : archive.entries()) start.totalBytes += entry.uncompressedSize;
    start.extra = nameEncodingFields(archive, names);
    progress->begin(std::move(start));
  }

  NameClashes clashes(
      [&](size_t index) { return pathMade(archive.entries()[index], names.encoding); });
  clashes.reserve(archive.entries().size());
  std::string buffer;
  PiecesPassed passed;
  std::string made;  // a path made NFC
  zip::Entry entry;
  for (size_t i = 0; i < archive.entries().size(); ++i) {
    archive.entries().read(i, entry);
    if (Error err = token.err()) return err;
    Result<std::string_view> read = decodeEntryName(storedName(entry), names.encoding, buffer);
    ListedEntry listed{.entry = entry, .name = entry.name, .mode = zip::fileMode(entry)};
    if (!read.ok()) {
      listed.outcome = Outcome::refuse;
      listed.refusal = read.error();
    } else {
      listed.name = read.value();
      listed.mode = zip::fileMode(entry, listed.name);
      Verdict verdict = judge(archive, entry, listed.name, listed.mode, names.encoding,
                              havePassword, clashes, passed, made);
      listed.outcome = verdict.outcome;
      listed.refusal = std::move(verdict.refusal);
    }
    if (Error err = each(listed)) return err;
    if (progress) {
      progress->setCurrent(listed.name);
      progress->addEntry();
    }
  }
  return {};
}

}  // namespace quorvel
