// Any bytes as an archive: open it, then read every entry's content stream to
// its end. Nothing may crash, hang or allocate out of proportion.

#include <array>

#include "fuzz_support.h"
#include "zip/entry_stream.h"
#include "zip/reader.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::writeInput(data, size);
  Result<std::unique_ptr<zip::Archive>> archive = zip::openArchive(path);
  if (archive.err) return 0;
  fuzz::require(archive.value != nullptr);
  std::array<uint8_t, 32768> buf;
  for (const zip::Entry& entry : archive.value->entries) {
    (void)zip::fileMode(entry);
    Result<std::unique_ptr<ByteStream>> stream = zip::openEntry(entry);
    if (stream.err) continue;
    uint64_t total = 0;
    for (;;) {
      ReadResult r = stream.value->read(buf);
      total += r.n;
      // The verifier never delivers more than the recorded size.
      fuzz::require(total <= entry.uncompressedSize);
      if (r.err) {
        // After the end or a failure every read repeats it with no bytes.
        ReadResult again = stream.value->read(buf);
        fuzz::require(again.n == 0 && again.err);
        break;
      }
    }
    (void)stream.value->close();
  }
  (void)zip::closeArchive(*archive.value);
  return 0;
}
