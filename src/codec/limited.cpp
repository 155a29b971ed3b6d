#include <algorithm>

#include "codec/libraries.h"
#include "codec/methods.h"

namespace quorvel::codec {

namespace {

// Refuses, before the method's decoder allocates anything for it, data whose
// first bytes declare a dictionary, model or window beyond
// kDecoderMemoryLimit: the first piece fed holds them (or all of the data).
class Limited final : public Decoder {
 public:
  Limited(std::unique_ptr<Decoder> inner,
          uint64_t (*workingMemory)(std::span<const uint8_t>, const Stream&))
      : inner_(std::move(inner)), workingMemory_(workingMemory) {}

  void reset() override {
    stream_ = {};
    checked_ = false;
    refused_ = false;
    inner_->reset();
  }
  void start(const Stream& stream) override {
    stream_ = stream;
    inner_->start(stream);
  }
  void stop() override { inner_->stop(); }

  void feed(std::span<const uint8_t> input) override {
    if (!checked_ && !input.empty()) {
      checked_ = true;
      refused_ = workingMemory_(input.first(std::min(input.size(), kHeadSize)), stream_) >
                 kDecoderMemoryLimit;
    }
    inner_->feed(input);
  }

  Status decode(std::span<uint8_t> out, size_t& produced) override {
    if (refused_) {
      produced = 0;
      return Status::refused;
    }
    return inner_->decode(out, produced);
  }

  uint64_t consumed() const override { return inner_->consumed(); }
  Error fault() const override { return refused_ ? Error::decoderMemory() : inner_->fault(); }

 private:
  std::unique_ptr<Decoder> inner_;
  uint64_t (*workingMemory_)(std::span<const uint8_t>, const Stream&);
  Stream stream_;
  bool checked_ = false;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<Decoder> limitMemory(std::unique_ptr<Decoder> inner,
                                     uint64_t (*workingMemory)(std::span<const uint8_t>,
                                                               const Stream&)) {
  return std::make_unique<Limited>(std::move(inner), workingMemory);
}

}  // namespace quorvel::codec
