// Any bytes as an archive file: opening and reading every entry must end in
// one of the reader's own outcomes, never deliver more than an entry's
// recorded size, and repeat a stream's final outcome on every later read.
// Built with QUORVEL_FUZZ_PASSWORD defined (fuzz_encrypted.cpp), the archive
// is given that password, so encrypted entries are decrypted, not refused.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "reader_outcome.h"
#include "require.h"
#include "zip/reader.h"

using namespace quorvel;

namespace {

bool knownOutcome(const Error& err) {
#ifndef QUORVEL_FUZZ_PASSWORD
  if (err.code() == ErrorCode::passwordRequired) return true;
#endif
  // A read by position of the archive file.
  if (err.code() == ErrorCode::system) return err.text().starts_with("readat ");
  return readerOutcome(err);
}

const std::string& archivePath() {
  static const std::string path = "/tmp/quorvel-fuzz-archive-" + std::to_string(getpid()) + ".zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Result<File> out = File::createExclusive(archivePath(), 0600);
    require(out.ok());
    require(!out.value().write({data, size}));
    require(!out.value().close());
  }
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath());
  removeAll(archivePath());
  if (!opened.ok()) {
    require(knownOutcome(opened.error()));
    return 0;
  }
#ifdef QUORVEL_FUZZ_PASSWORD
  opened.value()->usePassword(Secret(std::string_view(QUORVEL_FUZZ_PASSWORD)), std::nullopt);
#endif
  // Each entry's stream, with a cap so a small bomb cannot stall the run.
  uint8_t buf[4096];
  const zip::Archive& archive = *opened.value();
  for (const zip::Entry& entry : archive.entries()) {
    Result<std::unique_ptr<ByteStream>> opening = archive.openEntry(entry);
    if (!opening.ok()) {
      require(knownOutcome(opening.error()));
      continue;
    }
    ByteStream& stream = *opening.value();
    uint64_t delivered = 0;
    Error end;
    while (delivered < (uint64_t{1} << 24)) {
      ReadResult r = stream.read(buf);
      delivered += r.n;
      require(delivered <= entry.uncompressedSize);
      if (r.err) {
        end = r.err;
        break;
      }
    }
    if (end) {
      require(knownOutcome(end));
      ReadResult again = stream.read(buf);
      require(again.n == 0 && again.err.code() == end.code() && again.err.text() == end.text());
    }
    require(!stream.close());
  }
  return 0;
}
