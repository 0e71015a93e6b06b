#pragma once
// The envelope every message travels in, both ways:
//   {"type": TYPE, "room_id": ROOM_ID or null, "payload": {...}}
// followed by a line feed. Every line the server sends is written by this writer, whether its
// payload is a JSON value or text written straight from records; the reader gives back the
// type of a written line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace vq::envelope {

// Appends the head of an envelope, up to and including `"payload": `. The payload's text and
// then finish() follow.
void begin(std::string& line, std::string_view type, std::optional<std::string_view> room_id = std::nullopt);
// Appends the closing brace and the line feed.
void finish(std::string& line);

// The whole line for a payload value; a null or empty payload is written as {}.
std::shared_ptr<const std::string> encode(std::string_view type, const Json& payload,
                                          std::optional<std::string_view> room_id = std::nullopt);

// The type of a line written by this writer; "unknown" when the line has no such head.
std::string_view type_of(std::string_view line);

}  // namespace vq::envelope
