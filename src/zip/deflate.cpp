#include "zip/deflate.h"

#include <string>

#include "base/messages.h"

namespace quorvel::zip {
namespace {

Error zlibError(const zng_stream& stream, int code) {
  std::string text(messages::kZlibPrefix);
  if (stream.msg != nullptr) {
    text += stream.msg;
  } else {
    text.append(messages::kZlibCode).append(std::to_string(code));
  }
  return Error::message(text);
}

}  // namespace

// Negative window bits: a raw stream without header or trailer.
Deflater::Deflater()
    : init_(zng_deflateInit2(&stream_, kTuning.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)) {}

Deflater::~Deflater() {
  if (init_ == Z_OK) zng_deflateEnd(&stream_);
}

Error Deflater::compress(std::span<const uint8_t> dictionary, std::span<const uint8_t> content,
                         bool last, std::vector<uint8_t>& out) {
  if (init_ != Z_OK) return zlibError(stream_, init_);
  // A reset brings back the level's own match parameters, so the tuning is
  // applied again every time.
  if (int code = zng_deflateReset(&stream_); code != Z_OK) return zlibError(stream_, code);
  if (int code = zng_deflateTune(&stream_, kTuning.good, kTuning.lazy, kTuning.nice, kTuning.chain);
      code != Z_OK)
    return zlibError(stream_, code);
  if (!dictionary.empty()) {
    int code = zng_deflateSetDictionary(&stream_, dictionary.data(),
                                        static_cast<uint32_t>(dictionary.size()));
    if (code != Z_OK) return zlibError(stream_, code);
  }
  // Room for the worst case, plus the few bytes a flush marker takes.
  out.resize(zng_deflateBound(&stream_, content.size()) + 16);
  stream_.next_in = content.data();
  stream_.avail_in = static_cast<uint32_t>(content.size());
  size_t produced = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    stream_.next_out = out.data() + produced;
    stream_.avail_out = static_cast<uint32_t>(out.size() - produced);
    int code = zng_deflate(&stream_, flush);
    if (code == Z_STREAM_ERROR) return zlibError(stream_, code);
    produced = out.size() - stream_.avail_out;
    bool done = last ? code == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
    if (done) break;
  }
  out.resize(produced);
  return {};
}

}  // namespace quorvel::zip
