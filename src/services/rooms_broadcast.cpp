// The room registry's broadcasts: to one room's members, and the room list.
#include "services/core.h"

namespace vq {

RoomInfo* ServerCore::member_room(int fd, const Json& room_id) {
  if (!room_id.is_string()) return nullptr;
  return member_room(fd, std::string_view(room_id.get_ref<const std::string&>()));
}

RoomInfo* ServerCore::member_room(int fd, std::string_view room_id) {
  Session* info = sessions.find(fd);
  if (!info || info->room_id.empty() || room_id != info->room_id) return nullptr;
  return room(info->room_id);
}

void ServerCore::broadcast_to_room(const std::string& room_id, std::string_view type, const Json& payload,
                                   int exclude_fd) {
  RoomInfo* r = room(room_id);
  if (!r) return;
  // Encode once; every member receives the same bytes.
  outbox.to_room(*r, envelope::encode(type, payload, room_id), exclude_fd);
}

void ServerCore::broadcast_room_list() { outbox.to_logged_in(rooms.list_line(), SendKind::room_list_snapshot); }

void ServerCore::handle_room_list(Session& session) {
  outbox.send_encoded(session.fd, rooms.list_line(), SendKind::room_list_snapshot);
}

}  // namespace vq
