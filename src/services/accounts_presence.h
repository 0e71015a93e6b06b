#pragma once
// Player names and payload flags shared by the login and the profile handlers.
#include <string>

#include "services/core.h"

namespace vq::accounts {

// True when `name` is registered for a logged-in connection of a user other than `user_id`.
bool name_held_by_other_user(const ServerCore& server, const std::string& name, const std::string& user_id);

// The player name for a connection of `user_id` whose account shows `display_name`: the display
// name itself, or, when another user's connection holds it, the display name with "#" and the
// first four characters of the user id. Should that be held too, more characters of the id are
// taken, and after the whole id a counter ("Bob#bobby2-2"), so that every name stays with one
// connection.
std::string choose_player_name(const ServerCore& server, const std::string& user_id, const std::string& display_name);

// Drops the connection's current player name from the name registry (only if it points here).
void release_player_name(ServerCore& server, int fd);

// An optional boolean member: false when absent; throws when present with another JSON type.
bool get_flag(const Json& payload, const char* key);

// The refusal of an account password longer than MAX_PASSWORD_LENGTH.
std::string password_too_long();
// Whether a user id is longer than any account's can be.
bool user_id_too_long(const std::string& user_id);

}  // namespace vq::accounts
