#pragma once

// What unpack would do with each entry of an archive, told without writing
// anything: the lister behind `quorvel list`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/file_mode.h"
#include "base/progress.h"
#include "base/secret.h"
#include "names/entry_names.h"
#include "zip/entry.h"

namespace quorvel {

// One entry as the lister sees it.
struct ListedEntry {
  enum class Outcome {
    extract,  // unpack writes it (its content is not read: see `quorvel test`)
    skip,     // Finder metadata, or the archive's own "./" or "/"
    refuse,   // unpack stops here with `refusal`
    unknown,  // an encrypted "._" entry and no password: only its content tells
  };
  const zip::Entry& entry;
  std::string_view name;  // as read; the stored bytes when they cannot be read
  FileMode mode;          // judged from `name`
  Outcome outcome = Outcome::extract;
  Error refusal{};
};

struct ListOptions {
  std::optional<NameEncoding> nameEncoding;
  const Secret* password = nullptr;
  // Counts each entry listed, once the start (op "list", every entry and
  // their recorded sizes) is given.
  Progress* progress = nullptr;
};

// Opens the archive as unpack does (the same refusals of a broken directory,
// the same reading of names) and calls `each` for every entry in directory
// order; a failure of `each` ends the listing with it. Each outcome and
// refusal is unpack's for that entry, by the same rules (entry_rules.h),
// judged as if the entries before it had been written: names, links and
// special entries, Finder metadata (an "._" entry's first bytes are read),
// methods that are not read, a decoder that would need too much memory,
// encryption that cannot be read or, without a password, any encrypted file
// that is not Finder metadata by its name; with a password, each encrypted
// file's first bytes are read to check it. A name that an earlier entry's path took
// is refused with kEntryNameTaken (NameClashes): unpack's line would name
// its staging folder. Content faults are not looked for.
Error listArchive(const CancelToken& token, const std::string& archive, const ListOptions& options,
                  const std::function<Error(const ListedEntry&)>& each);

}  // namespace quorvel
