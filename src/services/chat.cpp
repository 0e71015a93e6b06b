// CHAT: routing by channel, the relayed payload and the chat history.
#include "services/chat.h"

#include <cmath>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "services/core.h"

namespace vq {
namespace {

// A string the way Python's repr() writes it.
std::string py_repr(const std::string& s) {
  // A double quote is used only when the text has a single quote and no double quote: it's becomes
  // "it's", while a'b"c becomes 'a\'b"c'.
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// Only nested strings are quoted: the array ["a", 1, true] becomes ['a', 1, True], while a
// top-level string is returned bare. Numbers use dump_line.
std::string py_text(const Json& v, bool nested) {
  if (v.is_string()) return nested ? py_repr(v.get<std::string>()) : v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += py_text(v[i], true);
    }
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += py_repr(it.key()) + ": " + py_text(it.value(), true);
    }
    return out + "}";
  }
  return dump_line(v);
}

// Backslashes are doubled first so an escaped line break cannot be confused with a literal
// backslash and n; each history entry stays on one line.
std::string escape_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string local_time_text(const LocalTime& when) {
  // The formatted time is 19 characters, well within the buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &when.tm);
  return buf;
}

// Whether an envelope room id counts as given: null, "", false, 0 and empty containers do not.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // Integers and unsigned values are both read as long long here.
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

bool is_channel(const Json& channel, std::string_view name) {
  // Only a string channel can match; a number or object never does.
  return channel.is_string() && channel.get_ref<const std::string&>() == name;
}

}  // namespace

std::string channel_text(const Json& channel) { return py_text(channel, false); }

std::string chat_history_line(const std::string& channel, const std::string& player_name, const std::string& text,
                              const std::string& room_name, const std::string& ip, const LocalTime& when) {
  // Room messages are filed as "Room/" plus the room name instead of under the channel.
  const std::string where = room_name.empty() ? channel : "Room/" + room_name;
  return fmt::format("[{}] [IP: {}] [{}] {}: {}", local_time_text(when), escape_line_breaks(ip),
                     escape_line_breaks(where), escape_line_breaks(player_name), escape_line_breaks(text));
}

void log_chat(const std::string& channel, const std::string& player_name, const std::string& text,
              const std::string& room_name, const std::string& ip, const LocalTime& when) {
  // A failed history write is only logged, so the message is still delivered.
  try {
    log::chat()->info("{}", chat_history_line(channel, player_name, text, room_name, ip, when));
  } catch (const std::exception& e) {
    log::error("Failed to write chat history: {}", e.what());
  }
}

void ServerCore::handle_chat(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  if (!chat_enabled) {
    send_error(fd, "Chat is disabled on this server");
    return;
  }
  Session* info = &session;

  const Json* channel_member = member(payload, "channel");
  // The channel may be any JSON value; an absent one means the global channel.
  const Json channel = channel_member ? *channel_member : Json(std::string(ChatChannel::GLOBAL));
  const std::string message = trim(get_string(payload, "message", ""));
  // Empty or over-long messages are dropped without an error.
  if (message.empty() || utf8_length(message) > MAX_CHAT_LENGTH) return;

  // A slash message is treated as chat only when handle_admin_command does not take it.
  if (message.front() == '/' && handle_admin_command(fd, *info, message)) return;
  // The channel is relayed to every listener and written into the chat history.
  if (utf8_length(channel_text(channel)) > MAX_CHAT_CHANNEL_LENGTH) {
    send_error(fd, "Channel name too long (max " + std::to_string(MAX_CHAT_CHANNEL_LENGTH) + ")");
    return;
  }

  Json relayed = Json::object();
  relayed["channel"] = channel;
  relayed["message"] = message;
  relayed["player_name"] = info->player_name;
  relayed["timestamp"] = static_cast<long long>(std::floor(now() * 1000.0));

  if (is_channel(channel, ChatChannel::DM)) {
    const Json* target_member = member(payload, "target");
    if (!target_member || !truthy(*target_member)) {
      send_error(fd, "DM target not specified");
      return;
    }
    // Only scalar targets go on; a number is turned into text for the error message.
    if (target_member->is_array() || target_member->is_object()) throw BadRequest("'target' is not a player name");
    const std::string target = channel_text(*target_member);
    // Names are strings: a number never names a player.
    const int target_fd = target_member->is_string() ? sessions.fd_of(target) : -1;
    if (target_fd < 0) {
      send_error(fd, "Player '" + target + "' is not online");
      return;
    }
    relayed["target"] = target;
    // DMs are logged with the target folded into the text and no room name.
    log_chat(std::string(ChatChannel::DM), info->player_name, "-> " + target + ": " + message, "", info->host,
             clock.local(now()));
    // Only the target receives the DM; the sender gets no copy back.
    outbox.send(target_fd, "CHAT", relayed);
    return;
  }

  // A ROOM message with no usable room id falls through to the channel relay below.
  if (is_channel(channel, ChatChannel::ROOM) && truthy(room_id)) {
    RoomInfo* r = member_room(fd, room_id);
    // A sender who is not in that room is dropped silently.
    if (!r) return;
    const std::string rid = info->room_id;
    log_chat(std::string(ChatChannel::ROOM), info->player_name, message, r->room_name, info->host, clock.local(now()));
    broadcast_to_room(rid, "CHAT", relayed, fd);
    return;
  }

  // Every other channel, including ROOM without a room id, goes to channel listeners, with the
  // sender excluded.
  const std::string channel_name = channel_text(channel);
  log_chat(channel_name, info->player_name, message, "", info->host, clock.local(now()));
  outbox.to_channel("CHAT", relayed, fd);
}

}  // namespace vq
