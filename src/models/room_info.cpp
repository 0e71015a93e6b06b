/*
 * Holds the room records: a name set that keeps the order in which names were added, the room's
 * derived checks (readiness, completion, membership) and two encodings of one wire form. to_wire
 * builds a Json value and append_wire writes the same fields as text, so a field added to or
 * changed in one has to be mirrored in the other, in the same order.
 */
#include "models/room_info.h"

#include <algorithm>

#include "base/json_text.h"

namespace vq {

bool NameSet::contains(const std::string& name) const {
  // A linear scan over the names in the order they were added.
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool NameSet::insert(const std::string& name) {
  // A duplicate leaves the set and its order untouched.
  if (contains(name)) return false;
  names_.push_back(name);
  return true;
}

bool NameSet::erase(const std::string& name) {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return false;
  // Erasing from the vector keeps the order of the names that remain.
  names_.erase(it);
  return true;
}

// The new name takes the old one's place, so its position in the order is kept.
void NameSet::rename(const std::string& from, const std::string& to) {
  for (auto& n : names_) {
    if (n == from) n = to;
  }
}

std::vector<std::string> RoomInfo::all_members() const {
  // Players come first, then spectators, each in stored order.
  std::vector<std::string> out = players;
  out.insert(out.end(), spectators.begin(), spectators.end());
  return out;
}

bool RoomInfo::all_ready() const {
  // Fewer than two seated never counts as ready, even when all of them are ready: one seated and
  // ready player gives false.
  if (seated_set.size() < 2) return false;
  return std::all_of(seated_set.begin(), seated_set.end(), [&](const std::string& n) { return ready_set.contains(n); });
}

bool RoomInfo::all_finished() const {
  // With nobody seated the answer is false, not the true that std::all_of returns on an empty
  // range.
  if (seated_set.empty()) return false;
  return std::all_of(seated_set.begin(), seated_set.end(),
                     [&](const std::string& n) { return battle.has_finished(n); });
}

bool RoomInfo::is_player(const std::string& name) const {
  return std::find(players.begin(), players.end(), name) != players.end();
}

bool RoomInfo::is_spectator(const std::string& name) const {
  return std::find(spectators.begin(), spectators.end(), name) != spectators.end();
}

Json RoomInfo::to_wire() const {
  // While the room is WAITING the scramble and its source go out as empty strings.
  const bool waiting = state == RoomState::WAITING;
  Json j = Json::object();
  j["room_id"] = room_id;
  j["room_name"] = room_name;
  j["host_name"] = host_name;
  // Only whether a password is set goes on the wire, never the password itself.
  j["has_password"] = !password.empty();
  j["max_players"] = max_players;
  j["player_count"] = player_count();
  j["spectator_count"] = spectator_count();
  j["cube_size"] = cube_size;
  j["language"] = language;
  j["comment"] = comment;
  j["allow_spectators"] = allow_spectators;
  // The phase is sent as its number, 0 for WAITING up to 4 for RESULT.
  j["state"] = static_cast<int>(state);
  j["players"] = players;
  j["spectators"] = spectators;
  j["ready_list"] = ready_set.items();
  j["seated_list"] = seated_set.items();
  j["scramble"] = waiting ? std::string() : scramble;
  j["scramble_source"] = waiting ? std::string() : scramble_source;
  j["is_hidden"] = is_hidden;
  j["is_random_match"] = is_random_match;
  // Everyone seated is ready and a seat is still free: with max_players 4 and 2 seated, ready
  // players this is true; with 4 seated it is false.
  j["can_force_start"] = all_ready() && static_cast<int>(seated_count()) < max_players;
  return j;
}

namespace {

// Writes a JSON array of strings with ", " between items, each escaped by append_string.
void append_names(const std::vector<std::string>& names, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    append_string(names[i], out);
  }
  out += ']';
}

void append_bool(bool b, std::string& out) { out += b ? "true" : "false"; }

}  // namespace

void RoomInfo::append_wire(std::string& out) const {
  // The text of to_wire() written straight out, without building the value: the room list
  // holds every room and goes out at every room change.
  const bool waiting = state == RoomState::WAITING;
  out += "{\"room_id\": ";
  append_string(room_id, out);
  out += ", \"room_name\": ";
  append_string(room_name, out);
  out += ", \"host_name\": ";
  append_string(host_name, out);
  out += ", \"has_password\": ";
  append_bool(!password.empty(), out);
  out += ", \"max_players\": ";
  append_integer(max_players, out);
  out += ", \"player_count\": ";
  append_unsigned(player_count(), out);
  out += ", \"spectator_count\": ";
  append_unsigned(spectator_count(), out);
  out += ", \"cube_size\": ";
  append_integer(cube_size, out);
  out += ", \"language\": ";
  append_string(language, out);
  out += ", \"comment\": ";
  append_string(comment, out);
  out += ", \"allow_spectators\": ";
  append_bool(allow_spectators, out);
  out += ", \"state\": ";
  append_integer(static_cast<int>(state), out);
  out += ", \"players\": ";
  append_names(players, out);
  out += ", \"spectators\": ";
  append_names(spectators, out);
  out += ", \"ready_list\": ";
  append_names(ready_set.items(), out);
  out += ", \"seated_list\": ";
  append_names(seated_set.items(), out);
  out += ", \"scramble\": ";
  // An empty string_view stands for the hidden scramble, so nothing is copied while WAITING.
  append_string(waiting ? std::string_view() : std::string_view(scramble), out);
  out += ", \"scramble_source\": ";
  append_string(waiting ? std::string_view() : std::string_view(scramble_source), out);
  out += ", \"is_hidden\": ";
  append_bool(is_hidden, out);
  out += ", \"is_random_match\": ";
  append_bool(is_random_match, out);
  out += ", \"can_force_start\": ";
  // The same condition as can_force_start in to_wire.
  append_bool(all_ready() && static_cast<int>(seated_count()) < max_players, out);
  out += '}';
}

}  // namespace vq
