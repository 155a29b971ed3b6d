#include "codec/methods.h"

#include <algorithm>
#include <array>

#include "codec/inflate.h"
#include "codec/inflate64.h"
#include "codec/libraries.h"

namespace quorvel::codec {
namespace {

template <typename D>
std::unique_ptr<Decoder> make() {
  return std::make_unique<D>();
}

constexpr std::array kMethods = {
    Method{kMethodStored, "stored", nullptr, false, "", nullptr},
    Method{kMethodDeflate, "DEFLATE", make<Inflate>, true, "flate", nullptr},
    Method{kMethodDeflate64, "Deflate64", make<Inflate64>, false, "flate", nullptr},
    Method{kMethodBzip2, "bzip2", makeBzip2Decoder, false, "bzip2", bzip2Memory},
    Method{kMethodLzma, "LZMA", makeLzmaDecoder, false, "lzma", lzmaMemory},
    Method{kMethodZstd, "zstd", makeZstdDecoder, false, "zstd", zstdMemory},
    Method{kMethodXz, "xz", makeXzDecoder, false, "xz", xzMemory},
    Method{kMethodPpmd, "PPMd", makePpmdDecoder, false, "ppmd", ppmdMemory},
};

}  // namespace

std::span<const Method> methods() { return kMethods; }

const Method* findMethod(uint16_t number) {
  const auto it = std::find_if(kMethods.begin(), kMethods.end(),
                               [&](const Method& m) { return m.number == number; });
  return it == kMethods.end() ? nullptr : &*it;
}

}  // namespace quorvel::codec
