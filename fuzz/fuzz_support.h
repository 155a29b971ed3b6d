#pragma once

// What the archive fuzz targets share: the input as a file on disk, since the
// reader opens archives by path.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorvel::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// A scratch folder for this process, made once.
inline const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/quorvel-fuzz-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return folder;
}

inline std::string writeInput(const uint8_t* data, size_t size) {
  std::string path = scratchFolder() + "/input.zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  require(f != nullptr);
  require(size == 0 || std::fwrite(data, 1, size, f) == size);
  require(std::fclose(f) == 0);
  return path;
}

}  // namespace quorvel::fuzz
