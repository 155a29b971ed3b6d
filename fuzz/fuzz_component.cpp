// Any bytes as one name: the verdict must be consistent with the rules and a
// refusal's message must stay on one line.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "names/component.h"
#include "require.h"
#include "unicode/unicode.h"

using namespace quorvel;

namespace {

bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unicode::Decoded d = unicode::decodeUtf8(s.substr(i));
    if (d.length == 0) return true;  // not UTF-8 at all counts as refused form
    if (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f)) return true;
    i += d.length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  Error err = component(name);

  std::string q = quotedName(name);
  require(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  require(unicode::isWellFormedUtf8(q));
  require(!hasControl(q));

  if (err) {
    const std::string& text = err.text();
    require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
    require(!hasControl(text));
    require(text.find(q) != std::string::npos);
  } else {
    // Accepted names contain none of the refused forms.
    require(!name.empty() && unicode::isWellFormedUtf8(name) && !hasControl(name));
    require(name.back() != '.' && name.back() != ' ');
    require(name.find_first_of("\\/:*?\"<>|") == std::string_view::npos);
  }
  return 0;
}
