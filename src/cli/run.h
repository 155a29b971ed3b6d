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

// The jobs the driver can dispatch to. Passed in so the driver's own
// behaviour (staging, naming, publishing) can be exercised on its own.
// nameEncoding: what QUORVEL_NAME_ENCODING chose, or nothing to guess;
// entriesFd: the descriptor QUORVEL_ENTRIES_FD names, or nothing.
struct Operations {
  // encrypting: the cipher and password bytes run chose, or none.
  std::function<Error(const CancelToken&, const std::string& target, FileIdentity staging,
                      const std::vector<std::string>& sources, const zip::Encrypting& encrypting)>
      pack;
  // `top` learns what was made directly in the target.
  std::function<Error(const CancelToken&, const std::string& archive, const std::string& target,
                      std::optional<NameEncoding> nameEncoding, std::optional<int> entriesFd,
                      TopItems& top)>
      unpack;
  // Writes the listing (JSON Lines) to standard output as it goes.
  std::function<Error(const CancelToken&, const std::string& archive,
                      std::optional<NameEncoding> nameEncoding)>
      list;
  std::function<Error(const CancelToken&, const std::string& archive,
                      std::optional<NameEncoding> nameEncoding, std::optional<int> entriesFd)>
      test;
  // The front end's password (QUORVEL_PASSWORD_FD), or nullptr; it must
  // outlive the run.
  const Secret* password = nullptr;
};
// The jobs themselves, counting their work in `progress` when given;
// unpack, list and test open encrypted entries with `password` (nullptr:
// none). Both must outlive the operations.
Operations realOperations(Progress* progress = nullptr, const Secret* password = nullptr);

struct RunResult {
  // The published result, or the archive listed or tested; meaningful only
  // without err.
  std::string path;
  Error err;
  bool printPath = true;  // false for list, whose output is the listing
};

// Checks the arguments (operation, save folder, sources…; for list and test
// the archive alone); for unpack, list and test, QUORVEL_NAME_ENCODING (utf-8, cp949, cp932, cp936,
// cp866, cp437 or cp850: the encoding of names without the UTF-8 flag; unset or empty: guessed) and
// QUORVEL_NEW_FOLDER (always, the default: the archive's folder is published;
// if-needed: an archive whose every item lies under one top-level name
// publishes that item itself); for unpack and test, QUORVEL_ENTRIES_FD (a
// descriptor number of 3 or more); for pack, QUORVEL_ENCRYPTION (zipcrypto or
// aes256; unset or empty: none) with the password, which must come together
// (an empty password counts as none), and QUORVEL_PASSWORD_ENCODING (the
// same names as for names; unset or empty: the bytes as given): the
// password's text is written in that encoding, and one it cannot write is
// refused. Every refusal comes before anything is made. Then pack and unpack
// build the result in a staging folder, publish it, and remove the staging
// folder on every return; list and test make nothing.
RunResult run(const CancelToken& token, const std::vector<std::string>& args,
              const Operations& ops = realOperations());

}  // namespace quorvel
