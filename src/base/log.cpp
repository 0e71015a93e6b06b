/*
 * Sets up the server and chat spdlog loggers, held in file-level globals and shared by every
 * caller. init adds an optional stderr sink and a server.log sink, both using a pattern with a
 * custom %* flag for the level name, and also opens the chat file. init_in_memory swaps the server
 * sinks for a capture sink that take_captured drains. server() and chat() create the in-memory
 * setup on their first call when nothing was set up before. escape_controls turns control bytes
 * and Unicode line separators into visible escapes.
 */
#include "base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <utility>

namespace vq::log {
namespace {

const char* level_name(spdlog::level::level_enum lvl) {
  // Trace and debug both print as DEBUG; any other level, such as off, prints as NOTSET.
  switch (lvl) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// %* in a pattern: the level name in capitals ("INFO", "WARNING", ...).
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* name = level_name(msg.level);
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern) {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The '*' flag is registered before the pattern is compiled, so %* in the pattern uses
  // LevelFlag.
  f->add_flag<LevelFlag>('*').set_pattern(pattern);
  return f;
}

// The local time to the second in brackets, then the level name, a colon and the message text.
const std::string kServerPattern = "[%Y-%m-%d %H:%M:%S] %*: %v";

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holds the same mutex that base_sink holds around sink_it_, so no line is lost or read twice
    // while the buffer is swapped for an empty one.
    return std::exchange(lines_, {});
  }

 protected:
  std::vector<std::string> lines_;
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Only the level name and the payload are stored, with no timestamp, which gives the "LEVEL:
    // message" form.
    lines_.push_back(std::string(level_name(msg.level)) + ": " + std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

std::shared_ptr<spdlog::logger> g_server;
std::shared_ptr<spdlog::logger> g_chat;
std::shared_ptr<CaptureSink> g_capture;

}  // namespace

void init(const std::filesystem::path& server_log_file, const std::filesystem::path& chat_log_file, bool to_console) {
  std::vector<spdlog::sink_ptr> sinks;
  if (to_console) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  // False means the file is opened for appending, so each start adds to the existing log.
  sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(server_log_file.string(), false));
  // Each sink gets its own formatter because set_formatter takes ownership of it.
  for (auto& s : sinks) s->set_formatter(make_formatter(kServerPattern));
  g_server = std::make_shared<spdlog::logger>("VelquarServer", sinks.begin(), sinks.end());
  g_server->set_level(spdlog::level::info);
  // Flushing at trace level and above writes out every message at once.
  g_server->flush_on(spdlog::level::trace);

  set_chat_file(chat_log_file);
  // After a file setup, take_captured returns nothing.
  g_capture.reset();
}

void init_in_memory() {
  g_capture = std::make_shared<CaptureSink>();
  g_server = std::make_shared<spdlog::logger>("VelquarServer", g_capture);
  g_server->set_level(spdlog::level::info);
  // A chat logger that already exists, such as one writing to a file, is kept; a new one has no
  // sinks and drops every message.
  if (!g_chat) {
    g_chat = std::make_shared<spdlog::logger>("VelquarChat");
    g_chat->set_level(spdlog::level::info);
  }
}

void set_chat_file(const std::filesystem::path& chat_log_file) {
  auto chat_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(chat_log_file.string(), false);
  chat_sink->set_formatter(make_formatter("%v"));
  g_chat = std::make_shared<spdlog::logger>("VelquarChat", chat_sink);
  g_chat->set_level(spdlog::level::info);
  g_chat->flush_on(spdlog::level::trace);
}

void set_debug(bool on) {
  auto lvl = on ? spdlog::level::debug : spdlog::level::info;
  server()->set_level(lvl);
  // Also sets the level of spdlog's global loggers.
  spdlog::set_level(lvl);
}

std::shared_ptr<spdlog::logger> server() {
  if (!g_server) init_in_memory();
  return g_server;
}

std::shared_ptr<spdlog::logger> chat() {
  if (!g_chat) init_in_memory();
  return g_chat;
}

std::string escape_controls(std::string_view text) {
  // Returns the byte length of a special sequence starting at i: 1 for C0 controls and DEL, 2 for
  // C1 controls (C2 80–C2 9F), 3 for U+2028 and U+2029 (E2 80 A8/A9), otherwise 0.
  auto special = [&](std::size_t i) -> int {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return 2;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto n = static_cast<unsigned char>(text[i + 2]);
      if (n == 0xA8 || n == 0xA9) return 3;
    }
    return 0;
  };
  std::size_t first = 0;
  while (first < text.size() && special(first) == 0) ++first;
  // Text with nothing to escape is copied as it is, without the per-byte loop.
  if (first == text.size()) return std::string(text);

  std::string out(text.substr(0, first));
  out.reserve(text.size() + 16);
  for (std::size_t i = first; i < text.size();) {
    const int kind = special(i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (kind == 0) {
      out.push_back(text[i++]);
    } else if (kind == 1) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else
        out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (kind == 2) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    }
  }
  return out;
}

std::vector<std::string> take_captured() {
  if (!g_capture) return {};
  return g_capture->take();
}

}  // namespace vq::log
