/*
 * Builds every data path from one base directory and creates the directories that hold them.
 */
#include "base/paths.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace vq {

Paths Paths::under(const std::filesystem::path& base_dir) {
  Paths p;
  // Made absolute and normalized, so the paths do not depend on the working directory when they
  // are used later.
  p.base_dir = std::filesystem::absolute(base_dir).lexically_normal();
  p.log_dir = p.base_dir / "server_data";
  p.replay_dir = p.log_dir / "saved_replays";
  p.users_db_file = p.log_dir / "users.db";
  p.banlist_file = p.log_dir / "banlist.json";
  p.server_log_file = p.log_dir / "server.log";
  p.chat_log_file = p.log_dir / "chat_history.log";
  p.pid_file = p.log_dir / "velquar_server.pid";
  return p;
}

std::filesystem::path Paths::executable_dir() {
  std::array<char, 4096> buf{};
  // readlink writes no terminating NUL, so only the returned length is used. Any failure falls
  // back to the working directory.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
  return std::filesystem::current_path();
}

void Paths::create_directories() const {
  // Does nothing for directories that already exist; throws filesystem_error when one cannot be
  // created.
  std::filesystem::create_directories(log_dir);
  std::filesystem::create_directories(replay_dir);
}

}  // namespace vq
