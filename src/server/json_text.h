#pragma once
// The JSON value type of the server and the exact text forms it writes.
#include <nlohmann/json.hpp>

#include <string>

namespace vq {

// Member order matters on the wire and in files, so every value keeps insertion order.
using Json = nlohmann::ordered_json;

// One line: ", " between members and items, ": " after keys, non-ASCII written as UTF-8.
std::string dump_line(const Json& value);

// Indented by two blanks per level, "," at line ends and ": " after keys, no final line feed.
// With ensure_ascii, every non-ASCII character is written as a \uXXXX escape.
std::string dump_indented(const Json& value, bool ensure_ascii);

}  // namespace vq
