#include "base/io.h"

namespace quorvel {

Error readFull(ByteSource& source, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ReadResult r = source.read(buf.subspan(got));
    got += r.n;
    if (got == buf.size()) return {};
    if (r.err.isEof()) return got == 0 ? Error::eof() : Error::unexpectedEof();
    if (r.err) return r.err;
  }
  return {};
}

}  // namespace quorvel
