#include "unpack/unpack.h"

#include <memory>
#include <string_view>

#include "base/messages.h"
#include "base/path.h"
#include "names/component.h"
#include "names/finder_metadata.h"
#include "platform/platform.h"
#include "unicode/unicode.h"

namespace quorvel {
namespace {

constexpr uint32_t kFolderMode = 0700;
constexpr uint32_t kFileMode = 0600;
constexpr size_t kCopyChunk = 32 * 1024;

// Checks every "/"-separated piece of `name` (one trailing "/" aside) with
// the Windows name rules and returns the last piece.
Result<std::string_view> checkPieces(std::string_view name) {
  if (name.ends_with('/')) name.remove_suffix(1);
  std::string_view piece;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (Error err = component(piece)) return err;
    if (slash == std::string_view::npos) return piece;
    start = slash + 1;
  }
}

// Copies the whole stream into the file, checking for cancellation before
// every read.
Error copyInto(File& file, ByteSource& source) {
  // Left uninitialised: every byte written was first filled by a read.
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunk);
  for (;;) {
    ReadResult r = source.read({buf.get(), kCopyChunk});
    if (r.n > 0) {
      if (Error err = file.write({buf.get(), r.n})) return err;
    }
    if (r.err.isEof()) return {};
    if (r.err) return r.err;
  }
}

Error unpackEntry(const CancelToken& token, const zip::Archive& archive, const zip::Entry& entry,
                  const std::string& target) {
  if (Error err = token.err()) return err;

  std::string_view name = entry.name;
  while (name.starts_with("./")) name.remove_prefix(2);
  const FileMode mode = zip::fileMode(entry);
  if (name.empty() && mode.isFolder()) return {};  // the archive's own "./"

  Result<std::string_view> last = checkPieces(name);
  if (!last.ok()) return last.error();
  const std::string destination = joinPath(target, unicode::nfc(name));

  // The folder test comes first: a link named like a folder is a folder.
  if (mode.isFolder()) return makeFolders(destination, kFolderMode);
  if (!mode.isRegular()) {
    return Error::message(messages::kLinkOrSpecialEntry, entry.name);
  }

  const Opener open = [&archive, &entry] { return archive.openEntry(entry); };
  Result<bool> metadata = finderMetadata(last.value(), entry.uncompressedSize, open);
  if (!metadata.ok()) return metadata.error();
  if (metadata.value()) return {};

  if (Error err = makeFolders(destination.substr(0, destination.rfind('/')), kFolderMode)) return err;
  if (Error err = extractFile(token, archive, entry, destination)) return err.wrap(entry.name);
  return {};
}

}  // namespace

Error unpack(const CancelToken& token, const std::string& archivePath, const std::string& target) {
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath);
  if (!opened.ok()) return opened.error();
  const zip::Archive& archive = *opened.value();

  if (Error err = makeFolder(target, kFolderMode)) return err;
  for (const zip::Entry& entry : archive.entries()) {
    if (Error err = unpackEntry(token, archive, entry, target)) return err;
  }
  return {};
}

Error extractFile(const CancelToken& token, const zip::Archive& archive, const zip::Entry& entry,
                  const std::string& path) {
  Result<std::unique_ptr<ByteStream>> stream = archive.openEntry(entry);
  if (!stream.ok()) return stream.error();
  ByteStream& content = *stream.value();
  Result<File> file = File::createExclusive(path, kFileMode);
  if (!file.ok()) {
    (void)content.close();
    return file.error();
  }
  interruptReader reader(token, content);
  Error copied = copyInto(file.value(), reader);
  Error closed = file.value().close();
  (void)content.close();
  if (copied) return copied;
  if (closed) return closed;
  return setModified(path, entry.modified);
}

}  // namespace quorvel
