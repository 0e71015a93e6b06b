// Dispatch of one received line to its request handler.
#include <cmath>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "base/json_parse.h"
#include "base/log.h"
#include "base/text.h"
#include "protocol/framing.h"
#include "services/core.h"

namespace vq {
namespace {

using S = ServerCore;

// One request type: its name on the wire, its handler and whether it needs a logged-in session.
struct Command {
  std::string_view name;
  void (*handler)(S& s, Session& session, const Json& payload, const Json& room_id);
  bool needs_login;
};

// Every request type the server answers. A newcomer finds a message's code from its name here.
constexpr Command kCommands[] = {
    {"LOGIN", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_login(c, p, r); }, false},
    {"REGISTER", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_register(c, p, r); }, false},
    {"PING", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_ping(c, p, r); }, false},
    {"LOGOUT", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_logout(c, p, r); }, true},
    {"ROOM_CREATE", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_room_create(c, p, r); }, true},
    {"ROOM_JOIN", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_room_join(c, p, r); }, true},
    {"ROOM_LEAVE", [](S& s, Session& c, const Json&, const Json& r) { s.handle_room_leave(c, r); }, true},
    {"ROOM_LIST", [](S& s, Session& c, const Json&, const Json&) { s.handle_room_list(c); }, true},
    {"ROOM_KICK", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_room_kick(c, p, r); }, true},
    {"CHAT", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_chat(c, p, r); }, true},
    {"READY", [](S& s, Session& c, const Json&, const Json& r) { s.handle_ready(c, r, true); }, true},
    {"UNREADY", [](S& s, Session& c, const Json&, const Json& r) { s.handle_ready(c, r, false); }, true},
    {"SEAT_TAKE", [](S& s, Session& c, const Json&, const Json& r) { s.handle_seat(c, r, true); }, true},
    {"SEAT_LEAVE", [](S& s, Session& c, const Json&, const Json& r) { s.handle_seat(c, r, false); }, true},
    {"FORCE_START", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_force_start(c, p, r); }, true},
    // A MOVE in its common shape is read before the table, in process_packet (handle_scanned_move).
    {"MOVE", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_move(c, p, r); }, true},
    {"SOLVE_START", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_solve_start(c, p, r); }, true},
    {"FINISH", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_finish(c, p, r); }, true},
    {"DNF", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_dnf(c, p, r); }, true},
    {"PLAYER_SETTINGS", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_player_settings(c, p, r); },
     true},
    {"MATCHMAKING_JOIN", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_matchmaking_join(c, p, r); },
     true},
    {"MATCHMAKING_CANCEL", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_matchmaking_cancel(c, p, r); },
     true},
    {"UPDATE_PROFILE", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_update_profile(c, p, r); }, true},
    {"STEALTH_TOGGLE", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_stealth_toggle(c, p, r); }, true},
    {"FRIEND_ADD", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_friend_add(c, p, r); }, true},
    {"FRIEND_REMOVE", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_friend_remove(c, p, r); }, true},
    {"FRIEND_LIST", [](S& s, Session& c, const Json&, const Json&) { s.handle_friend_list(c); }, true},
    {"CHANGE_PASSWORD", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_change_password(c, p, r); },
     true},
    {"DELETE_ACCOUNT", [](S& s, Session& c, const Json& p, const Json& r) { s.handle_delete_account(c, p, r); }, true},
};

const Command* find_command(const Json& type) {
  static const std::unordered_map<std::string_view, const Command*> kIndex = [] {
    std::unordered_map<std::string_view, const Command*> m;
    for (const Command& c : kCommands) m.emplace(c.name, &c);
    return m;
  }();
  if (!type.is_string()) return nullptr;
  auto it = kIndex.find(type.get_ref<const std::string&>());
  return it == kIndex.end() ? nullptr : it->second;
}

// Deeper nesting than this is refused before parsing: copying, writing or freeing a value
// walks it recursively, and a line of a few hundred kilobytes of brackets would overflow the stack.
constexpr int MAX_JSON_DEPTH = 1000;

// Whether the arrays and objects of a JSON text nest deeper than MAX_JSON_DEPTH. Brackets
// inside strings do not count.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char ch : text) {
    if (in_string) {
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
  if (type.is_string()) return type.get<std::string>();
  if (type.is_boolean()) return type.get<bool>() ? "True" : "False";
  if (type.is_null()) return "None";
  return dump_line(type);
}

}  // namespace

void ServerCore::send_error(int fd, const std::string& message) {
  outbox.send(fd, "ERROR", Json{{"message", message}});
}

void ServerCore::handle_ping(Session& session, const Json&, const Json&) {
  session.last_ping = now();
  const double ms = std::floor(now() * 1000.0);
  outbox.send(session.fd, "PONG", Json{{"server_time", static_cast<long long>(ms)}});
}

LineVerdict ServerCore::process_packet(int fd, std::string_view raw) {
  std::string repaired;
  if (!is_ascii(raw)) {
    repaired = decode_utf8_lossy(raw);
    raw = repaired;
  }
  const std::string_view text = trim_view(raw);
  // Most lines in a battle are moves: their common shape is read without building a value.
  if (const auto move = scan_move_request(text)) {
    Session* info = sessions.find(fd);
    if (info && info->is_authenticated) {
      Metrics::count(metrics.messages_in, "MOVE");
      const ScopedTimer handler_timer(metrics.handler_seconds);
      try {
        handle_scanned_move(*info, *move);
      } catch (const std::exception& e) {
        report_handler_error(fd, "MOVE", e);
      }
      return LineVerdict::go_on();
    }
  }
  if (nests_too_deep(text)) {
    return LineVerdict::close_with("maximum nesting depth exceeded while decoding JSON");
  }
  ParsedLine parsed = parse_json_line(text);
  if (parsed.status == ParsedLine::too_many_values) {
    send_error(fd, "Message too large (max " + std::to_string(MAX_JSON_VALUES) + " values)");
    return LineVerdict::go_on();
  }
  if (parsed.status != ParsedLine::ok) {
    send_error(fd, "Invalid JSON");
    return LineVerdict::go_on();
  }
  Json data = std::move(parsed.value);
  if (!data.is_object()) {
    // Not an envelope at all: the read path logs it and ends the session.
    return LineVerdict::close_with(std::string("message is a JSON ") + data.type_name() + ", not an object");
  }
  static const Json kEmptyType("");
  static const Json kNoRoom(nullptr);
  static const Json kNoPayload = Json::object();
  auto member_or = [&data](const char* key, const Json& fallback) -> const Json& {
    auto it = data.find(key);
    return it == data.end() ? fallback : *it;
  };
  const Json& type = member_or("type", kEmptyType);
  const Json& room_id = member_or("room_id", kNoRoom);
  const Json& payload = member_or("payload", kNoPayload);

  Session* info = sessions.find(fd);
  if (!info) return LineVerdict::go_on();

  const Command* command = find_command(type);
  if (!info->is_authenticated && (!command || command->needs_login)) {
    send_error(fd, "Not authenticated");
    return LineVerdict::go_on();
  }
  if (type.is_array() || type.is_object()) {
    return LineVerdict::close_with(std::string("message type is a JSON ") + type.type_name());
  }
  if (!command) {
    Metrics::count(metrics.messages_in, "unknown");
    send_error(fd, "Unknown type: " + type_text(type));
    return LineVerdict::go_on();
  }
  Metrics::count(metrics.messages_in, command->name);
  const ScopedTimer handler_timer(metrics.handler_seconds);
  try {
    command->handler(*this, *info, payload, room_id);
  } catch (const std::exception& e) {
    report_handler_error(fd, std::string(command->name), e);
  }
  return LineVerdict::go_on();
}

void ServerCore::report_handler_error(int fd, const std::string& type, const std::exception& e) {
  // A request that does not fit is the client's mistake: a warning, without a trace.
  if (dynamic_cast<const BadRequest*>(&e) != nullptr || dynamic_cast<const Json::type_error*>(&e) != nullptr) {
    log::warning("Handler error {}: {}", type, e.what());
  } else {
    log::error("Handler error {}: {}", type, e.what());
    std::cerr << "Traceback: handler " << type << " for fd=" << fd << " failed: " << e.what() << std::endl;
  }
  send_error(fd, "Server error: " + type);
}

}  // namespace vq
