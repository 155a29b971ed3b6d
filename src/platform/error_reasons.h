#pragma once

// The reason texts of system error numbers. The texts are those of macOS,
// keyed by the symbolic name (ENOENT, ENOTEMPTY, …) so that Linux, whose
// numbers differ, prints the same words for the same failure.

#include <string>

#include "base/error.h"

namespace quorvel {

// std::string reasonText(int errnum), declared in base/error.h: the lower-case
// description of `errnum`; a number without a text reads "errno N".

// The macOS number of a local error number (identity on macOS), or 0 when the
// error has no macOS counterpart.
int darwinErrno(int errnum);

}  // namespace quorvel
