// Placeholders for the battle operations until they land.
#include "server/velquar_server.h"

namespace vq {
void VelquarServer::_start_countdown(const std::string&) {}
void VelquarServer::_start_inspection(const std::string&, std::uint64_t) {}
void VelquarServer::_force_solve_phase(const std::string&, std::uint64_t) {}
void VelquarServer::_timeout_battle(const std::string&, std::uint64_t) {}
void VelquarServer::_abort_battle(const std::string&, const std::string&) {}
void VelquarServer::_finalize_battle(const std::string&) {}
void VelquarServer::_reset_room(const std::string&, std::uint64_t) {}
void VelquarServer::_handle_move(int, const Json&, const Json&) {}
void VelquarServer::_handle_solve_start(int, const Json&, const Json&) {}
void VelquarServer::_handle_finish(int, const Json&, const Json&) {}
void VelquarServer::_handle_dnf(int, const Json&, const Json&) {}
}  // namespace vq
