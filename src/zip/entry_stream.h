#pragma once

// An entry's content: read from the archive by position, decompressed, and
// verified against the size and CRC-32 of its central directory header.

#include <memory>

#include "base/io.h"
#include "zip/reader.h"

namespace quorvel::zip {

// Idle raw-DEFLATE decoders of one archive, reset and reused from entry to
// entry instead of being built anew.
std::shared_ptr<InflaterPool> makeInflaterPool();

// Opens the entry's content stream. Any number may be open at once; each
// reads the local header again and starts at the first byte of data. The
// stream ends with Error::eof() after the last byte, or with the first fault
// it finds, and repeats that outcome on every later read.
Result<std::unique_ptr<ByteStream>> openEntry(const Entry& entry);

}  // namespace quorvel::zip
