#pragma once

#include <string>
#include <vector>

#include "base/cancel.h"
#include "platform/platform.h"

namespace quorvel {

// Packs `sources`, in order, into a new ZIP archive at `target` (created
// exclusively, 0600). `staging` is left out of the walk when a source holds it.
// Content is compressed by `workers` threads (0: one per core, or the build's
// fixed count) while this thread walks on.
Error pack(const CancelToken& token, const std::string& target, FileIdentity staging,
           const std::vector<std::string>& sources, unsigned workers = 0);

}  // namespace quorvel
