#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/progress.h"
#include "platform/platform.h"
#include "zip/writer.h"

namespace quorvel {

// Packs `sources`, in order, into a new ZIP archive at `target` (created
// exclusively, 0600). `staging` is left out of the walk when a source holds it.
// Content is compressed by `workers` threads (0: one per core, or the build's
// fixed count) while this thread walks on.
//
// With `progress`, the sources are first surveyed for the totals (one more
// pass of folder reads and link-level status, and the header test of "._"
// files, no content read): every folder and regular file the walk would
// admit, by the same rules, and the files' sizes. Then each entry written
// and each byte read is counted; the start line names the cipher when
// `encrypting` has one.
//
// With `encrypting`, every file's data is encrypted (zip/writer.h): the keys
// and random bytes are the writer's, the password the caller's.
Error pack(const CancelToken& token, const std::string& target, FileIdentity staging,
           const std::vector<std::string>& sources, unsigned workers = 0,
           Progress* progress = nullptr, const zip::Encrypting& encrypting = {});

// The name of a cipher in QUORVEL_ENCRYPTION and on the status channel
// ("zipcrypto", "aes256"; "none" for none), and back: nothing for a name that
// is not one of the two.
std::string_view cipherName(zip::Cipher cipher);
std::optional<zip::Cipher> parseCipher(std::string_view name);

}  // namespace quorvel
