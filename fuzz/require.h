#pragma once

// The fuzz targets' oracle: a property that does not hold aborts, and
// libFuzzer reports the input that broke it.

#include <cstdlib>

inline void require(bool condition) {
  if (!condition) std::abort();
}
