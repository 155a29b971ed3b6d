#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel {

// Refuses a single path component that Windows cannot create, or that would
// escape a folder: ill-formed UTF-8, empty, trailing "." or space, device
// names, the nine forbidden characters, control characters. The error text is
// "Windows에서 사용할 수 없는 파일명입니다 (%q)".
Error component(std::string_view name);

// The name between quotation marks, with every invisible or undecodable
// character escaped, so a message always fits on one visible line.
std::string quotedName(std::string_view name);

}  // namespace quorvel
