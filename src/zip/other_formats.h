#pragma once

// What a file that is no ZIP archive is instead, by its first bytes: the
// archive and compression formats that users are sent in place of one, so
// that unpack can say which instead of "zip: not a valid zip file".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/messages.h"

namespace quorvel::zip {

// How many of a file's first bytes otherFormat looks at: tar's magic lies at
// 257.
inline constexpr size_t kFormatHead = 512;

// The sentence naming the format that `head` (the file's first kFormatHead
// bytes, or all of it when shorter) begins like: 7z, RAR (4 and 5), gzip,
// bzip2, xz, zstd, tar (POSIX and GNU), CAB, ALZ or EGG. Nothing for any
// other start.
std::optional<messages::Sentence> otherFormat(std::span<const uint8_t> head);

}  // namespace quorvel::zip
