#pragma once

// An entry's content: read from the archive file by position, decompressed,
// and verified against the size and CRC-32 of its central directory header.
// The archive reader (reader.h) is the usual way in; this level knows only a
// positional reader of the archive's bytes, an entry and a pool of decoders.

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/io.h"
#include "codec/decode_ahead.h"
#include "crypto/passwords.h"
#include "platform/platform.h"
#include "zip/entry.h"
#include "zip/entry_table.h"

namespace quorvel::zip {

// Idle decoders of one archive (raw DEFLATE, Deflate64), with their input buffers, reset
// and reused from entry to entry instead of being built anew. Any number of threads may open
// streams on one pool at once: a decoder is taken and given back under a lock, and belongs to one
// stream alone in between. The pool must outlive every stream that took a decoder from it.
class DecoderPool {
 public:
  DecoderPool();
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // The decoders and their lock, defined beside the decoder itself.
  struct Idle;
  Idle& idle() { return *idle_; }

 private:
  std::unique_ptr<Idle> idle_;
};

// An entry's content stream (what openEntryStream gives), for a reader that
// checksums the content itself where that is cheaper (on another thread,
// beside the decoding) or shares its decoding with other threads. A
// folder's stream, or one that cannot do either, keeps the defaults.
class EntryContent : public ByteStream {
 public:
  // Call before the first read. From then on the stream leaves the CRC-32 of
  // the bytes it delivers to the caller, who passes it to checkLeftChecksum()
  // once the stream has ended with eof; every other check stays in the
  // stream. Returns false, and the stream goes on checking it itself, when
  // the entry is stored (reading it costs less than its checksum) or has no
  // CRC-32 to check.
  virtual bool leaveChecksum() { return false; }
  // The comparison left to the caller, once the stream has ended with eof:
  // checksum when `crc` differs from the recorded one, else nothing.
  virtual Error checkLeftChecksum(uint32_t) const { return {}; }
  // Call before the first read. For an entry whose method can be decoded
  // ahead by helpers (the method table says which) and whose data lets them
  // start in its middle (quorvel's own DEFLATE, with restart points), not
  // encrypted: from then on the stream decodes through the object returned,
  // whose help() other threads may call until the stream is closed; every
  // check stays as it was. Otherwise nothing changes and it returns null.
  virtual codec::DecodeAhead* decodeAhead() { return nullptr; }
  // Call before the first read, after leaveChecksum() returned true. For
  // another such entry, with enough data to gain from it: from then on the
  // stream decodes through the object returned, which the thread writing
  // the content helps when it is idle, and whose bytes must each go through
  // resolveOutput() before they are checksummed or used; every other check
  // stays in the stream. Otherwise null.
  virtual codec::DecodeAhead* decodeAheadByWriter() { return nullptr; }
};

// The CRC-32 of `bytes` continued from `crc` (0 to start).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes);

// Whether entries compressed with `method` can be read: stored (0), DEFLATE
// (8) and Deflate64 (9). A layer below decompression (decryption) that finds
// the real method elsewhere asks the same question.
bool readsMethod(uint16_t method);

// Whether the decoder of `entry` would need a dictionary, model or window
// larger than a decoder may have (codec::kDecoderMemoryLimit), as the first
// bytes of its data declare: decoderMemory if so. Nothing for an encrypted
// entry (its first bytes mean nothing before its key is chosen), for a method
// that declares nothing, and where the data cannot be read here: its stream
// finds what is wrong in its turn, and refuses such an entry too.
Error checkDecoderMemory(const PositionalReader& file, const Entry& entry);

// Opens the content stream of `entry` in `file`, which must outlive it, as
// must `decoders`. Each stream reads the local header again and starts at the
// first byte of data. Reading a stream and opening others may go on in other
// threads at the same time; one stream is read by one thread at a time.
//
// Memory: a DEFLATE or Deflate64 stream takes a decoder and its 256 KiB input
// buffer from the pool at its first read, and gives them back when it ends,
// so streams opened ahead of their reading cost only a few hundred bytes
// each, and the pool holds no more decoders than were ever being read at
// once. A Deflate64 decoder holds about 270 KiB more (its 64 KiB window and
// room to decode ahead), whatever the entry's size.
//
// An encrypted entry (crypto/) is decrypted between the archive's bytes and
// the decoder, with the candidate of `passwords` chosen at the first read:
// the one settled for the archive when it fits the entry's check, else the
// one that fits; when several fit, the first whose reading of the entry's
// data comes out whole (each is tried on it in turn, the entry read once
// more for each). A stream that ends whole with its checks settles its key
// for the archive. `passwords` must outlive the stream. Its CRC-32 is checked as for any
// entry except AE-2's, which has none; an AES entry's authentication code is
// checked at the end, and when the data breaks the decoder first.
//
// Errors, by kind (ErrorCode): opening fails with a read failure of the file
// (a negative offset reads as "readat PATH: invalid argument"), eof (local
// header past the end), notValid (wrong signature, or encrypted data shorter
// than its own header), unsupportedEncryption, passwordRequired (an encrypted
// entry and no password) or unsupportedMethod. The first read fails with
// passwordWrong when no password fits. A failed authentication is a
// checksum error. The
// stream ends with eof after the last byte, or with the first fault it finds
// (notValid, also for data that runs past the entry's spanLimit into the next
// entry; checksum; corruptData, for DEFLATE and Deflate64 alike;
// unexpectedEof; a read failure) and repeats
// that outcome on every later read.
Result<std::unique_ptr<EntryContent>> openEntryStream(const PositionalReader& file,
                                                      const Entry& entry, DecoderPool& decoders,
                                                      const crypto::Passwords* passwords = nullptr);

// Settles the candidate of `passwords` that the headers of the archive's
// first 16 entries under the traditional cipher all accept, when there are
// two or more such entries and more than one candidate: a wrong candidate
// passes each header's one-byte check only by chance. Reads a few dozen bytes
// per entry; faults leave the entry out.
void settlePassword(const PositionalReader& file, const EntryTable& entries,
                    const crypto::Passwords& passwords);

}  // namespace quorvel::zip
