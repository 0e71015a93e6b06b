#pragma once
// Parsing one received line into a JSON value, in time linear in the line's length.
//
// The library's own parser stores the members of an ordered object in a vector and looks for a
// repeated key by walking it, so a line with many distinct keys costs time quadratic in their
// number. This parser builds the same value (members in the order of their first appearance, a
// repeated key keeping its first place and taking the last value) with an index per large
// object, and it stops counting at a bound on the values of one message.
#include <cstddef>
#include <string_view>

#include "base/json_text.h"

namespace vq {

// No honest message comes near this many values (scalars, arrays and objects together).
inline constexpr std::size_t MAX_JSON_VALUES = 10000;

struct ParsedLine {
  enum Status { ok, invalid, too_many_values };
  Status status = invalid;
  Json value;  // the parsed value when status is OK
};

// Parses a whole JSON text: invalid for anything that is not exactly one JSON value (surrounding
// white space allowed), too_many_values once the text holds more than `max_values` values.
ParsedLine parse_json_line(std::string_view text, std::size_t max_values = MAX_JSON_VALUES);

}  // namespace vq
