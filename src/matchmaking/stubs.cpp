// Placeholders for the matchmaking queue until it lands.
#include "server/velquar_server.h"

namespace vq {
void VelquarServer::_handle_matchmaking_join(int, const Json&, const Json&) {}
void VelquarServer::_handle_matchmaking_cancel(int, const Json&, const Json&) {}
void VelquarServer::_cleanup_matchmaking_on_disconnect(int) {}
void VelquarServer::_start_matchmaking_timer() {}
void VelquarServer::_process_matchmaking_queue() {}
}  // namespace vq
