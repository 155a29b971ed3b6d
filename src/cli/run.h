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
#include "zip/writer.h"

namespace quorvel {

// The two jobs the driver can dispatch to. Passed in so the driver's own
// behaviour (staging, naming, publishing) can be exercised on its own.
struct Operations {
  // encrypting: the cipher and password bytes run chose, or none.
  std::function<Error(const CancelToken&, const std::string& target, FileIdentity staging,
                      const std::vector<std::string>& sources, const zip::Encrypting& encrypting)>
      pack;
  // nameEncoding: what QUORVEL_NAME_ENCODING chose, or nothing to guess.
  // `top` learns what was made directly in the target.
  std::function<Error(const CancelToken&, const std::string& archive, const std::string& target,
                      std::optional<NameEncoding> nameEncoding, TopItems& top)>
      unpack;
  // The front end's password (QUORVEL_PASSWORD_FD), or nullptr; it must
  // outlive the run.
  const Secret* password = nullptr;
};
// pack and unpack themselves, counting their work in `progress` when given;
// unpack opens encrypted entries with `password` (nullptr: none). Both must
// outlive the operations.
Operations realOperations(Progress* progress = nullptr, const Secret* password = nullptr);

struct RunResult {
  std::string path;  // the published result; meaningful only without err
  Error err;
};

// Checks the arguments (operation, save folder, sources…); for unpack,
// QUORVEL_NAME_ENCODING (utf-8, cp949, cp932, cp936, cp866, cp437 or cp850:
// the encoding of names without the UTF-8 flag; unset or empty: guessed) and
// QUORVEL_NEW_FOLDER (always, the default: the archive's folder is published;
// if-needed: an archive whose every item lies under one top-level name
// publishes that item itself); for pack, QUORVEL_ENCRYPTION (zipcrypto or
// aes256; unset or empty: none) with the password, which must come together
// (an empty password counts as none), and QUORVEL_PASSWORD_ENCODING (the
// same names as for names; unset or empty: the bytes as given): the
// password's text is written in that encoding, and one it cannot write is
// refused. Every refusal comes before anything is made. Then it builds the
// result in a staging folder, publishes it, and removes the staging folder
// on every return.
RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops = realOperations());

}  // namespace quorvel
