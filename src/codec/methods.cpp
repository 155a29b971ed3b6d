#include "codec/methods.h"

#include <algorithm>
#include <array>

#include "codec/inflate.h"
#include "codec/inflate64.h"

namespace quorvel::codec {
namespace {

template <typename D>
std::unique_ptr<Decoder> make() {
  return std::make_unique<D>();
}

constexpr std::array kMethods = {
    Method{kMethodStored, "stored", nullptr, false},
    Method{kMethodDeflate, "DEFLATE", make<Inflate>, true},
    Method{kMethodDeflate64, "Deflate64", make<Inflate64>, false},
};

}  // namespace

std::span<const Method> methods() { return kMethods; }

const Method* findMethod(uint16_t number) {
  const auto it = std::find_if(kMethods.begin(), kMethods.end(),
                               [&](const Method& m) { return m.number == number; });
  return it == kMethods.end() ? nullptr : &*it;
}

}  // namespace quorvel::codec
