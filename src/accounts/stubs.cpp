// Placeholders for the account handlers until they land.
#include "server/text.h"
#include "server/velquar_server.h"

namespace vq {
// Every handler below ignores its arguments and returns at once, except the three that act:
// logout, the profile update and the friend-status query.
void VelquarServer::_handle_login(int, const Json&, const Json&) {}
void VelquarServer::_handle_register(int, const Json&, const Json&) {}
// Logout closes the session through _disconnect_client.
void VelquarServer::_handle_logout(int fd, const Json&, const Json&) { _disconnect_client(fd); }
void VelquarServer::_handle_stealth_toggle(int, const Json&, const Json&) {}
void VelquarServer::_broadcast_lobby_state() {}
// Reads the display_name field and discards it, sending no reply.
void VelquarServer::_handle_update_profile(int, const Json& p, const Json&) { (void)get_string(p, "display_name"); }
void VelquarServer::_handle_change_password(int, const Json&, const Json&) {}
void VelquarServer::_handle_delete_account(int, const Json&, const Json&) {}
void VelquarServer::_handle_friend_add(int, const Json&, const Json&) {}
void VelquarServer::_handle_friend_remove(int, const Json&, const Json&) {}
void VelquarServer::_handle_friend_list(int) {}
// Always returns an empty array, so callers still receive a JSON array.
Json VelquarServer::_get_online_friend_statuses(const std::string&) { return Json::array(); }
void VelquarServer::_notify_friends_login(const std::string&, const std::string&) {}
}  // namespace vq
