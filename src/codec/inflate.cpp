#include "codec/inflate.h"

#include <cerrno>
#include <climits>

namespace quorvel::codec {

Error decoderFault(const Decoder& decoder, Decoder::Status status, std::string_view method) {
  switch (status) {
    case Decoder::Status::corrupt: return Error::corruptData(decoder.consumed(), method);
    case Decoder::Status::noMemory: return Error::reason(ENOMEM);
    case Decoder::Status::refused: return decoder.fault();
    default: return {};
  }
}

Error inflateFault(int rc, uint64_t consumed) {
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Error::corruptData(consumed);
  if (rc == Z_MEM_ERROR) return Error::reason(ENOMEM);
  return {};
}

// Negative window bits: raw DEFLATE, no zlib or gzip wrapper.
Inflate::Inflate() { ok_ = zng_inflateInit2(&z_, -MAX_WBITS) == Z_OK; }

Inflate::~Inflate() {
  if (ok_) zng_inflateEnd(&z_);
}

void Inflate::reset() {
  if (ok_ && zng_inflateReset(&z_) != Z_OK) {
    zng_inflateEnd(&z_);
    z_ = {};
    ok_ = zng_inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  // A reset keeps the previous user's input pointer; it is not ours.
  z_.next_in = nullptr;
  z_.avail_in = 0;
}

void Inflate::feed(std::span<const uint8_t> input) {
  z_.next_in = input.data();
  z_.avail_in = static_cast<uint32_t>(input.size());
}

Decoder::Status Inflate::decode(std::span<uint8_t> out, size_t& produced) {
  produced = 0;
  if (!ok_) return Status::noMemory;
  const size_t room = std::min<size_t>(out.size(), UINT_MAX);
  z_.next_out = out.data();
  z_.avail_out = static_cast<uint32_t>(room);
  for (;;) {
    const int rc = zng_inflate(&z_, Z_NO_FLUSH);
    produced = room - z_.avail_out;
    if (rc == Z_STREAM_END) return Status::end;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Status::corrupt;
    if (rc == Z_MEM_ERROR) return Status::noMemory;
    if (z_.avail_out == 0) return Status::outFull;
    if (z_.avail_in == 0) return Status::needInput;
  }
}

}  // namespace quorvel::codec
