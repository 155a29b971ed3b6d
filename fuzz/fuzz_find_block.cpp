// Any bytes searched for the start of a DEFLATE block with dynamic codes.
// zlib-ng, started at a bit and stopped at the end of the block's header,
// is the oracle: findBlock names a bit exactly when a block that is not the
// last, with dynamic codes, begins there whose header zlib-ng accepts, and
// it names the first such bit of the range searched.

#include <zlib-ng.h>

#include <cstdint>
#include <span>

#include "codec/find_block.h"
#include "require.h"

using namespace quorvel;
using codec::BitPos;

namespace {

// Whether zlib-ng reads a complete, valid header of a non-final dynamic
// block from bit `at`, all of it within `data`.
bool zlibTakesHeader(std::span<const uint8_t> data, BitPos at) {
  static zng_stream z = [] {
    zng_stream s{};
    require(zng_inflateInit2(&s, -MAX_WBITS) == Z_OK);
    return s;
  }();
  size_t byte = static_cast<size_t>(at / 8);
  if (byte >= data.size()) return false;
  // BFINAL 0, BTYPE 2 (dynamic).
  const unsigned first3 = static_cast<unsigned>(
      ((data[byte] | (byte + 1 < data.size() ? data[byte + 1] << 8 : 0)) >> (at % 8)) & 7);
  if (first3 != 0b100) return false;
  require(zng_inflateReset(&z) == Z_OK);
  if (const unsigned used = at % 8; used != 0) {
    require(zng_inflatePrime(&z, static_cast<int>(8 - used), data[byte] >> used) == Z_OK);
    ++byte;
  }
  z.next_in = data.data() + byte;
  z.avail_in = static_cast<uint32_t>(data.size() - byte);
  uint8_t out[1];
  z.next_out = out;
  z.avail_out = 0;  // nothing is decoded: only the header is read
  const int rc = zng_inflate(&z, Z_TREES);
  // At the end of the header zlib-ng says so (256) and returns; an error,
  // or the data running out first, is no block.
  return (rc == Z_OK || rc == Z_BUF_ERROR) && (z.data_type & 256) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const BitPos bits = BitPos{bytes.size()} * 8;
  // Every bit whose first three bits could start one, up to a budget, and
  // the search over the range between two of them.
  const BitPos step = 1 + data[0] % 3;
  BitPos from = 0;
  unsigned checked = 0;
  for (BitPos at = 0; at < bits && checked < 256; at += step) {
    const bool zlib = zlibTakesHeader(bytes, at);
    if (zlib) ++checked;
    const bool found = codec::findBlock(bytes, at, at + 1) == at;
    require(found == zlib);
    if (zlib) {
      // The first from where the last search stopped.
      if (step == 1) require(codec::findBlock(bytes, from, bits) == at);
      from = at + 1;
    }
  }
  require(codec::findBlock(bytes, bits, bits) == bits);
  require(codec::findBlock(bytes, 0, 0) == 0);
  return 0;
}
