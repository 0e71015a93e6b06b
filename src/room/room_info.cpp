/*
 * Membership checks and wire encoding for one room. `NameSet` is an ordered list of distinct
 * names, searched linearly. `RoomInfo` keeps its players and spectators as vectors and its seated,
 * ready and finished names as NameSets. `to_wire` reports all of these together with the room
 * settings as one JSON object.
 */
#include "room/room_info.h"

#include <algorithm>

namespace vq {

bool NameSet::contains(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// A name that is already present leaves the set unchanged and returns false, so names keep the
// order in which they were first inserted.
bool NameSet::insert(const std::string& name) {
  if (contains(name)) return false;
  names_.push_back(name);
  return true;
}

bool NameSet::erase(const std::string& name) {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return false;
  names_.erase(it);
  return true;
}

void NameSet::rename(const std::string& from, const std::string& to) {
  for (auto& n : names_) {
    if (n == from) n = to;
  }
}

// Players first, then spectators; a name held in both lists appears twice.
std::vector<std::string> RoomInfo::all_members() const {
  std::vector<std::string> out = players;
  out.insert(out.end(), spectators.begin(), spectators.end());
  return out;
}

bool RoomInfo::all_ready() const {
  // With fewer than two seated players the room is never all ready, so a single seated player
  // cannot count as ready to start.
  if (seated_set.size() < 2) return false;
  return std::all_of(seated_set.begin(), seated_set.end(), [&](const std::string& n) { return ready_set.contains(n); });
}

bool RoomInfo::all_finished() const {
  // With no seated players nothing counts as finished; a single seated player who has finished
  // does.
  if (seated_set.empty()) return false;
  return std::all_of(seated_set.begin(), seated_set.end(),
                     [&](const std::string& n) { return finished_set.contains(n); });
}

bool RoomInfo::is_player(const std::string& name) const {
  return std::find(players.begin(), players.end(), name) != players.end();
}

bool RoomInfo::is_spectator(const std::string& name) const {
  return std::find(spectators.begin(), spectators.end(), name) != spectators.end();
}

Json RoomInfo::to_wire() const {
  const bool waiting = state == RoomState::WAITING;
  Json j = Json::object();
  j["room_id"] = room_id;
  j["room_name"] = room_name;
  j["host_name"] = host_name;
  j["has_password"] = !password.empty();
  j["max_players"] = max_players;
  j["player_count"] = player_count();
  j["spectator_count"] = spectator_count();
  j["cube_size"] = cube_size;
  j["language"] = language;
  j["comment"] = comment;
  j["allow_spectators"] = allow_spectators;
  j["state"] = static_cast<int>(state);
  j["players"] = players;
  j["spectators"] = spectators;
  j["ready_list"] = ready_set.items();
  j["seated_list"] = seated_set.items();
  // While the room is WAITING, the scramble and its source go out as empty strings.
  j["scramble"] = waiting ? std::string() : scramble;
  j["scramble_source"] = waiting ? std::string() : scramble_source;
  j["is_hidden"] = is_hidden;
  j["is_random_match"] = is_random_match;
  // With 3 seated players all ready and max_players 4, this is true; with 4 of 4 it is false.
  j["can_force_start"] = all_ready() && static_cast<int>(seated_count()) < max_players;
  return j;
}

}  // namespace vq
