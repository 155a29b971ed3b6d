#include "pack/pack.h"

#include <memory>

#include "base/messages.h"
#include "base/path.h"
#include "names/component.h"
#include "names/finder_metadata.h"
#include "pack/key_set.h"
#include "pack/walk.h"
#include "unicode/unicode.h"
#include "zip/records.h"
#include "zip/writer.h"

namespace quorvel {
namespace {

// Source files are read in pieces of this size.
constexpr size_t kReadSize = 32 * 1024;

// What one pack call shares across its sources.
struct Packing {
  const CancelToken& token;
  FileIdentity staging;
  zip::Writer& writer;
  // Fold keys of every entry admitted so far: names Windows would show as one.
  KeySet seen;
  std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kReadSize);
};

// Opens the visited file only while it is still that file (walk.h).
Opener openerFor(const WalkEntry& e) {
  return [&e]() -> Result<std::unique_ptr<ByteStream>> {
    Result<File> file = openVisited(e);
    if (!file.ok()) return file.error();
    return std::make_unique<File>(std::move(file.value()));
  };
}

// Streams the visited file into the current entry. Its size when it was
// examined is expected; any other count means it changed under us.
Error copyContent(Packing& p, const WalkEntry& e) {
  const std::string& path = e.path;
  const uint64_t expected = e.status.size;
  Result<File> file = openVisited(e);
  if (!file.ok()) return file.error();
  interruptReader reader(p.token, file.value());
  const std::span<uint8_t> buf(p.buffer.get(), kReadSize);
  uint64_t copied = 0;
  Error err;
  for (;;) {
    ReadResult r = reader.read(buf);
    if (r.n > 0) {
      copied += r.n;
      if ((err = p.writer.write(buf.first(r.n)))) break;
    }
    if (r.err.isEof()) break;
    if ((err = std::move(r.err))) break;
  }
  Error closed = file.value().close();
  if (err) return err;
  if (closed) return closed;
  if (copied != expected) return Error::message(messages::kSizeChanged, path);
  return {};
}

// Decides whether one visited entry enters the archive, and writes it if so.
Visit admit(Packing& p, const std::string& rootName, const WalkEntry& e) {
  if (e.err) return {e.err};
  if (Error err = p.token.err()) return {err};
  const FileStatus& st = e.status;
  // The staging folder, with the archive growing in it, when a source holds
  // the save folder.
  if (FileIdentity{st.device, st.inode} == p.staging) return {{}, true};

  const bool root = e.relative == ".";
  if (st.mode.isRegular() && !root) {
    Result<bool> finder = finderMetadata(e.name, st.size, openerFor(e));
    if (!finder.ok()) return {finder.error()};
    if (finder.value()) return {};
  }
  if (!st.mode.isRegular() && !st.mode.isFolder()) {
    return {Error::message(messages::kLinkOrSpecialFile, e.path)};
  }
  if (Error err = component(e.name)) return {err};

  const std::string name = unicode::nfc(joinPath(rootName, e.relative));
  if (!p.seen.insert(unicode::foldKey(name))) {
    return {Error::message(messages::kSameNameOnWindows, name)};
  }

  zip::EntryHeader header = zip::headerFromStatus(st);
  header.name = name;
  header.flags |= zip::kFlagUtf8;
  if (st.mode.isFolder()) {
    header.name += '/';
  } else {
    header.method = zip::kMethodDeflate;
  }
  if (Error err = p.writer.startEntry(std::move(header))) return {err};
  if (st.mode.isFolder()) return {};
  return {copyContent(p, e)};
}

}  // namespace

Error pack(const CancelToken& token, const std::string& target, FileIdentity staging,
           const std::vector<std::string>& sources, unsigned workers) {
  Result<File> out = File::createExclusive(target, 0600);
  if (!out.ok()) return out.error();
  zip::FileSink sink(out.value());
  zip::Writer writer(sink, 0, workers);
  Packing p{token, staging, writer, {}};
  for (const std::string& source : sources) {
    const std::string rootName = baseName(source);
    Error err = walk(source, [&](const WalkEntry& e) { return admit(p, rootName, e); });
    if (err) return err;  // the file closes itself; the driver removes it
  }
  if (Error err = writer.finish()) return err;
  return out.value().close();
}

}  // namespace quorvel
