#pragma once

#include <string>

#include "base/cancel.h"

namespace quorvel {

// Extracts the ZIP archive at `archive` into a new folder `target` (0700).
Error unpack(const CancelToken& token, const std::string& archive, const std::string& target);

}  // namespace quorvel
