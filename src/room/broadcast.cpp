// The room registry's broadcasts: to one room's members, and the room list.
#include "server/velquar_server.h"

namespace vq {

// An id that is not a string, such as null or a number, matches no room.
RoomInfo* VelquarServer::member_room(int fd, const Json& room_id) {
  if (!room_id.is_string()) return nullptr;
  return member_room(fd, std::string_view(room_id.get_ref<const std::string&>()));
}

RoomInfo* VelquarServer::member_room(int fd, std::string_view room_id) {
  ClientInfo* info = client(fd);
  // Returns a room only when the client is in one and the id names exactly that room. Handlers can
  // therefore reject a message about a room the sender is not in.
  if (!info || info->room_id.empty() || room_id != info->room_id) return nullptr;
  return room(info->room_id);
}

void VelquarServer::broadcast_to_room(const std::string& room_id, std::string_view type, const Json& payload,
                                      int exclude_fd) {
  RoomInfo* r = room(room_id);
  if (!r) return;
  // Encode once; every member receives the same bytes.
  broadcast_bytes_to_room(*r, encode(type, payload, room_id), exclude_fd);
}

void VelquarServer::broadcast_bytes_to_room(const RoomInfo& r, const std::shared_ptr<const std::string>& bytes,
                                             int exclude_fd) {
  // Players first, then spectators. A name with no connected descriptor is skipped, as is
  // `exclude_fd`.
  for (const auto* names : {&r.players, &r.spectators}) {
    for (const std::string& name : *names) {
      auto it = name_to_fd.find(name);
      if (it == name_to_fd.end() || it->second == exclude_fd) continue;
      send_encoded(it->second, bytes);
    }
  }
}

std::shared_ptr<const std::string> VelquarServer::room_list_line() const {
  // Written straight from the records: it goes out at every room change.
  auto line = std::make_shared<std::string>();
  // A size guess of 400 bytes per room, which also counts the hidden ones.
  line->reserve(64 + rooms.size() * 400);
  *line += "{\"type\": \"ROOM_LIST\", \"room_id\": null, \"payload\": {\"rooms\": [";
  bool first = true;
  for (const auto& [_, r] : rooms) {
    // Hidden rooms stay in `rooms` but are left out of the list.
    if (r.is_hidden) continue;
    if (!first) *line += ", ";
    first = false;
    r.append_wire(*line);
  }
  *line += "]}}";
  line->push_back(PACKET_DELIMITER);
  return line;
}

void VelquarServer::broadcast_room_list() {
  const auto bytes = room_list_line();
  for (const auto& [fd, info] : clients) {
    // Clients that have not authenticated receive no room list.
    if (info.is_authenticated) transport.send(fd, bytes, SendKind::room_list_snapshot);
  }
}

// Uses the same line as the broadcast, sent to one client on request.
void VelquarServer::handle_room_list(int fd) { send_encoded(fd, room_list_line(), SendKind::room_list_snapshot); }

}  // namespace vq
