#pragma once

// The Unicode Path extra field (tag 0x7075), in which Windows tools that
// store a name in a code page put the same name in UTF-8 beside it. Pure
// function; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::zip {

// The UTF-8 name of the first Unicode Path field among the extra fields of a
// central directory header, when that field is usable: version 1, a name
// CRC-32 equal to the CRC-32 of `storedName` (so the field was written for
// this very name and not left behind by a rename), and a non-empty,
// well-formed UTF-8 name. Anything else, a malformed extra field included,
// gives nothing and the stored name stands; it is never an error. Later
// Unicode Path fields are not looked at.
std::optional<std::string> unicodePathName(std::span<const uint8_t> extra,
                                           std::string_view storedName);

}  // namespace quorvel::zip
