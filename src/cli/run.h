#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/progress.h"
#include "names/entry_names.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

namespace quorvel {

// The two jobs the driver can dispatch to. Passed in so the driver's own
// behaviour (staging, naming, publishing) can be exercised on its own.
struct Operations {
  std::function<Error(const CancelToken&, const std::string& target, FileIdentity staging,
                      const std::vector<std::string>& sources)>
      pack;
  // nameEncoding: what QUORVEL_NAME_ENCODING chose, or nothing to guess.
  // `top` learns what was made directly in the target.
  std::function<Error(const CancelToken&, const std::string& archive, const std::string& target,
                      std::optional<NameEncoding> nameEncoding, TopItems& top)>
      unpack;
};
// pack and unpack themselves, counting their work in `progress` when given;
// unpack opens encrypted entries with `password` (nullptr: none). Both must
// outlive the operations.
Operations realOperations(Progress* progress = nullptr, const Secret* password = nullptr);

struct RunResult {
  std::string path;  // the published result; meaningful only without err
  Error err;
};

// Checks the arguments (operation, save folder, sources…) and, for unpack,
// QUORVEL_NAME_ENCODING (utf-8, cp949, cp932, cp936, cp866, cp437 or cp850:
// the encoding of names without the UTF-8 flag; unset or empty: guessed) and
// QUORVEL_NEW_FOLDER (always, the default: the archive's folder is published;
// if-needed: an archive whose every item lies under one top-level name
// publishes that item itself), builds the result in a staging folder,
// publishes it, and removes the staging folder on every return.
RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops = realOperations());

}  // namespace quorvel
