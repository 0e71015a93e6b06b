#pragma once
#include <cstddef>
#include <string_view>

namespace vq {

inline constexpr std::string_view SERVER_VERSION = "6.0.0";
inline constexpr std::string_view DEFAULT_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 19876;
inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr int MAX_ROOM_PLAYERS = 4;
inline constexpr int MAX_ROOM_SPECTATORS = 20;
inline constexpr int COUNTDOWN_MS = 3000;
inline constexpr int INSPECTION_MS = 15000;
inline constexpr int SOLVE_TIMEOUT_MS = 600000;
inline constexpr char PACKET_DELIMITER = '\n';
inline constexpr std::size_t MAX_PACKET_SIZE = 65536;
inline constexpr int PING_INTERVAL = 30;
inline constexpr int PING_TIMEOUT = 90;
inline constexpr int DEFAULT_MAX_ROOMS = 50;
inline constexpr int DEFAULT_IP_LIMIT = 0;
inline constexpr bool DEFAULT_CHAT_ENABLED = true;
inline constexpr bool DEFAULT_REPLAY_ENABLED = true;

// Bounds on what one connection may hold: an unterminated line and unread output.
inline constexpr std::size_t MAX_RECV_BUFFER = 1u << 20;
inline constexpr std::size_t MAX_SEND_BUFFER = 16u << 20;

// Fairness between connections: the most lines one connection has handled per loop turn, and
// its request rate (a token bucket: this many lines a second, with a burst of the same size).
// A connection over either waits (its reading pauses) while the others go on.
inline constexpr int LINES_PER_TURN = 64;
inline constexpr double REQUEST_RATE_PER_S = 10000.0;
inline constexpr double REQUEST_BURST = 10000.0;

// Keyword of the default scrambler mode and the name of the outside generator.
inline constexpr std::string_view GENERATOR_NAME = "cubing";

}  // namespace vq
