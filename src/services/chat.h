#pragma once
// Chat channels and the chat history file.
#include <string>
#include <string_view>

#include "base/json_text.h"

#include "base/interfaces.h"

namespace vq {

// The channel names clients use. Only "DM" and "Room" are routed specially; every other
// value reaches every logged-in client but the sender. "System" is the server's own replies.
struct ChatChannel {
  static constexpr std::string_view GLOBAL = "Global";
  static constexpr std::string_view JP = "JP";
  static constexpr std::string_view EN = "EN";
  static constexpr std::string_view ROOM = "Room";
  static constexpr std::string_view DM = "DM";
  static constexpr std::string_view SYSTEM = "System";
};

// A channel value as it is written in the history: a string as it is, anything else the way
// a Python program would print it (None, True, 5, ['a']).
std::string channel_text(const Json& channel);

// One chat history line, without its line feed. Backslashes, line feeds and carriage returns
// in any part are written as \\, \n and \r so that every record stays one line.
// With a room name the room form is used; `when` is the local time of the message.
std::string chat_history_line(const std::string& channel, const std::string& player_name, const std::string& text,
                              const std::string& room_name, const std::string& ip, const LocalTime& when);

// Appends one record to the chat history. A failure to write is logged, never thrown.
void log_chat(const std::string& channel, const std::string& player_name, const std::string& text,
              const std::string& room_name, const std::string& ip, const LocalTime& when);

}  // namespace vq
