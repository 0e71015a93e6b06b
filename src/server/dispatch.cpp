// Dispatch of one received line to its request handler.
#include <cmath>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "server/log.h"
#include "server/text.h"
#include "server/velquar_server.h"

namespace vq {
namespace {

using Handler = std::function<void(VelquarServer&, int, const Json&, const Json&)>;

// Built on the first call. Several types drop the arguments their handler does not take.
// READY/UNREADY share one handler and SEAT_TAKE/SEAT_LEAVE share another, each pair told apart by
// a bool.
const std::unordered_map<std::string, Handler>& handler_table() {
  using S = VelquarServer;
  static const std::unordered_map<std::string, Handler> table = {
      {"LOGIN", [](S& s, int fd, const Json& p, const Json& r) { s._handle_login(fd, p, r); }},
      {"REGISTER", [](S& s, int fd, const Json& p, const Json& r) { s._handle_register(fd, p, r); }},
      {"LOGOUT", [](S& s, int fd, const Json& p, const Json& r) { s._handle_logout(fd, p, r); }},
      {"PING", [](S& s, int fd, const Json& p, const Json& r) { s._handle_ping(fd, p, r); }},
      {"ROOM_CREATE", [](S& s, int fd, const Json& p, const Json& r) { s._handle_room_create(fd, p, r); }},
      {"ROOM_JOIN", [](S& s, int fd, const Json& p, const Json& r) { s._handle_room_join(fd, p, r); }},
      {"ROOM_LEAVE", [](S& s, int fd, const Json&, const Json& r) { s._handle_room_leave(fd, r); }},
      {"ROOM_LIST", [](S& s, int fd, const Json&, const Json&) { s._handle_room_list(fd); }},
      {"ROOM_KICK", [](S& s, int fd, const Json& p, const Json& r) { s._handle_room_kick(fd, p, r); }},
      {"CHAT", [](S& s, int fd, const Json& p, const Json& r) { s._handle_chat(fd, p, r); }},
      {"READY", [](S& s, int fd, const Json&, const Json& r) { s._handle_ready(fd, r, true); }},
      {"UNREADY", [](S& s, int fd, const Json&, const Json& r) { s._handle_ready(fd, r, false); }},
      {"SEAT_TAKE", [](S& s, int fd, const Json&, const Json& r) { s._handle_seat(fd, r, true); }},
      {"SEAT_LEAVE", [](S& s, int fd, const Json&, const Json& r) { s._handle_seat(fd, r, false); }},
      {"FORCE_START", [](S& s, int fd, const Json& p, const Json& r) { s._handle_force_start(fd, p, r); }},
      {"MOVE", [](S& s, int fd, const Json& p, const Json& r) { s._handle_move(fd, p, r); }},
      {"SOLVE_START", [](S& s, int fd, const Json& p, const Json& r) { s._handle_solve_start(fd, p, r); }},
      {"FINISH", [](S& s, int fd, const Json& p, const Json& r) { s._handle_finish(fd, p, r); }},
      {"DNF", [](S& s, int fd, const Json& p, const Json& r) { s._handle_dnf(fd, p, r); }},
      {"PLAYER_SETTINGS", [](S& s, int fd, const Json& p, const Json& r) { s._handle_player_settings(fd, p, r); }},
      {"MATCHMAKING_JOIN", [](S& s, int fd, const Json& p, const Json& r) { s._handle_matchmaking_join(fd, p, r); }},
      {"MATCHMAKING_CANCEL",
       [](S& s, int fd, const Json& p, const Json& r) { s._handle_matchmaking_cancel(fd, p, r); }},
      {"UPDATE_PROFILE", [](S& s, int fd, const Json& p, const Json& r) { s._handle_update_profile(fd, p, r); }},
      {"STEALTH_TOGGLE", [](S& s, int fd, const Json& p, const Json& r) { s._handle_stealth_toggle(fd, p, r); }},
      {"FRIEND_ADD", [](S& s, int fd, const Json& p, const Json& r) { s._handle_friend_add(fd, p, r); }},
      {"FRIEND_REMOVE", [](S& s, int fd, const Json& p, const Json& r) { s._handle_friend_remove(fd, p, r); }},
      {"FRIEND_LIST", [](S& s, int fd, const Json&, const Json&) { s._handle_friend_list(fd); }},
      {"CHANGE_PASSWORD", [](S& s, int fd, const Json& p, const Json& r) { s._handle_change_password(fd, p, r); }},
      {"DELETE_ACCOUNT", [](S& s, int fd, const Json& p, const Json& r) { s._handle_delete_account(fd, p, r); }},
  };
  return table;
}

// Deeper nesting than this is refused before parsing: copying, writing or freeing a value
// walks it recursively, and a line of a few hundred kilobytes of brackets would overflow the stack.
constexpr int MAX_JSON_DEPTH = 1000;

// Whether the arrays and objects of a JSON text nest deeper than MAX_JSON_DEPTH. Brackets
// inside strings do not count.
bool nests_too_deep(std::string_view text) {
  // depth counts opening brackets minus closing ones outside strings. The scan stops at the first
  // bracket past the limit, so 1001 '[' in a row give true without reading further.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char ch : text) {
    if (in_string) {
      // The character after a backslash is skipped, so \" inside a string does not end it.
      if (escaped) {
        escaped = false;
      } else if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return false;
}

// How a `type` that is not a string is written in "Unknown type: {type}".
std::string type_text(const Json& type) {
  // The spellings True, False and None stand for booleans and null. Numbers and anything else are
  // written as compact JSON, so a type of 5 gives "Unknown type: 5".
  if (type.is_string()) return type.get<std::string>();
  if (type.is_boolean()) return type.get<bool>() ? "True" : "False";
  if (type.is_null()) return "None";
  return dump_line(type);
}

}  // namespace

void VelquarServer::_send_error(int fd, const std::string& message) {
  _send_to_client(fd, "ERROR", Json{{"message", message}});
}

void VelquarServer::_handle_ping(int fd, const Json&, const Json&) {
  // last_ping is refreshed only for a known client, but PONG is sent either way.
  if (ClientInfo* info = client(fd)) info->last_ping = now();
  // Milliseconds rounded down: a now() of 1700000000.1234 gives 1700000000123.
  const double ms = std::floor(now() * 1000.0);
  _send_to_client(fd, "PONG", Json{{"server_time", static_cast<long long>(ms)}});
}

void VelquarServer::_process_packet(int fd, const std::string& raw) {
  const std::string text = trim(raw);
  if (nests_too_deep(text)) {
    // Not handled here: the read path logs it and ends the session.
    throw std::runtime_error("maximum nesting depth exceeded while decoding JSON");
  }
  // With exceptions turned off, malformed text gives a discarded value instead of throwing. The
  // client gets an ERROR reply and the session goes on.
  Json data = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded()) {
    _send_error(fd, "Invalid JSON");
    return;
  }
  if (!data.is_object()) {
    // Not an envelope at all: the read path logs it and ends the session.
    throw std::runtime_error(std::string("message is a JSON ") + data.type_name() + ", not an object");
  }
  // Missing fields fall back to defaults. The type becomes "", which is unknown, or draws "Not
  // authenticated" before login. room_id becomes null and payload an empty object.
  const Json type = data.contains("type") ? data["type"] : Json("");
  const Json room_id = data.contains("room_id") ? data["room_id"] : Json(nullptr);
  const Json payload = data.contains("payload") ? data["payload"] : Json::object();

  ClientInfo* info = client(fd);
  // Without a ClientInfo for fd, the line is dropped after the depth and parse checks, with no
  // reply.
  if (!info) return;

  // This check comes before the array/object check below. An unauthenticated client sending a type
  // of [] therefore gets "Not authenticated" rather than having its session ended.
  if (!info->is_authenticated) {
    const bool open_type =
        type.is_string() && (type == "LOGIN" || type == "REGISTER" || type == "PING");
    if (!open_type) {
      _send_error(fd, "Not authenticated");
      return;
    }
  }
  if (type.is_array() || type.is_object()) {
    throw std::runtime_error(std::string("message type is a JSON ") + type.type_name());
  }

  const auto& table = handler_table();
  // Numbers, booleans and null never match an entry; they get the "Unknown type" reply.
  auto it = type.is_string() ? table.find(type.get<std::string>()) : table.end();
  if (it == table.end()) {
    _send_error(fd, "Unknown type: " + type_text(type));
    return;
  }
  // Only string types are found in the table, so this get cannot throw.
  const std::string type_name = type.get<std::string>();
  // Handler exceptions stop here. Only the exceptions thrown above in this method reach the read
  // path.
  try {
    it->second(*this, fd, payload, room_id);
  } catch (const std::exception& e) {
    report_handler_error(fd, type_name, e);
  }
}

// The client learns only the request type. The exception text goes to the log and to stderr.
void VelquarServer::report_handler_error(int fd, const std::string& type, const std::exception& e) {
  log::error("Handler error {}: {}", type, e.what());
  std::cerr << "Traceback: handler " << type << " for fd=" << fd << " failed: " << e.what() << std::endl;
  _send_error(fd, "Server error: " + type);
}

}  // namespace vq
