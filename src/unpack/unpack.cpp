#include "unpack/unpack.h"

namespace quorvel {

// Placeholder until the archive reader lands.
Error unpack(const CancelToken&, const std::string&, const std::string&) {
  return Error::message("unpack is not available in this build");
}

}  // namespace quorvel
