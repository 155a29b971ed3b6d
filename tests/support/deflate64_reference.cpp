/*
 * Decodes a whole Deflate64 stream in one inflateBack9 call, which draws input through pull and
 * delivers output through push, both sharing one Io. The return code then becomes the outcome.
 */
#include "support/deflate64_reference.h"

// Only here: zlib's header and zlib-ng's define the same macros.
#include <zlib.h>

#include <vector>

#include "infback9.h"

namespace quorvel::testing {

namespace {

struct Io {
  std::span<const uint8_t> in;
  bool given = false;
  std::string out;
  size_t limit = 0;
};

// Hands over the entire input on the first call; returning 0 after that, or at once for an empty
// stream, tells the decoder that input has ended.
unsigned pull(void* desc, unsigned char** next) {
  Io& io = *static_cast<Io*>(desc);
  if (io.given || io.in.empty()) return 0;
  io.given = true;
  // The decoder only reads through this pointer.
  *next = const_cast<unsigned char*>(io.in.data());
  return static_cast<unsigned>(io.in.size());
}

// The chunk is appended before the check, so output of exactly `limit` bytes passes, while an
// overrun keeps the bytes that crossed it.
int push(void* desc, unsigned char* data, unsigned n) {
  Io& io = *static_cast<Io*>(desc);
  io.out.append(reinterpret_cast<const char*>(data), n);
  return io.out.size() > io.limit ? 1 : 0;
}

}  // namespace

ReferenceInflate referenceInflate64(std::span<const uint8_t> stream, size_t limit) {
  z_stream z{};
  // Deflate64 distances reach back 64 KiB, so the decoder needs a window this large.
  std::vector<unsigned char> window(65536);
  ReferenceInflate result{ReferenceInflate::corrupt, {}, {}};
  if (inflateBack9Init(&z, window.data()) != Z_OK) {
    result.message = "init failed";
    return result;
  }
  Io io{stream, false, {}, limit};
  const int rc = inflateBack9(&z, pull, &io, push, &io);
  switch (rc) {
    case Z_STREAM_END: result.outcome = ReferenceInflate::end; break;
    case Z_DATA_ERROR: result.outcome = ReferenceInflate::corrupt; break;
    // Z_BUF_ERROR: the input ran out (next_in cleared) or push said stop.
    default:
      result.outcome =
          z.next_in == nullptr ? ReferenceInflate::truncated : ReferenceInflate::overLimit;
  }
  if (z.msg != nullptr) result.message = z.msg;
  // Output decoded before a failure is returned too, whatever the outcome.
  result.out = std::move(io.out);
  inflateBack9End(&z);
  return result;
}

}  // namespace quorvel::testing
