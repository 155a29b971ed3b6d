#pragma once

#include <string>

#include "base/cancel.h"
#include "base/secret.h"
#include "zip/reader.h"

namespace quorvel {

// Extracts the ZIP archive at `archive` into a new folder `target` (0700).
// Every name piece must pass the Windows name rules, so nothing is written
// outside `target`; links and special entries are refused, Finder metadata
// is skipped, files are created exclusively with 0600.
//
// Threads: this thread decides every entry and creates every file in
// central-directory order; `workers` threads (0: one per core, or the
// build's fixed count, as for pack), this one among them, write the content.
// With one worker this thread writes it all itself, in turn. The outcome is
// that of one thread: the failure of the earliest entry in order, and nothing
// after it started. Returns only after every worker has stopped.
//
// Encrypted entries open with `password` (nullptr: none given), whose keys
// the workers derive. Before anything is made, a file entry encrypted in a
// way this program cannot read fails with unsupportedEncryption, and without
// a password the first encrypted one fails with passwordRequired; a password
// that fits no key fails that entry with passwordWrong. Each names its entry:
// "sentence (name)".
Error unpack(const CancelToken& token, const std::string& archive, const std::string& target,
             unsigned workers = 0, const Secret* password = nullptr);

// Copies the verified content of `entry`, one of `archive`'s, into a new file
// at `path` (0600) and gives it the entry's modification time.
Error extractFile(const CancelToken& token, const zip::Archive& archive, const zip::Entry& entry,
                  const std::string& path);

}  // namespace quorvel
