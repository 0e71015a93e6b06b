#pragma once
// Shared pieces of the battle code: numbers kept as the client sent them, battle times and the
// phase timers.
#include <cstdint>
#include <string>

#include "services/core.h"

namespace vq::battle {

// A number member of a request payload: 0 when absent; throws when present but not a number
// (booleans and null included) or when the payload is not an object.
Json number_member(const Json& payload, const char* key);

// Compares two JSON numbers by value (an integer and a double compare exactly): <0, 0 or >0.
int compare_numbers(const Json& a, const Json& b);
inline bool is_positive(const Json& n) { return compare_numbers(n, Json(0)) > 0; }
inline bool is_negative(const Json& n) { return compare_numbers(n, Json(0)) < 0; }
// n + 1, an integer for an integer and a double for a double.
Json plus_one(const Json& n);

// Milliseconds from the battle's start to `now_s`, truncated.
long long elapsed_ms(const RoomInfo& room, double now_s);

// The session of a seated name, when the name maps to a present connection.
Session* client_of(ServerCore& s, const std::string& name);

// Back to waiting after a battle: no readiness, no players' progress, no events. The scramble is
// left to the caller.
void clear_battle_state(RoomInfo& room);

// Registers the solve time-out of the room's current battle.
void start_timeout_timer(ServerCore& s, const std::string& room_id, const RoomInfo& room);

// The room, when it still exists, still runs battle `battle_number` and is in `state`.
RoomInfo* room_in_phase(ServerCore& s, const std::string& room_id, std::uint64_t battle_number, RoomState state);

// Server time-out of the reset that follows a result, in seconds.
inline constexpr double RESET_DELAY_S = 5.0;
// What a battle's players hear when its replay file could not be written at once.
inline constexpr const char* REPLAY_RETRY_TEXT =
    "\u26A0\uFE0F The replay of this battle could not be saved yet. The server keeps trying.";
inline constexpr const char* REPLAY_LOST_TEXT =
    "\u26A0\uFE0F The replay of this battle could not be saved and is lost: too many replays are waiting to be "
    "saved.";
inline constexpr const char* REPLAY_SAVED_LATE_TEXT = "\u2705 The replay of this battle has now been saved.";

}  // namespace vq::battle
