// The NFC name form: idempotent, well-formed in gives well-formed out, and on
// well-formed input without long runs of non-starters it agrees with ICU
// (Debian's ICU 72 implements the same Unicode 15.0.0).

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "require.h"
#include "unicode/unicode.h"

using namespace quorvel;

namespace {

std::string icuNfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<size_t>(len16) + 1);
  u_strFromUTF8(in.data(), len16 + 1, &len16, utf8.data(), static_cast<int32_t>(utf8.size()),
                &status);
  require(U_SUCCESS(status));
  std::vector<UChar> out(static_cast<size_t>(len16) * 4 + 16);
  int32_t outLen = unorm2_normalize(nfc, in.data(), len16, out.data(),
                                    static_cast<int32_t>(out.size()), &status);
  require(U_SUCCESS(status));
  std::string result(static_cast<size_t>(outLen) * 3 + 4, '\0');
  int32_t len8 = 0;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &len8, out.data(), outLen,
              &status);
  require(U_SUCCESS(status));
  result.resize(static_cast<size_t>(len8));
  return result;
}

// Runs of more than 30 non-starters are where the Stream-Safe format, and so
// our output, legitimately differs from plain NFC. Decompositions can lengthen
// runs, so stay well clear of the limit.
bool hasLongNonStarterRun(std::string_view s) {
  int run = 0;
  for (size_t i = 0; i < s.size();) {
    unicode::Decoded d = unicode::decodeUtf8(s.substr(i));
    i += d.length;
    // Without a combining-class query here, treat everything outside ASCII
    // and Hangul as a possible non-starter.
    bool maybeNonStarter = d.cp >= 0x300 && !(d.cp >= 0xac00 && d.cp <= 0xd7a3);
    run = maybeNonStarter ? run + 1 : 0;
    if (run > 10) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = unicode::nfc(text);
  require(unicode::nfc(once) == once);
  if (!unicode::isWellFormedUtf8(text)) return 0;
  require(unicode::isWellFormedUtf8(once));
  if (!hasLongNonStarterRun(text)) require(once == icuNfc(text));
  return 0;
}
