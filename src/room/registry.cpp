/*
 * Keeps rooms by id and writes the ROOM_LIST line from them: `add` stores or replaces a room under
 * its id, and `list_line` writes each visible room's wire text followed by the packet delimiter.
 */
#include "room/registry.h"

#include "server/constants.h"

namespace vq {

RoomInfo& RoomRegistry::add(RoomInfo room) {
  // The id is copied first because `room` is moved from afterwards.
  const std::string id = room.room_id;
  RoomInfo& placed = rooms_[id];
  placed = std::move(room);
  return placed;
}

std::shared_ptr<const std::string> RoomRegistry::list_line() const {
  // Written straight from the records: it goes out at every room change.
  auto line = std::make_shared<std::string>();
  line->reserve(64 + rooms_.size() * 400);
  *line += "{\"type\": \"ROOM_LIST\", \"room_id\": null, \"payload\": {\"rooms\": [";
  bool first = true;
  for (const auto& [_, r] : rooms_) {
    if (r.is_hidden) continue;
    if (!first) *line += ", ";
    first = false;
    r.append_wire(*line);
  }
  *line += "]}}";
  line->push_back(PACKET_DELIMITER);
  return line;
}

}  // namespace vq
