#pragma once

// The archive writer: streams entries into a ZIP archive. Each entry's local
// header goes out when it starts, a file's content is compressed while the
// caller goes on and is followed by a data descriptor, and the central
// directory and end records come last. Output is strictly sequential, so
// nothing is written twice and the sink can be any stream. The records are
// encoded by encode.h; the compression runs on worker threads that this
// header does not show (block_pipeline.h).
//
// Threads: a Writer is made, called and destroyed by one thread. Its workers
// are its own and never touch the sink or the caller's data.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file_mode.h"
#include "platform/platform.h"
#include "zip/sink.h"

namespace quorvel::zip {

// What the caller says about one entry. The writer adds the rest: version
// needed, the data descriptor flag, CRC-32, sizes and offsets.
struct EntryHeader {
  std::string name;            // a folder's name ends with "/"
  uint16_t versionMadeBy = 0;  // the host system in the high byte
  uint16_t flags = 0;
  uint16_t method = 0;  // a folder's is always stored
  Timestamp modified;   // UTC
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  std::string extra;  // extra fields, in the order appended
  uint32_t externalAttributes = 0;
};

// The header for an entry with this link-level status: time, attributes and
// UNIX as host system. The caller sets the name, the flags and the method.
EntryHeader headerFromStatus(const FileStatus& status);

// How every file's data is encrypted; folders hold none. Names, sizes, times
// and attributes stay readable, as the format has them.
enum class Cipher {
  none,
  // The traditional cipher: a 12-byte encryption header (11 random bytes and
  // the high byte of the MS-DOS time, as the data descriptor follows), flag
  // bit 0.
  zipCrypto,
  // WinZip AES, AE-2, 256-bit keys: method 99 with the real method in the
  // 0x9901 field, a 16-byte random salt and the 2-byte verifier before the
  // data, the 10-byte authentication code after it, CRC-32 recorded as 0.
  aes256,
};

struct Encrypting {
  Cipher cipher = Cipher::none;
  // The password's bytes, exactly as they are to be keyed; the writer keeps
  // its own copy, cleared when it goes.
  std::span<const uint8_t> password;
  // Fills its argument with random bytes: the system's source (systemRandom,
  // platform/random.h) when empty. Called on the writer's thread, in entry
  // order, once per file: the archive depends on these bytes and on nothing
  // else that varies, not on the number of workers.
  std::function<Error(std::span<uint8_t>)> random;
};

// Sends the archive to an open file; the file's owner closes it.
class FileSink final : public Sink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  Error write(std::span<const uint8_t> bytes) override { return file_.write(bytes); }

 private:
  File& file_;
};

class Writer {
 public:
  // `startOffset` is where the first byte lands in the archive: 0 for a new
  // file. Tests set it high to reach the 32-bit limits without writing 4 GiB.
  // `workers` compression threads are started (0: workerCount(), platform/threads.h). The
  // sink must outlive the writer. With `encrypting`, the workers also derive
  // each file's keys, encrypt its compressed data and compute its
  // authentication code, after compressing it; the sizes count the
  // encryption's own bytes.
  explicit Writer(Sink& out, uint64_t startOffset = 0, unsigned workers = 0,
                  const Encrypting& encrypting = {});
  // Stops and joins the workers, also when the archive was left unfinished.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ends the current file entry, then queues the local header of `header`.
  // A name ending in "/" makes a folder entry with no content; any other
  // name makes a file entry that takes content through write(). A name or
  // extra field longer than 65535 bytes is refused before anything of the
  // entry is written.
  //
  // Errors: the first failure (of the sink, of compression, or of the random
  // source) ends the writer; it may surface at a later call than the one
  // that caused it, and every call from then on returns it.
  Error startEntry(EntryHeader header);
  // Content of the current file entry, in any pieces: gathered into blocks
  // that are checksummed, counted and compressed by the workers.
  Error write(std::span<const uint8_t> content);
  // Ends the current file entry, waits for every block, writes the central
  // directory and the end records, and hands every buffered byte to the
  // sink. Does not close it.
  Error finish();

 private:
  class State;  // entries, output buffer and block pipeline (writer.cpp)
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::zip
