#include "zip/deflate.h"

#include <algorithm>
#include <climits>
#include <string>

namespace quorvel::zip {
namespace {

// Large enough that a 32 KiB read of incompressible content comes out in one
// piece and goes to the file without being split.
constexpr size_t kOutSize = 64 * 1024;

Error zlibError(const z_stream& stream, int code) {
  return Error::message(std::string("zlib: ") +
                        (stream.msg != nullptr ? stream.msg : "error " + std::to_string(code)));
}

}  // namespace

Deflater::Deflater() : out_(new uint8_t[kOutSize]) {}

Deflater::~Deflater() {
  if (initialised_) deflateEnd(&stream_);
}

Error Deflater::begin() {
  if (initialised_) {
    if (int code = deflateReset(&stream_); code != Z_OK) return zlibError(stream_, code);
    return {};
  }
  // Negative window bits: a raw stream without header or trailer.
  if (int code = deflateInit2(&stream_, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); code != Z_OK) {
    return zlibError(stream_, code);
  }
  initialised_ = true;
  if (int code = deflateTune(&stream_, 8, 16, 32, 32); code != Z_OK) return zlibError(stream_, code);
  return {};
}

Error Deflater::write(std::span<const uint8_t> content, Sink& out) {
  while (!content.empty()) {
    size_t n = std::min<size_t>(content.size(), UINT_MAX);
    stream_.next_in = const_cast<Bytef*>(content.data());
    stream_.avail_in = static_cast<uInt>(n);
    if (Error err = run(Z_NO_FLUSH, out)) return err;
    content = content.subspan(n);
  }
  return {};
}

Error Deflater::end(Sink& out) {
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  return run(Z_FINISH, out);
}

// Runs the encoder until it has taken all input (and, when finishing, ended
// the stream), passing each filled stretch of output on.
Error Deflater::run(int flush, Sink& out) {
  for (;;) {
    stream_.next_out = out_.get();
    stream_.avail_out = kOutSize;
    int code = deflate(&stream_, flush);
    if (code == Z_STREAM_ERROR) return zlibError(stream_, code);
    size_t produced = kOutSize - stream_.avail_out;
    if (produced > 0) {
      if (Error err = out.write(std::span<const uint8_t>(out_.get(), produced))) return err;
    }
    bool done = flush == Z_FINISH ? code == Z_STREAM_END
                                  : stream_.avail_in == 0 && stream_.avail_out != 0;
    if (done) return {};
  }
}

}  // namespace quorvel::zip
