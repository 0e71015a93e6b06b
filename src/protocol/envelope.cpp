/*
 * Writes and reads the envelope's head as fixed text: begin appends the type and room id as JSON
 * strings, the payload follows, and finish adds the brace and line feed. type_of depends on that
 * exact head, one space after each colon included, so it recognises only lines begun by begin.
 */
#include "protocol/envelope.h"

#include "protocol/constants.h"

namespace vq::envelope {
namespace {
constexpr std::string_view kHead = "{\"type\": ";
}

void begin(std::string& line, std::string_view type, std::optional<std::string_view> room_id) {
  line += kHead;
  append_string(type, line);
  line += ", \"room_id\": ";
  if (room_id) {
    append_string(*room_id, line);
  } else {
    line += "null";
  }
  line += ", \"payload\": ";
}

void finish(std::string& line) {
  line += '}';
  line.push_back(PACKET_DELIMITER);
}

std::shared_ptr<const std::string> encode(std::string_view type, const Json& payload,
                                          std::optional<std::string_view> room_id) {
  auto line = std::make_shared<std::string>();
  line->reserve(64);
  begin(*line, type, room_id);
  // encode("ping", null) gives {"type": "ping", "room_id": null, "payload": {}} and a line feed.
  if (payload.is_null() || payload.empty()) {
    *line += "{}";
  } else {
    append_line(payload, *line);
  }
  finish(*line);
  return line;
}

std::string_view type_of(std::string_view line) {
  if (line.substr(0, kHead.size()) != kHead || line.size() <= kHead.size() || line[kHead.size()] != '"') {
    return "unknown";
  }
  const std::size_t from = kHead.size() + 1;
  // The type runs to the next quote character and is returned without unescaping.
  const std::size_t end = line.find('"', from);
  if (end == std::string_view::npos) return "unknown";
  return line.substr(from, end - from);
}

}  // namespace vq::envelope
