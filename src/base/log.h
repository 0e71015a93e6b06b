#pragma once
// The server log "VelquarServer" (console error stream and server.log) and the chat
// history log "VelquarChat" (chat_history.log only).
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq::log {

// Sets up both logs. Throws when a file cannot be opened.
void init(const std::filesystem::path& server_log_file, const std::filesystem::path& chat_log_file,
          bool to_console = true);
// Loggers for in-process use (tests): the server log keeps its lines in memory only.
void init_in_memory();
void set_debug(bool on);
// Points the chat history log at a file (the message text is written as given).
void set_chat_file(const std::filesystem::path& chat_log_file);

std::shared_ptr<spdlog::logger> server();
std::shared_ptr<spdlog::logger> chat();

// Lines written to the server log since the last call, formatted as "LEVEL: message".
// Only kept when init_in_memory() set the logs up.
std::vector<std::string> take_captured();

// Text for a log line with every control character written as an escape: \n, \r, \t, \xNN
// for the C0 controls and DEL, \uXXXX for the C1 controls and the Unicode line and paragraph
// separators. No user text can then start a line of its own or steer a terminal.
std::string escape_controls(std::string_view text);

// Every server log line goes through escape_controls: names, room names and other user texts
// are arguments of these calls.
template <typename... Args>
void write(spdlog::level::level_enum level, fmt::format_string<Args...> f, Args&&... args) {
  auto logger = server();
  if (!logger->should_log(level)) return;
  logger->log(level, "{}", escape_controls(fmt::format(f, std::forward<Args>(args)...)));
}

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  write(spdlog::level::info, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
  write(spdlog::level::warn, f, std::forward<Args>(args)...);
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  write(spdlog::level::err, f, std::forward<Args>(args)...);
}

// Booleans in log lines are written as "True" and "False".
inline const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace vq::log
