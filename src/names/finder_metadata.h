#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace quorvel {

// True for ".DS_Store" and for "._" AppleDouble companions with a valid
// header. Opens the content (at most once, reading at most 26 bytes) only for
// "._" names of at least 26 bytes; the stream is always closed again.
Result<bool> finderMetadata(std::string_view name, uint64_t size, const Opener& open);

// What finderMetadata would say without opening anything: yes (".DS_Store"),
// no, or only its content can tell ("._" names of at least 26 bytes).
enum class FinderMetadataByName { yes, no, byContent };
FinderMetadataByName finderMetadataByName(std::string_view name, uint64_t size);

// True for a folder named "__MACOSX" at the top of an archive and for every
// folder below it (`path`: the folder's name in the archive, "/"-separated,
// with or without its trailing "/"). The Mac's Compress keeps its AppleDouble
// files there; unpack makes such a folder only as the parent of a file it
// extracts.
bool finderMetadataFolder(std::string_view path);

}  // namespace quorvel
