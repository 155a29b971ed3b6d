#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "platform/platform.h"

namespace quorvel {

// The two jobs the driver can dispatch to. Passed in so the driver's own
// behaviour (staging, naming, publishing) can be exercised on its own.
struct Operations {
  std::function<Error(const CancelToken&, const std::string& target, FileIdentity staging,
                      const std::vector<std::string>& sources)>
      pack;
  std::function<Error(const CancelToken&, const std::string& archive, const std::string& target)>
      unpack;
};
// `password`, the front end's (nullptr: none), must outlive the operations.
Operations realOperations(const Secret* password = nullptr);

struct RunResult {
  std::string path;  // the published result; meaningful only without err
  Error err;
};

// Checks the arguments (operation, save folder, sources…), builds the result
// in a staging folder, publishes it, and removes the staging folder on every
// return.
RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops = realOperations());

}  // namespace quorvel
