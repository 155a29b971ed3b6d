// One entry's DEFLATE data read through InflateAhead with helper threads:
// the few megabytes it needs before helpers start are mostly noise that
// costs little to compress, with the input's content (and its matches into
// the window) between. Either the writer's own blocks with restart points,
// helpers decoding from them, or one zlib-ng stream, helpers decoding
// windowless and the reader putting the window in; now and then a bit is
// flipped or the data cut short. Whatever the helpers do, the reader's
// bytes and end are those of zlib-ng decoding the stream alone.

#include <unistd.h>
#include <zlib-ng.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codec/deflate.h"
#include "codec/inflate_ahead.h"
#include "codec/restart_points.h"
#include "platform/platform.h"
#include "require.h"

using namespace quorvel;

namespace {

struct Noise {
  uint64_t state;
  uint8_t next(unsigned symbols) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint8_t>((state >> 33) % symbols);
  }
};

// Content: noise of `symbols` kinds of byte (dynamic Huffman codes for few,
// stored blocks for all 256), with the input's bytes at spread places.
std::string makeContent(std::span<const uint8_t> seed, size_t size, unsigned symbols,
                        uint64_t noiseSeed) {
  Noise noise{noiseSeed};
  std::string out;
  out.reserve(size + seed.size() * 4);
  const size_t gap = size / 5 + 1;
  while (out.size() < size) {
    const size_t next = out.size() + gap;
    while (out.size() < next) out += static_cast<char>(noise.next(symbols));
    // The input, twice: the second time all matches.
    out.append(reinterpret_cast<const char*>(seed.data()), seed.size());
    out.append(reinterpret_cast<const char*>(seed.data()), seed.size());
  }
  return out;
}

std::string ownStream(const std::string& content) {
  static codec::Deflater deflater;
  std::string out;
  std::vector<uint8_t> piece;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  for (size_t at = 0, k = 0;; at += codec::kBlockSize, ++k) {
    const size_t n = std::min(codec::kBlockSize, content.size() - at);
    const size_t dict =
        k % codec::kBlocksPerRestart == 0 ? 0 : std::min(at, codec::kDictionarySize);
    const bool last = at + n >= content.size();
    require(!deflater.compress({bytes + at - dict, dict}, {bytes + at, n}, last, piece));
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (last) break;
  }
  return out;
}

std::string zlibStream(const std::string& content, int level) {
  zng_stream z{};
  require(zng_deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(zng_deflateBound(&z, content.size()) + 64, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(content.data());
  z.avail_in = static_cast<uint32_t>(content.size());
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  require(zng_deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  zng_deflateEnd(&z);
  return out;
}

// zlib-ng alone: the bytes, and how the stream ends.
struct Reference {
  std::string plain;
  ErrorCode end = ErrorCode::eof;
};

Reference referenceDecode(const std::string& stream) {
  Reference ref;
  zng_stream z{};
  require(zng_inflateInit2(&z, -MAX_WBITS) == Z_OK);
  z.next_in = reinterpret_cast<const uint8_t*>(stream.data());
  z.avail_in = static_cast<uint32_t>(stream.size());
  std::vector<uint8_t> sink(1 << 18);
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uint32_t>(sink.size());
    const int rc = zng_inflate(&z, Z_NO_FLUSH);
    ref.plain.append(reinterpret_cast<const char*>(sink.data()), sink.size() - z.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR) {
      ref.end = ErrorCode::corruptData;
      break;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      ref.end = ErrorCode::unexpectedEof;
      break;
    }
    require(rc == Z_OK);
  }
  zng_inflateEnd(&z);
  return ref;
}

const std::string& streamPath() {
  static const std::string path = "/tmp/quorvel-fuzz-ahead-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const bool windowless = (data[0] & 1) != 0;
  const unsigned helpers = 1 + (data[0] >> 1) % 3;
  const int level = 1 + (data[0] >> 3) % 9;
  const uint8_t damage = data[1];  // 0-127: none; then a flipped bit or a cut
  const uint16_t where = static_cast<uint16_t>(data[2] << 8 | data[3]);
  const size_t readPiece = 1 + size_t{data[4]} * 4111;
  const uint8_t noiseKind = data[5];
  const std::span<const uint8_t> seed(data + 6, size - 6);

  // Enough data that helpers have stretches to take, no more.
  std::string stream;
  if (windowless) {
    // Few kinds of byte compress to dynamic blocks, at about 5 bits each.
    const std::string content = makeContent(seed, 3 << 20, 24 + noiseKind % 16, noiseKind);
    stream = zlibStream(content, level);
  } else {
    // Noise stored, the input compressed between, restart points as the
    // writer leaves them.
    const std::string content = makeContent(seed, (9 << 18) + noiseKind * 4096, 256, noiseKind);
    stream = ownStream(content);
  }
  if (damage >= 128) {
    const size_t at = (size_t{where} * 53 + damage) % stream.size();
    if ((damage & 1) != 0) {
      stream.resize(at);
    } else {
      stream[at] = static_cast<char>(stream[at] ^ (1 << (damage >> 1) % 8));
    }
  }
  const Reference ref = referenceDecode(stream);

  {
    Result<File> out = File::createExclusive(streamPath(), 0600);
    require(out.ok());
    require(!out.value().write({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()}));
    require(!out.value().close());
  }
  Result<File> file = File::openRead(streamPath());
  removeAll(streamPath());
  require(file.ok());
  if ((noiseKind & 0x80) != 0) {
    (void)codec::InflateAhead::hasRestartPoints(file.value(), 0, stream.size());
  }

  std::string got;
  Error end;
  size_t used = 0;
  {
    codec::InflateAhead ahead(file.value(), 0, stream.size(), windowless);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < helpers; ++i) {
      threads.emplace_back([&ahead] {
        while (ahead.help()) {
        }
      });
    }
    std::vector<uint8_t> buf(readPiece);
    for (unsigned k = 0;; ++k) {
      const ReadResult r = ahead.read(buf);
      require(r.n <= buf.size());
      if (windowless) ahead.resolveOutput(got.size(), std::span(buf.data(), r.n));
      got.append(reinterpret_cast<const char*>(buf.data()), r.n);
      require(got.size() <= ref.plain.size());
      if (r.err) {
        end = r.err;
        break;
      }
      // As the writing thread does between its writes.
      if (windowless && k % 3 == 0) (void)ahead.helpNow([] {});
    }
    // A stream that ended stays so.
    const ReadResult again = ahead.read(buf);
    require(again.n == 0 && again.err.code() == end.code());
    ahead.stop();
    for (std::thread& t : threads) t.join();
    used = ahead.stretchesUsed();
  }
  (void)used;
  require(end.code() == ref.end);
  require(got == ref.plain);
  return 0;
}
