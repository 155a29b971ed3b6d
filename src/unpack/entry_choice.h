#pragma once

// The entries a front end chose to extract: indices into the central
// directory, one decimal number per line, read from a descriptor it hands
// over (QUORVEL_ENTRIES_FD). A folder's index brings every entry below it.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "names/entry_names.h"
#include "zip/reader.h"

namespace quorvel {

// The indices in `text`: each line (the last "\n" may end the text or not)
// decimal digits only, naming one of `entries` entries; at most `entries`
// lines, and at least one. Fails with the sentence that says what is wrong
// (kEntryIndexInvalid, kEntryIndexPastEnd, kTooManyEntryIndices,
// kNoEntriesChosen).
Result<std::vector<size_t>> parseEntryIndices(std::string_view text, size_t entries);

// Which of the archive's entries are chosen: those `indices` name, and for
// a folder (by its kind, as unpack reads it) every entry whose path below the
// target, in NFC, lies inside it; the archive's own "./" brings every entry.
// Names are read in `encoding`; a name that cannot be read lies inside no
// folder (it is refused if named itself).
std::vector<bool> chosenEntries(const zip::Archive& archive, NameEncoding encoding,
                                const std::vector<size_t>& indices);

// The descriptor's lines, read (at most as many as the archive has entries,
// of at most 24 characters each), parsed and widened to the folders'
// contents, and the one index named when all lines name the same. A
// descriptor that cannot be read fails with kEntriesUnreadable.
struct ChosenEntries {
  std::vector<bool> chosen;
  std::optional<size_t> single;
};
Result<ChosenEntries> chosenFromDescriptor(const zip::Archive& archive, NameEncoding encoding,
                                           int fd);

}  // namespace quorvel
