#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace quorvel {

// True for ".DS_Store" and for "._" AppleDouble companions with a valid
// header. Opens the content (at most once, reading at most 26 bytes) only for
// "._" names of at least 26 bytes; the stream is always closed again.
Result<bool> finderMetadata(std::string_view name, uint64_t size, const Opener& open);

}  // namespace quorvel
