#pragma once

// The pieces of the JSON Lines the program writes (the status channel, the
// listing). Strings that are not well-formed UTF-8 are written in the
// program's quoted form, so every line is valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::json {

void appendString(std::string& out, std::string_view s);
// ,"key":value
void appendField(std::string& out, std::string_view key, std::string_view value);
void appendField(std::string& out, std::string_view key, uint64_t value);
void appendField(std::string& out, std::string_view key, bool value);
// Disambiguates string literals from bool.
inline void appendField(std::string& out, std::string_view key, const char* value) {
  appendField(out, key, std::string_view(value));
}

}  // namespace quorvel::json
