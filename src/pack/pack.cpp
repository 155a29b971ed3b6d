#include "pack/pack.h"

#include <memory>

#include "base/messages.h"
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
// Windows Explorer cannot extract a path of more than 260 UTF-16 units,
// where it extracts to included: past this many in the name alone, little
// room is left.
constexpr size_t kLongPath = 200;

// What one pack call shares across its sources.
struct Packing {
  const CancelToken& token;
  FileIdentity staging;
  zip::Writer& writer;
  Progress* progress;  // null when nobody watches
  std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kReadSize);
  // The entry name of the folders on the walk's way down, end to end:
  // name[0, ends[d]) is the one at depth d, and each entry extends its
  // parent's, so no name is made or normalised again from the whole path.
  std::string name;
  std::vector<size_t> ends;
  // Fold keys of the entries admitted so far in each folder on the way down
  // (seen[d]: at depth d; seen[0]: every source's root). Names Windows would
  // show as one differ in their last element only, since their folders
  // differ in no other way (or the second folder was refused): so a name is
  // checked against its siblings, and a folder's keys go when the walk has
  // left it.
  std::vector<KeySet> seen = std::vector<KeySet>(1);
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
      if (p.progress) p.progress->addBytes(r.n);
      if ((err = p.writer.write(buf.first(r.n)))) break;
    }
    if (r.err.isEof()) break;
    if ((err = std::move(r.err))) break;
    // A read that stopped short of the buffer with the file at the size it
    // was examined with has met its end: the read that would only say so is
    // saved, one system call for every small file.
    if (r.n < buf.size() && copied == expected) break;
  }
  Error closed = file.value().close();
  if (err) return err;
  if (closed) return closed;
  if (copied != expected) return Error::message(messages::kSizeChanged, path);
  return {};
}

// Whether the walk leaves a visited entry out without a word: the staging
// folder, with the archive growing in it, when a source holds the save
// folder; Finder metadata below a source's root.
Result<bool> leftOut(const WalkEntry& e, FileIdentity staging) {
  const FileStatus& st = e.status;
  if (FileIdentity{st.device, st.inode} == staging) return true;
  if (st.mode.isRegular() && e.depth != 0) return finderMetadata(e.name, st.size, openerFor(e));
  return false;
}

// Decides whether one visited entry enters the archive, and writes it if so.
Visit admit(Packing& p, const WalkEntry& e) {
  if (e.err) return {e.err};
  if (Error err = p.token.err()) return {err};
  const FileStatus& st = e.status;
  Result<bool> skipped = leftOut(e, p.staging);
  if (!skipped.ok()) return {skipped.error()};
  if (skipped.value()) return {{}, true};  // skipFolder matters only for the staging folder
  if (!st.mode.isRegular() && !st.mode.isFolder()) {
    return {Error::message(messages::kLinkOrSpecialFile, e.path)};
  }
  if (Error err = component(e.name)) return {err};

  // NFC and case folding go code point by code point and "/" stands alone in
  // both, so the whole name's forms are its elements' forms joined.
  const std::string own = unicode::nfc(e.name);
  std::string& name = p.name;
  name.resize(e.depth == 0 ? 0 : p.ends[e.depth - 1]);
  if (e.depth != 0) name += '/';
  name += own;
  p.seen.resize(e.depth + 1);
  if (!p.seen[e.depth].insert(unicode::foldKey(own))) {
    return {Error::message(messages::kSameNameOnWindows, name)};
  }
  if (st.mode.isFolder()) {
    p.ends.resize(e.depth + 1);
    p.ends[e.depth] = name.size();
    p.seen.emplace_back();  // its contents' keys, from none
  }

  zip::EntryHeader header = zip::headerFromStatus(st);
  header.name = name;
  header.flags |= zip::kFlagUtf8;
  if (st.mode.isFolder()) {
    header.name += '/';
  } else {
    header.method = zip::kMethodDeflate;
  }
  if (p.progress) p.progress->setCurrent(name);
  if (Error err = p.writer.startEntry(std::move(header))) return {err};
  if (p.progress) {
    if (const size_t length = unicode::utf16Length(name); length > kLongPath) {
      p.progress->warn({"long-path", name, length});
    }
  }
  if (!st.mode.isFolder()) {
    if (Error err = copyContent(p, e)) return {err};
  }
  if (p.progress) p.progress->addEntry();
  return {};
}

// The totals of what the walk will admit: every folder and regular file it
// does not leave out, and the files' sizes as examined. Failures are left for
// the walk itself to report; cancellation ends the survey.
Result<StartInfo> survey(const CancelToken& token, FileIdentity staging,
                         const std::vector<std::string>& sources) {
  StartInfo info;
  info.op = "pack";
  for (const std::string& source : sources) {
    Error err = walk(source, [&](const WalkEntry& e) -> Visit {
      if (Error cancelled = token.err()) return {cancelled};
      if (e.err) return {};
      Result<bool> skipped = leftOut(e, staging);
      if (!skipped.ok()) return {};
      if (skipped.value()) return {{}, true};
      if (e.status.mode.isRegular()) {
        info.totalBytes += e.status.size;
        ++info.totalEntries;
      } else if (e.status.mode.isFolder()) {
        ++info.totalEntries;
      }
      return {};
    });
    if (err) return err;
  }
  return info;
}

}  // namespace

std::string_view cipherName(zip::Cipher cipher) {
  switch (cipher) {
    case zip::Cipher::zipCrypto: return "zipcrypto";
    case zip::Cipher::aes256: return "aes256";
    case zip::Cipher::none: break;
  }
  return "none";
}

std::optional<zip::Cipher> parseCipher(std::string_view name) {
  for (zip::Cipher c : {zip::Cipher::zipCrypto, zip::Cipher::aes256}) {
    if (name == cipherName(c)) return c;
  }
  return std::nullopt;
}

Error pack(const CancelToken& token, const std::string& target, FileIdentity staging,
           const std::vector<std::string>& sources, unsigned workers, Progress* progress,
           const zip::Encrypting& encrypting) {
  if (progress) {
    Result<StartInfo> totals = survey(token, staging, sources);
    if (!totals.ok()) return totals.error();
    if (encrypting.cipher != zip::Cipher::none) {
      totals.value().extra.push_back({"encryption", std::string(cipherName(encrypting.cipher))});
    }
    progress->begin(std::move(totals.value()));
  }
  Result<File> out = File::createExclusive(target, 0600);
  if (!out.ok()) return out.error();
  zip::FileSink sink(out.value());
  zip::Writer writer(sink, 0, workers, encrypting);
  Packing p{token, staging, writer, progress, std::make_unique<uint8_t[]>(kReadSize), {}, {}};
  for (const std::string& source : sources) {
    Error err = walk(source, [&](const WalkEntry& e) { return admit(p, e); });
    if (err) return err;  // the file closes itself; the driver removes it
  }
  if (Error err = writer.finish()) return err;
  return out.value().close();
}

}  // namespace quorvel
