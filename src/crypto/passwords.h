#pragma once

// Which byte strings a password is tried as: the text the user gave, and
// that text in the code pages old Windows tools wrote passwords in.
//
// Threads: plain values; a const Passwords may be shared.

#include <optional>
#include <vector>

#include "base/secret.h"
#include "unicode/codepage.h"

namespace quorvel::crypto {

// The byte strings a password is tried as, in order (passwordCandidates).
struct Passwords {
  std::vector<Secret> candidates;
};

// The user's password as the front end gave it (UTF-8), then, when it holds
// text beyond ASCII, its NFC form, and that text in `namesPage` (the code
// page the archive's names were read in) or, when the names did not say, in
// 949, 932 and 936: Windows tools of the past encoded passwords in the
// system's code page. Pages that cannot encode it and repeats are left out.
Passwords passwordCandidates(const Secret& given, std::optional<unicode::CodePage> namesPage);

}  // namespace quorvel::crypto
