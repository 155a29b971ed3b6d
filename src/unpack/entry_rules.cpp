#include "unpack/entry_rules.h"

#include "base/messages.h"
#include "names/component.h"
#include "names/finder_metadata.h"
#include "unicode/unicode.h"
#include "zip/records.h"

namespace quorvel {

StoredName storedName(const zip::Entry& e) {
  return {e.name, (e.flags & zip::kFlagUtf8) != 0,
          e.unicodePath ? std::optional<std::string_view>(*e.unicodePath) : std::nullopt,
          zip::madeOnWindows(e), nameHabitOfHost(e.hostSystem)};
}

std::optional<std::string_view> pathBelowTarget(std::string_view decoded, FileMode mode) {
  if (decoded == "/") return std::nullopt;
  std::string_view name = decoded;
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() && mode.isFolder()) return std::nullopt;
  return name;
}

Result<std::string_view> checkPieces(std::string_view name, PiecesPassed* passed) {
  if (name.ends_with('/')) name.remove_suffix(1);
  size_t start = 0;
  if (passed && !passed->folder.empty() && name.size() > passed->folder.size() &&
      name[passed->folder.size()] == '/' && name.starts_with(passed->folder)) {
    start = passed->folder.size() + 1;
  }
  std::string_view piece;
  for (;;) {
    const size_t slash = name.find('/', start);
    piece = name.substr(start,
                        slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (Error err = component(piece)) return err;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (passed) passed->folder.assign(name.substr(0, name.size() - piece.size() - (start > 0)));
  return piece;
}

bool isPasswordFault(const Error& err) {
  return err.code() == ErrorCode::passwordRequired || err.code() == ErrorCode::passwordWrong ||
         err.code() == ErrorCode::unsupportedEncryption || err.code() == ErrorCode::decoderMemory;
}

// A password could not help with a scheme this program cannot read, so it is
// not asked for first. The entry named for the password is one that would be
// written, where there is one: an "._" file may be Finder metadata, which
// only its content can tell.
Error refuseEncryption(const zip::EntryTable& entries, NameEncoding encoding, bool havePassword,
                       const std::vector<bool>* chosen) {
  std::optional<std::string> locked;       // the first encrypted file's name
  std::optional<std::string> maybeLocked;  // the first that may be Finder metadata
  for (const zip::Entry& entry : entries) {
    if (chosen && !(*chosen)[entry.index]) continue;
    const zip::Encryption encryption = zip::encryption(entry);
    if (encryption == zip::Encryption::none) continue;
    // A name that cannot be read is refused in its turn.
    Result<std::string> read = decodeEntryName(storedName(entry), encoding);
    if (!read.ok()) continue;
    std::string decoded = std::move(read.value());
    if (!zip::fileMode(entry, decoded).isRegular()) continue;
    const FinderMetadataByName metadata = metadataByName(entry, decoded);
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

// Encrypted entries are refused by their stream, once their key is chosen.
Error refuseMemory(const zip::Archive& archive, NameEncoding encoding,
                   const std::vector<bool>* chosen) {
  for (const zip::Entry& entry : archive.entries()) {
    if (chosen && !(*chosen)[entry.index]) continue;
    if (Error err = archive.checkDecoderMemory(entry)) {
      Result<std::string> read = decodeEntryName(storedName(entry), encoding);
      if (!read.ok()) continue;
      if (!zip::fileMode(entry, read.value()).isRegular()) continue;
      return err.wrapName(read.value());
    }
  }
  return {};
}

FinderMetadataByName metadataByName(const zip::Entry& entry, std::string_view decoded) {
  const std::string_view last = decoded.substr(decoded.rfind('/') + 1);
  return finderMetadataByName(last, entry.uncompressedSize);
}

Result<Judgement> judgeEntry(const zip::Archive& archive, const zip::Entry& entry,
                             std::string_view decoded, FileMode mode, PiecesPassed* passed) {
  const std::optional<std::string_view> below = pathBelowTarget(decoded, mode);
  if (!below) return Judgement{};
  Result<std::string_view> last = checkPieces(*below, passed);
  if (!last.ok()) return last.error();
  // The folder test comes first: a link named like a folder is a folder.
  if (mode.isFolder()) {
    // Made only as the parent of a file extracted into it.
    if (finderMetadataFolder(*below)) return Judgement{};
    return Judgement{Judgement::Made::folder, *below};
  }
  if (!mode.isRegular()) return Error::message(messages::kLinkOrSpecialEntry, decoded);

  const Opener open = [&archive, &entry] { return archive.openEntry(entry); };
  Result<bool> metadata = finderMetadata(last.value(), entry.uncompressedSize, open);
  if (!metadata.ok()) {
    // The test's own faults stay unwrapped; a password fault names its entry.
    const Error& err = metadata.error();
    return isPasswordFault(err) ? err.wrapName(decoded) : err;
  }
  if (metadata.value()) return Judgement{};
  return Judgement{Judgement::Made::file, *below};
}

std::string pathMade(std::string_view below) {
  if (below.ends_with('/')) below.remove_suffix(1);
  return unicode::nfc(below);
}

std::string_view pathMade(std::string_view below, std::string& buffer) {
  if (below.ends_with('/')) below.remove_suffix(1);
  if (unicode::isNfc(below)) return below;
  buffer = unicode::nfc(below);
  return buffer;
}

std::string pathMade(const zip::Entry& entry, NameEncoding encoding) {
  Result<std::string> decoded = decodeEntryName(storedName(entry), encoding);
  if (!decoded.ok()) return {};
  const std::optional<std::string_view> below =
      pathBelowTarget(decoded.value(), zip::fileMode(entry, decoded.value()));
  return below ? pathMade(*below) : std::string();
}

Error nameTaken(const zip::Entry& earlier, std::string_view decoded, NameEncoding encoding) {
  Result<std::string> other = decodeEntryName(storedName(earlier), encoding);
  std::string both(decoded);
  both.append(", ").append(other.ok() ? other.value() : earlier.name);
  return Error::message(messages::kEntryNameTaken, both);
}

std::vector<StartField> nameEncodingFields(const zip::Archive& archive,
                                           const NamesEncoding& names) {
  for (const zip::Entry& entry : archive.entries()) {
    if (readUnderCodePage(storedName(entry))) {
      return {{"name_encoding", std::string(nameEncodingLabel(names.encoding))},
              {"name_encoding_guessed", names.guessed}};
    }
  }
  return {};
}

namespace {

// Calls `use(entry, made)` for each entry chosen (all when `chosen` is null)
// whose name decodes and whose judgement holds, in the archive's order. The
// run decodes each name again in its turn; here most names are only looked
// at where they are stored.
template <typename Use>
void forEachJudged(const zip::Archive& archive, const NamesEncoding& names,
                   const std::vector<bool>* chosen, Use use) {
  std::string buffer;
  PiecesPassed passed;  // an entry costs the same at any depth
  for (const zip::Entry& entry : archive.entries()) {
    if (chosen && !(*chosen)[entry.index]) continue;
    Result<std::string_view> read = decodeEntryName(storedName(entry), names.encoding, buffer);
    if (!read.ok()) continue;
    const std::string_view decoded = read.value();
    Result<Judgement> judged =
        judgeEntry(archive, entry, decoded, zip::fileMode(entry, decoded), &passed);
    if (!judged.ok()) continue;
    use(entry, judged.value().made);
  }
}

}  // namespace

StartInfo totals(const zip::Archive& archive, const NamesEncoding& names, std::string_view op,
                 const std::vector<bool>* chosen) {
  StartInfo info;
  info.op = op;
  forEachJudged(archive, names, chosen, [&](const zip::Entry& entry, Judgement::Made made) {
    switch (made) {
      case Judgement::Made::nothing: break;
      case Judgement::Made::folder: ++info.totalEntries; break;
      case Judgement::Made::file:
        ++info.totalEntries;
        info.totalBytes += entry.uncompressedSize;
        break;
    }
  });
  info.extra = nameEncodingFields(archive, names);
  return info;
}

uint64_t spaceNeeded(const zip::Archive& archive, const NamesEncoding& names,
                     const std::vector<bool>* chosen) {
  const auto add = [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
  uint64_t needed = 0;
  forEachJudged(archive, names, chosen, [&](const zip::Entry& entry, Judgement::Made made) {
    switch (made) {
      case Judgement::Made::nothing: break;
      case Judgement::Made::folder: needed = add(needed, kSpacePerEntry); break;
      case Judgement::Made::file:
        needed = add(needed, add(entry.uncompressedSize, kSpacePerEntry));
        break;
    }
  });
  return needed;
}

}  // namespace quorvel
