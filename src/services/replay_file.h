#pragma once
// Where a battle's replay file goes and what it is called.
#include <string>

#include "models/room_info.h"

namespace vq::battle {

// The room name with every character that is neither a letter nor a number (in any script),
// "_" nor "-" replaced by "_".
std::string replay_safe_name(const std::string& room_name);

// The three folder names under the replay directory.
std::string replay_match_type(const RoomInfo& room);         // "random_match" or "custom_room"
std::string replay_spectator_setting(const RoomInfo& room);  // "spectators_on" or "spectators_off"
std::string replay_puzzle(const RoomInfo& room);             // "3x3", "square1", ...

}  // namespace vq::battle
