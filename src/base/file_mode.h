#pragma once

#include <cstdint>

namespace quorvel {

// An entry's kind flags, permission bits and special bits. A status read from
// the file system gives exactly one kind (none for a regular file); an archive
// entry may carry several.
struct FileMode {
  enum Kind : uint32_t {
    folder = 1u << 0,
    symlink = 1u << 1,
    device = 1u << 2,
    charDevice = 1u << 3,
    namedPipe = 1u << 4,
    socket = 1u << 5,
    irregular = 1u << 6,
  };
  static constexpr uint32_t setuid = 04000, setgid = 02000, sticky = 01000;

  uint32_t kinds = 0;  // Kind flags; 0 is a regular file
  uint32_t bits = 0;   // 0777 permission bits plus setuid, setgid, sticky

  bool isFolder() const { return (kinds & folder) != 0; }
  bool isRegular() const { return kinds == 0; }
  uint32_t permissions() const { return bits & 0777; }
};

// A moment in UTC with nanoseconds; seconds may be negative (before 1970).
struct Timestamp {
  int64_t sec = 0;
  int32_t nsec = 0;  // 0 to 999'999'999
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace quorvel
