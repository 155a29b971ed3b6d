#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The last element of a path, byte-wise on "/": "" gives ".", only slashes
// give "/", trailing slashes are ignored.
std::string baseName(std::string_view path);

// Lexical cleaning, without looking at the file system: runs of "/" become
// one, "." elements go, "x/.." pairs cancel, ".." right after a leading "/"
// goes, a trailing "/" goes, and an empty result is ".".
std::string cleanPath(std::string_view path);

// Joins with "/" and cleans; an empty `dir` gives the cleaned `name` alone.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace quorvel
