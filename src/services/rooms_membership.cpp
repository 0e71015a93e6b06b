// Room membership: creating, joining, leaving and kicking; seats, readiness, the forced start
// and the relay of player settings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "services/core.h"

namespace vq {
namespace {

bool erase_name(std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return false;
  names.erase(it);
  return true;
}

bool is_running(RoomState s) {
  return s == RoomState::COUNTDOWN || s == RoomState::INSPECTION || s == RoomState::SOLVING;
}

// The number of seats a new room asks for: a number, 2 when absent. A fractional count is
// rounded up, so that a seat is full exactly when the count as given is reached.
double requested_seats(const Json& payload) {
  const Json* v = member(payload, "max_players");
  if (!v) return 2.0;
  if (!v->is_number()) throw BadRequest("'max_players' is not a number");
  return v->get<double>();
}

// The puzzle of a new room: an integral number, 3 when absent. Anything else could never start.
int requested_cube_size(const Json& payload) {
  const Json* v = member(payload, "cube_size");
  if (!v) return 3;
  if (!v->is_number()) throw BadRequest("'cube_size' is not a number");
  const double d = v->get<double>();
  if (std::floor(d) != d || d < INT_MIN || d > INT_MAX) throw BadRequest("'cube_size' is not an integer");
  if (v->is_number_integer()) return static_cast<int>(v->get<long long>());
  return static_cast<int>(d);
}

// An optional member that may be absent or null; throws when it has another type than asked.
std::string optional_string(const Json& payload, const char* key) {
  const Json* v = member(payload, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw BadRequest(std::string("'") + key + "' is not a string");
  return v->get<std::string>();
}

bool optional_bool(const Json& payload, const char* key, bool fallback) {
  const Json* v = member(payload, key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw BadRequest(std::string("'") + key + "' is not a boolean");
  return v->get<bool>();
}

// Whether ROOM_JOIN asks to watch: `role` 1; absent or any other value asks to play.
bool asks_to_watch(const Json& payload) {
  const Json* v = member(payload, "role");
  return v && v->is_number() && v->get<double>() == static_cast<double>(PlayerRole::SPECTATOR);
}

// Whether ROOM_JOIN carries a room's password: exactly that string. A missing password, or
// one that is not a string at all, is simply wrong.
bool password_matches(const Json& payload, const std::string& password) {
  const Json* v = member(payload, "password");
  return v && v->is_string() && v->get_ref<const std::string&>() == password;
}

// A settings member is relayed as given; an empty object stands in for a missing one.
Json settings_member(const Json& payload, const char* key) {
  const Json* v = member(payload, key);
  return v ? *v : Json::object();
}

// A client leaves the room `room_id`, which it is known to be in. Deletes an emptied room,
// hands the host role on, ends a battle that cannot go on, and tells everybody. The id is a copy:
// the caller may pass the client's own room_id, which is cleared on the way.
void leave_room(ServerCore& s, int fd, std::string room_id) {
  Session* info = s.sessions.find(fd);
  if (!info) return;
  RoomInfo* r = s.room(room_id);
  if (!r) {
    info->room_id.clear();
    return;
  }
  const std::string name = info->player_name;
  erase_name(r->players, name);
  erase_name(r->spectators, name);
  r->ready_set.erase(name);
  r->seated_set.erase(name);
  r->battle.forget(name);
  info->room_id.clear();

  if (r->players.empty() && r->spectators.empty()) {
    const std::string room_name = r->room_name;
    s.cancel_room_timers(room_id);
    s.rooms.erase(room_id);
    log::info("Room {} deleted (empty)", room_name);
  } else {
    // A departing host hands the role to the earliest player; with only spectators left the
    // room keeps the departed host's name.
    if (r->host_name == name && !r->players.empty()) {
      r->host_name = r->players.front();
      log::info("Host transferred to {}", r->host_name);
    }
    if (is_running(r->state)) {
      if (r->seated_count() < 2) {
        s.abort_battle(room_id, "Not enough players");
      } else if (r->all_finished()) {
        // Everybody still seated has an outcome: the battle ends now rather than at its time-out.
        s.finalize_battle(room_id);
      }
    }
    if (RoomInfo* still = s.room(room_id)) s.broadcast_to_room(room_id, "ROOM_UPDATE", still->to_wire());
  }
  s.broadcast_room_list();
}

}  // namespace

void ServerCore::handle_room_create(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  Session* info = &session;
  if (!info->room_id.empty()) {
    send_error(fd, "Already in a room");
    return;
  }
  if (static_cast<long long>(rooms.size()) >= max_rooms) {
    send_error(fd, "Server room limit reached (" + std::to_string(max_rooms) + ")");
    return;
  }
  // Every member is read before anything changes, so a malformed request makes no room.
  std::string room_name = trim(get_string(payload, "room_name"));
  const std::string password = optional_string(payload, "password");
  const double seats = std::min(requested_seats(payload), static_cast<double>(max_room_players));
  const int cube_size = requested_cube_size(payload);
  const std::string comment = get_string(payload, "comment");
  const bool allow_spectators = optional_bool(payload, "allow_spectators", true);
  if (utf8_length(room_name) > MAX_ROOM_NAME_LENGTH)
    return send_error(fd, "Room name too long (max " + std::to_string(MAX_ROOM_NAME_LENGTH) + ")");
  if (utf8_length(comment) > MAX_ROOM_COMMENT_LENGTH)
    return send_error(fd, "Comment too long (max " + std::to_string(MAX_ROOM_COMMENT_LENGTH) + ")");
  if (utf8_length(password) > MAX_ROOM_PASSWORD_LENGTH)
    return send_error(fd, "Room password too long (max " + std::to_string(MAX_ROOM_PASSWORD_LENGTH) + ")");
  if (room_name.empty()) room_name = info->player_name + "'s Room";

  const long long counter = rooms.next_number();
  const std::string room_id =
      "room_" + std::to_string(counter) + "_" + std::to_string(static_cast<long long>(std::floor(now())));

  RoomInfo fresh;
  fresh.room_id = room_id;
  RoomInfo& r = rooms.add(std::move(fresh));
  r.room_name = room_name;
  r.host_name = info->player_name;
  r.password = password;
  r.max_players = static_cast<int>(std::clamp(std::ceil(seats), double{INT_MIN}, double{INT_MAX}));
  r.cube_size = cube_size;
  r.language = "Global";
  r.comment = comment;
  r.allow_spectators = allow_spectators;
  r.is_hidden = false;
  r.is_random_match = false;
  r.state = RoomState::WAITING;
  // The creator holds a seat and is not ready.
  r.players.push_back(info->player_name);
  r.seated_set.insert(info->player_name);
  info->room_id = room_id;

  outbox.send(fd, "ROOM_UPDATE", r.to_wire(), room_id);
  broadcast_room_list();
  log::info("Room created: {} ({}) by {}", room_name, room_id, info->player_name);
}

void ServerCore::handle_room_join(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  Session* info = &session;
  if (!info->room_id.empty()) {
    send_error(fd, "Already in a room");
    return;
  }
  RoomInfo* r = room_id.is_string() ? room(room_id.get<std::string>()) : nullptr;
  if (!r) {
    send_error(fd, "Room not found");
    return;
  }
  const bool watch = asks_to_watch(payload);
  if (!r->password.empty() && !password_matches(payload, r->password)) {
    send_error(fd, "Wrong password");
    return;
  }
  const std::string& name = info->player_name;
  // Anybody who arrives while a battle runs, or after one, watches.
  if (watch || r->state != RoomState::WAITING) {
    if (!r->allow_spectators || static_cast<long long>(r->spectator_count()) >= max_room_spectators) {
      send_error(fd, "Spectator slots full");
      return;
    }
    r->spectators.push_back(name);
  } else {
    r->players.push_back(name);
  }
  info->room_id = r->room_id;

  const std::string id = r->room_id;
  const Json wire = r->to_wire();
  outbox.send(fd, "ROOM_UPDATE", wire, id);
  broadcast_to_room(id, "ROOM_UPDATE", wire, fd);
  broadcast_room_list();
  // The joiner learns how every earlier member's cube looks.
  if (RoomInfo* now_room = room(id)) {
    for (const std::string& other : now_room->all_members()) {
      if (other == name) continue;
      const Session* o = sessions.by_name(other);
      if (!o || !o->player_settings.is_object() || o->player_settings.empty()) continue;
      outbox.send(fd, "PLAYER_SETTINGS", o->player_settings, id);
    }
    log::info("{} joined {}", name, now_room->room_name);
  }
}

void ServerCore::handle_room_leave(Session& session, const Json& room_id) {
  const int fd = session.fd;
  Session* info = &session;
  if (!room_id.is_string() || room_id.get<std::string>().empty()) return;
  // A leave that names another room than the client's own is ignored.
  if (room_id.get<std::string>() != info->room_id) return;
  leave_room(*this, fd, info->room_id);
}

void ServerCore::handle_room_kick(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  Session* info = &session;
  const std::string target_name = get_string(payload, "player_name");
  RoomInfo* r = room_id.is_string() ? room(room_id.get<std::string>()) : nullptr;
  if (!r || r->host_name != info->player_name) {
    send_error(fd, "Not host");
    return;
  }
  const std::string id = r->room_id;
  if (info->room_id != id) return;
  const int target_fd = sessions.fd_of(target_name);
  Session* target = sessions.find(target_fd);
  if (!target || target->room_id != id) return;
  outbox.send(target_fd, "ROOM_KICK", Json{{"reason", "Kicked by host"}}, id);
  leave_room(*this, target_fd, id);
}

void ServerCore::handle_seat(Session& session, const Json& room_id, bool take) {
  const int fd = session.fd;
  RoomInfo* r = member_room(fd, room_id);
  if (!r || r->state != RoomState::WAITING) return;
  const std::string name = session.player_name;
  const bool spectator = r->is_spectator(name);
  if (!spectator && !r->is_player(name)) return;
  if (take) {
    if (r->seated_set.contains(name)) return;
    if (static_cast<long long>(r->seated_count()) >= r->max_players) {
      send_error(fd, "All seats taken");
      return;
    }
    if (spectator) {
      erase_name(r->spectators, name);
      r->players.push_back(name);
    }
    r->seated_set.insert(name);
    log::info("{} took a seat in {}", name, r->room_name);
  } else {
    r->seated_set.erase(name);
    r->ready_set.erase(name);
    log::info("{} left seat in {}", name, r->room_name);
  }
  broadcast_to_room(r->room_id, "ROOM_UPDATE", r->to_wire());
  broadcast_room_list();
}

void ServerCore::handle_ready(Session& session, const Json& room_id, bool ready) {
  const int fd = session.fd;
  RoomInfo* r = member_room(fd, room_id);
  if (!r || r->state != RoomState::WAITING) return;
  const std::string name = session.player_name;
  if (!r->is_player(name)) return;
  if (!r->seated_set.contains(name)) {
    send_error(fd, "Take a seat first");
    return;
  }
  if (ready) {
    r->ready_set.insert(name);
  } else {
    r->ready_set.erase(name);
  }
  const std::string id = r->room_id;
  broadcast_to_room(id, "ROOM_UPDATE", r->to_wire());
  // With every seat taken, readiness starts the battle by itself.
  if (r->all_ready() && static_cast<long long>(r->seated_count()) >= r->max_players) start_countdown(id);
}

void ServerCore::handle_force_start(Session& session, const Json&, const Json& room_id) {
  const int fd = session.fd;
  Session* info = &session;
  RoomInfo* r = room_id.is_string() ? room(room_id.get<std::string>()) : nullptr;
  if (!r || r->state != RoomState::WAITING) return;
  if (r->host_name != info->player_name) {
    send_error(fd, "Only the host can force start");
    return;
  }
  if (info->room_id != r->room_id) return;
  if (!r->all_ready()) {
    send_error(fd, "Not all seated players are ready");
    return;
  }
  start_countdown(r->room_id);
}

void ServerCore::handle_player_settings(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  RoomInfo* r = member_room(fd, room_id);
  if (!r) return;
  Session* info = &session;
  Json record = Json::object();
  record["player_name"] = info->player_name;
  record["cube_colors"] = settings_member(payload, "cube_colors");
  record["key_maps_by_size"] = settings_member(payload, "key_maps_by_size");
  record["shift_key_map"] = settings_member(payload, "shift_key_map");
  // The record is kept and sent to every later joiner, so its size is bounded.
  if (dump_line(record).size() > MAX_PLAYER_SETTINGS_BYTES) {
    return send_error(fd, "Player settings too large (max " + std::to_string(MAX_PLAYER_SETTINGS_BYTES) + " bytes)");
  }
  info->player_settings = std::move(record);
  broadcast_to_room(r->room_id, "PLAYER_SETTINGS", info->player_settings, fd);
}

}  // namespace vq
