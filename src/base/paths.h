#pragma once
#include <filesystem>
#include <string>

namespace vq {

// Where the server keeps its files: everything lies in server_data beside the executable.
struct Paths {
  std::filesystem::path base_dir;
  std::filesystem::path log_dir;
  std::filesystem::path replay_dir;
  std::filesystem::path users_db_file;
  std::filesystem::path banlist_file;
  std::filesystem::path server_log_file;
  std::filesystem::path chat_log_file;
  std::filesystem::path pid_file;

  static Paths under(const std::filesystem::path& base_dir);
  // The directory that holds the running executable.
  static std::filesystem::path executable_dir();
  // Creates the data directory and the replay directory with any missing parents.
  void create_directories() const;
};

}  // namespace vq
