#pragma once
#include <filesystem>
#include <string>

namespace vq {

// Where the server keeps its files: everything lies in server_data beside the executable.
struct Paths {
  std::filesystem::path BASE_DIR;
  std::filesystem::path LOG_DIR;
  std::filesystem::path REPLAY_DIR;
  std::filesystem::path USERS_DB_FILE;
  std::filesystem::path BANLIST_FILE;
  std::filesystem::path SERVER_LOG_FILE;
  std::filesystem::path CHAT_LOG_FILE;
  std::filesystem::path PID_FILE;

  static Paths under(const std::filesystem::path& base_dir);
  // The directory that holds the running executable.
  static std::filesystem::path executable_dir();
  // Creates the data directory and the replay directory with any missing parents.
  void create_directories() const;
};

}  // namespace vq
