// Any bytes as an archive's entry names (split at "\n"; the first byte of each
// piece sets its UTF-8 flag (bit 0), Windows separators (bit 1) and, when the
// rest is UTF-8, a Unicode Path name equal to it (bit 2), and the host it
// was made on (bits 3-7 as the host number: Unix, Windows or another, each
// with its habit)): decoding gives one
// name per entry, and every name read in a code page is well-formed UTF-8,
// whether the encoding is guessed or chosen (a chosen code page may refuse).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "names/entry_names.h"
#include "require.h"
#include "unicode/unicode.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<StoredName> names;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view piece = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (piece.empty()) continue;
    const auto bits = static_cast<unsigned char>(piece[0]);
    piece.remove_prefix(1);
    StoredName n{piece, (bits & 1) != 0};
    n.backslashFolders = (bits & 2) != 0;
    if ((bits & 4) && unicode::isWellFormedUtf8(piece)) n.unicodePath = piece;
    n.habit = nameHabitOfHost(static_cast<uint8_t>(bits >> 3));
    names.push_back(n);
  }
  const std::vector<std::string> decoded = decodeEntryNames(names).value().names;
  require(decoded.size() == names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const StoredName& n = names[i];
    if (n.backslashFolders) require(decoded[i].find('\\') == std::string::npos);
    if (!n.utf8Flag) require(unicode::isWellFormedUtf8(decoded[i]));
  }
  for (NameEncoding chosen : {NameEncoding::cp949, NameEncoding::cp932, NameEncoding::cp936,
                              NameEncoding::cp866, NameEncoding::cp437, NameEncoding::cp850}) {
    Result<DecodedNames> read = decodeEntryNames(names, chosen);
    if (!read.ok()) continue;
    require(!read.value().encoding.guessed && read.value().names.size() == names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].utf8Flag) require(unicode::isWellFormedUtf8(read.value().names[i]));
    }
  }
  return 0;
}
