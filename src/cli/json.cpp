#include "cli/json.h"

#include <algorithm>
#include <cstdio>

#include "names/component.h"
#include "unicode/unicode.h"

namespace quorvel::json {

void appendString(std::string& out, std::string_view s) {
  std::string quoted;
  if (!unicode::isWellFormedUtf8(s)) s = quoted = quotedName(s);
  out += '"';
  // Most strings need no escape at all: they are copied whole.
  const auto plain = [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
  };
  if (std::all_of(s.begin(), s.end(), plain)) {
    out += s;
    out += '"';
    return;
  }
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  appendString(out, value);
}

void appendField(std::string& out, std::string_view key, uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

void appendField(std::string& out, std::string_view key, bool value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

}  // namespace quorvel::json
