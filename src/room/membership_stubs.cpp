// Placeholders for the room membership handlers until they land.
#include "server/velquar_server.h"

namespace vq {
// These handlers do nothing and send no reply.
void VelquarServer::_handle_room_create(int, const Json&, const Json&) {}
void VelquarServer::_handle_room_join(int, const Json&, const Json&) {}
void VelquarServer::_handle_room_leave(int fd, const Json&) {
  // Only the client's own room id is cleared; the room's member lists are not touched. After this,
  // `member_room` returns null for this client.
  if (ClientInfo* c = client(fd)) c->room_id.clear();
}
void VelquarServer::_handle_room_kick(int, const Json&, const Json&) {}
void VelquarServer::_handle_ready(int, const Json&, bool) {}
void VelquarServer::_handle_seat(int, const Json&, bool) {}
void VelquarServer::_handle_force_start(int, const Json&, const Json&) {}
void VelquarServer::_handle_player_settings(int, const Json&, const Json&) {}
}  // namespace vq
