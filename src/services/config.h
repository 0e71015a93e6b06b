#pragma once
// The server's settings, all set from the command line.
#include <string>

#include "protocol/constants.h"

namespace vq {

// Configuration fields, all set from the command line.
struct ServerConfig {
  std::string host = std::string(DEFAULT_HOST);
  int port = DEFAULT_PORT;
  int max_room_players = MAX_ROOM_PLAYERS;
  int max_room_spectators = MAX_ROOM_SPECTATORS;
  int countdown_ms = COUNTDOWN_MS;
  int inspection_ms = INSPECTION_MS;
  int solve_timeout_ms = SOLVE_TIMEOUT_MS;
  int max_rooms = DEFAULT_MAX_ROOMS;
  int ip_limit = DEFAULT_IP_LIMIT;
  bool chat_enabled = DEFAULT_CHAT_ENABLED;
  bool replay_enabled = DEFAULT_REPLAY_ENABLED;
  std::string admin_pass;  // the password as given; only its digest is kept by the server
  std::string server_password;
  std::string scrambler_mode = std::string(GENERATOR_NAME);
};

}  // namespace vq
