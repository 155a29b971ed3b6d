#pragma once

// The fuzz targets' oracle: a property that does not hold aborts, and
// libFuzzer reports the input that broke it, with the property's line.

#include <cstdio>
#include <cstdlib>

inline void requireAt(bool condition, const char* what, int line) {
  if (!condition) {
    std::fprintf(stderr, "property failed at line %d: %s\n", line, what);
    std::abort();
  }
}
#define require(condition) requireAt(static_cast<bool>(condition), #condition, __LINE__)
