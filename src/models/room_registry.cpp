/*
 * Keeps rooms by id in insertion order and writes the ROOM_LIST line straight from them.
 */
#include "models/room_registry.h"

#include "protocol/constants.h"
#include "protocol/envelope.h"

namespace vq {

RoomInfo& RoomRegistry::add(RoomInfo room) {
  // The id is copied before `room` is moved from.
  const std::string id = room.room_id;
  // An id that is already present has its record overwritten.
  RoomInfo& placed = rooms_[id];
  placed = std::move(room);
  return placed;
}

std::shared_ptr<const std::string> RoomRegistry::list_line() const {
  // Written straight from the records: it goes out at every room change.
  auto line = std::make_shared<std::string>();
  // Reserves room for the line using a rough per-room size.
  line->reserve(64 + rooms_.size() * 400);
  envelope::begin(*line, "ROOM_LIST");
  *line += "{\"rooms\": [";
  bool first = true;
  for (const auto& [_, r] : rooms_) {
    // Hidden rooms are left out; `first` puts separators between the rooms that are shown.
    if (r.is_hidden) continue;
    if (!first) *line += ", ";
    first = false;
    r.append_wire(*line);
  }
  *line += "]}";
  envelope::finish(*line);
  return line;
}

}  // namespace vq
