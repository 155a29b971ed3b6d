// Any bytes as an archive to unpack into a fresh folder. Whatever happens,
// nothing may be written outside that folder.

#include <dirent.h>

#include "base/cancel.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

using namespace quorvel;

namespace {

// The scratch folder may hold only the input and the target.
void requireNothingElse(const std::string& folder) {
  Result<std::vector<std::string>> names = readFolder(folder);
  fuzz::require(!names.err);
  for (const std::string& name : names.value) {
    fuzz::require(name == "input.zip" || name == "target");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::writeInput(data, size);
  const std::string& folder = fuzz::scratchFolder();
  std::string target = folder + "/target";
  CancelToken token;
  Error err = unpack(token, path, target);
  if (err) {
    fuzz::require(!err.text().empty());
    fuzz::require(err.text().find('\n') == std::string::npos);
  }
  requireNothingElse(folder);
  removeAll(target);
  return 0;
}
