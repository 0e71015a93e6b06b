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

// Bounds on the texts a client may leave with the server, in code points unless said otherwise.
// No honest client comes near them; a request over one is refused with a clear reason.
inline constexpr std::size_t MAX_USER_ID_LENGTH = 20;
inline constexpr std::size_t MAX_DISPLAY_NAME_LENGTH = 20;
inline constexpr std::size_t MAX_PASSWORD_LENGTH = 256;  // account passwords (plain or digest)
inline constexpr std::size_t MAX_ROOM_NAME_LENGTH = 100;
inline constexpr std::size_t MAX_ROOM_COMMENT_LENGTH = 500;
inline constexpr std::size_t MAX_ROOM_PASSWORD_LENGTH = 128;
inline constexpr std::size_t MAX_CHAT_LENGTH = 500;
inline constexpr std::size_t MAX_CHAT_CHANNEL_LENGTH = 32;
inline constexpr std::size_t MAX_MOVE_ACTION_LENGTH = 32;
inline constexpr std::size_t MAX_PLAYER_SETTINGS_BYTES = 65536;  // the settings record as JSON text
inline constexpr std::size_t MAX_MATCHMAKING_STAGES = 32;

// Administrator logins: this many failures from one address are answered at once; after them the
// address gets one try per retry interval. A record is forgotten after a quiet while.
inline constexpr int ADMIN_LOGIN_FREE_FAILURES = 5;
inline constexpr double ADMIN_LOGIN_RETRY_SECONDS = 10.0;
inline constexpr double ADMIN_LOGIN_FORGET_SECONDS = 600.0;

// Keyword of the default scrambler mode and the name of the outside generator.
inline constexpr std::string_view GENERATOR_NAME = "cubing";

}  // namespace vq
