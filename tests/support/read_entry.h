#pragma once

// Reading whole entries back in reader and entry-stream tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zip/reader.h"

namespace quorvel::testing {

inline constexpr const char* kNotValid = "zip: not a valid zip file";
inline constexpr const char* kChecksum = "zip: checksum error";

// What a stream gave: its bytes, and the error it ended with (eof when whole).
struct EntryRead {
  std::string data;
  Error end;
};

// Reads `stream` to its end in reads of `chunk` bytes.
inline EntryRead readAll(ByteStream& stream, size_t chunk = 333) {
  EntryRead out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    ReadResult r = stream.read(buf);
    out.data.append(reinterpret_cast<char*>(buf.data()), r.n);
    if (r.err) {
      out.end = r.err;
      return out;
    }
  }
}

// The whole content of a stream about to be opened; one that cannot be
// opened ends with the opening's error, "open: " in front. The stream is
// closed, which must succeed.
inline EntryRead readOpened(Result<std::unique_ptr<ByteStream>> opened) {
  if (!opened.ok()) return {"", opened.error().wrap("open")};
  EntryRead out = readAll(*opened.value());
  EXPECT_FALSE(opened.value()->close());
  return out;
}

inline EntryRead readEntry(const zip::Archive& archive, const zip::Entry& entry) {
  return readOpened(archive.openEntry(entry));
}

}  // namespace quorvel::testing
