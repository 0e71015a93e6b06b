#pragma once
// The JSON value type of the server and the exact text forms it writes.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vq {

// Member order matters on the wire and in files, so every value keeps insertion order.
using Json = nlohmann::ordered_json;

// One line: ", " between members and items, ": " after keys, non-ASCII written as UTF-8.
std::string dump_line(const Json& value);

// Indented by two blanks per level, "," at line ends and ": " after keys, no final line feed.
// With ensure_ascii, every non-ASCII character is written as a \uXXXX escape.
std::string dump_indented(const Json& value, bool ensure_ascii);

// The same forms appended to `out`, for writers that build one message from several parts.
void append_line(const Json& value, std::string& out);
void append_indented(const Json& value, std::string& out, bool ensure_ascii, int depth);
// A string as a quoted JSON string of the one-line form (invalid UTF-8 becomes U+FFFD).
void append_string(std::string_view text, std::string& out);
// Numbers as the one-line and indented forms write them.
void append_integer(long long value, std::string& out);
void append_unsigned(unsigned long long value, std::string& out);
void append_double(double value, std::string& out);

}  // namespace vq
