// Placeholders for the chat and moderation handlers until they land.
#include "server/velquar_server.h"

namespace vq {
void VelquarServer::_handle_chat(int, const Json&, const Json&) {}
void VelquarServer::_broadcast_to_channel(const std::string&, std::string_view, const Json&, int) {}
bool VelquarServer::_handle_admin_command(int, ClientInfo&, const std::string&) { return false; }
void VelquarServer::_send_system_chat(int, const std::string&) {}
std::vector<std::string> VelquarServer::_ban_ip(const std::string&, const std::string&) { return {}; }
void VelquarServer::_load_banlist() {}
void VelquarServer::_save_banlist() {}
}  // namespace vq
