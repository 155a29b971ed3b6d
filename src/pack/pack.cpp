#include "pack/pack.h"

namespace quorvel {

// Placeholder until the walk and the archive writer land.
Error pack(const CancelToken&, const std::string&, FileIdentity, const std::vector<std::string>&) {
  return Error::message("pack is not available in this build");
}

}  // namespace quorvel
