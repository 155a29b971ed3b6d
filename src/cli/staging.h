#pragma once

// The hidden folder a run builds its result in, the name the result is
// published under, and the exclusive rename that publishes it.

#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "platform/platform.h"

namespace quorvel {

// Makes "<save folder>/.quorvel-<random>" with 0700; an empty save folder
// means $TMPDIR, or /tmp. `random` gives the numbers to try.
Result<std::string> createStagingFolder(std::string_view saveFolder,
                                        uint32_t (*random)() = randomUint32);
void removeStagingFolder(const std::string& staging);

struct ResultName {
  std::string name;
  std::string extension;
};
// "<source>.zip" for one source, "Archive.zip" for several.
ResultName packResultName(const std::vector<std::string>& sources);
// The archive's name without its extension, for a piece of a split archive
// (`name.zip.001`) the archive's; "Archive" when nothing is left.
ResultName unpackResultName(std::string_view archive);
// The name of an item unpack made at the top of its target, published
// itself: a folder's whole name; a file's name with its extension (from the
// last ".", unless that is its first character) kept after the number, as
// in "report (2).pdf".
ResultName itemResultName(std::string_view item, bool file);

struct Published {
  std::string path;  // meaningful only without err
  Error err;
};
// Renames `target` into `saveFolder` under the first free name of the series
// "name", "name (2)", "name (3)"…, checking for cancellation before each try.
// Nothing existing is replaced, also on a volume without exclusive rename
// (see NoReplaceRenamer). `calls` are the system's renames except in tests.
Published publish(const CancelToken& token, const std::string& target, std::string_view saveFolder,
                  const ResultName& result, RenameCalls calls = systemRenameCalls());

}  // namespace quorvel
