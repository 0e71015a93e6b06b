/*
 * Derives every server file location from one base directory and creates the data and replay
 * directories that hold them.
 */
#include "server/paths.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace vq {

Paths Paths::under(const std::filesystem::path& base_dir) {
  Paths p;
  // Relative bases resolve against the current directory: with cwd /srv, "a/../b" becomes /srv/b.
  p.BASE_DIR = std::filesystem::absolute(base_dir).lexically_normal();
  p.LOG_DIR = p.BASE_DIR / "server_data";
  p.REPLAY_DIR = p.LOG_DIR / "saved_replays";
  p.USERS_DB_FILE = p.LOG_DIR / "users.db";
  p.BANLIST_FILE = p.LOG_DIR / "banlist.json";
  p.SERVER_LOG_FILE = p.LOG_DIR / "server.log";
  p.CHAT_LOG_FILE = p.LOG_DIR / "chat_history.log";
  p.PID_FILE = p.LOG_DIR / "velquar_server.pid";
  return p;
}

std::filesystem::path Paths::executable_dir() {
  std::array<char, 4096> buf{};
  // readlink adds no terminator, so one byte is held back and the returned length bounds the
  // string.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
  // Used when readlink fails (-1) or returns nothing.
  return std::filesystem::current_path();
}

void Paths::create_directories() const {
  std::filesystem::create_directories(LOG_DIR);
  std::filesystem::create_directories(REPLAY_DIR);
}

}  // namespace vq
