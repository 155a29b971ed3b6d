// Any bytes as a Deflate64 stream: the first two choose the sizes of the
// input pieces and output buffers, the rest is the stream. The resumable
// decoder must agree with zlib's own whole-stream decoder on the outcome
// and the bytes, whatever the pieces, and never read or write out of bounds.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/inflate64.h"
#include "require.h"
#include "support/deflate64_reference.h"

using namespace quorvel;

namespace {

// Output beyond this is not compared: a few bytes can ask for gigabytes.
constexpr size_t kLimit = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t inPiece = 1 + data[0] * 37;
  const size_t outPiece = 1 + data[1] * 1031;
  const std::span<const uint8_t> stream(data + 2, size - 2);

  static codec::Inflate64 decoder;
  decoder.reset();
  std::vector<uint8_t> buf(outPiece);
  std::string out;
  size_t fed = 0;
  codec::Inflate64::Status status;
  for (;;) {
    size_t n = 0;
    status = decoder.decode(buf, n);
    require(n <= buf.size());
    out.append(reinterpret_cast<const char*>(buf.data()), n);
    if (out.size() > kLimit) return 0;
    if (status == codec::Inflate64::Status::needInput) {
      if (fed == stream.size()) break;
      const size_t piece = std::min(inPiece, stream.size() - fed);
      decoder.feed(stream.subspan(fed, piece));
      fed += piece;
    } else if (status != codec::Inflate64::Status::outFull) {
      break;
    }
  }
  require(decoder.consumed() <= stream.size());
  // A finished or broken stream stays so.
  if (status != codec::Inflate64::Status::needInput) {
    size_t n = 1;
    require(decoder.decode(buf, n) == status && n == 0);
  }

  const testing::ReferenceInflate ref = testing::referenceInflate64(stream, kLimit);
  if (ref.outcome == testing::ReferenceInflate::overLimit) return 0;
  require(out.compare(0, ref.out.size(), ref.out) == 0);
  switch (ref.outcome) {
    case testing::ReferenceInflate::end:
      require(status == codec::Inflate64::Status::end && out.size() == ref.out.size());
      break;
    case testing::ReferenceInflate::truncated:
      require(status == codec::Inflate64::Status::needInput);
      break;
    default:
      // A block that declares no distance code is refused there, accepted here.
      require(status == codec::Inflate64::Status::corrupt ||
              ref.message == "invalid distances set");
  }
  return 0;
}
