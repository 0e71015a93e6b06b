// The room registry's broadcasts: to one room's members, and the room list.
#include "server/velquar_server.h"

namespace vq {

RoomInfo* VelquarServer::member_room(int fd, const Json& room_id) {
  ClientInfo* info = client(fd);
  if (!info || info->room_id.empty() || !room_id.is_string()) return nullptr;
  if (room_id.get<std::string>() != info->room_id) return nullptr;
  return room(info->room_id);
}

void VelquarServer::_broadcast_to_room(const std::string& room_id, std::string_view type, const Json& payload,
                                       int exclude_fd) {
  RoomInfo* r = room(room_id);
  if (!r) return;
  // Encode once; every member receives the same bytes.
  broadcast_bytes_to_room(*r, _encode(type, payload, room_id), exclude_fd);
}

void VelquarServer::broadcast_bytes_to_room(const RoomInfo& r, const std::shared_ptr<const std::string>& bytes,
                                             int exclude_fd) {
  for (const auto* names : {&r.players, &r.spectators}) {
    for (const std::string& name : *names) {
      auto it = name_to_fd.find(name);
      if (it == name_to_fd.end() || it->second == exclude_fd) continue;
      _send_encoded(it->second, bytes);
    }
  }
}

Json VelquarServer::_room_list_array() const {
  Json rooms_json = Json::array();
  for (const auto& [_, r] : rooms) {
    if (!r.is_hidden) rooms_json.push_back(r.to_wire());
  }
  return rooms_json;
}

void VelquarServer::_broadcast_room_list() {
  auto bytes = _encode("ROOM_LIST", Json{{"rooms", _room_list_array()}}, std::nullopt);
  for (const auto& [fd, info] : clients) {
    if (info.is_authenticated) _send_encoded(fd, bytes, SendKind::room_list_snapshot);
  }
}

void VelquarServer::_handle_room_list(int fd) {
  _send_to_client(fd, "ROOM_LIST", Json{{"rooms", _room_list_array()}}, std::nullopt, SendKind::room_list_snapshot);
}

}  // namespace vq
