#include "unicode/unicode.h"

namespace quorvel::unicode {

// Placeholder until the generated Unicode tables land: passes text through.
std::string nfc(std::string_view text) { return std::string(text); }

}  // namespace quorvel::unicode
