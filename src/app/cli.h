#pragma once
// The command line, its help text and the start-up banner.
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "services/config.h"

namespace vq {

struct CommandLine {
  ServerConfig config;
  bool debug = false;
  bool shutdown = false;
  // The web door (HTTP and WebSocket): off while 0.
  int web_port = 0;
  // Origins allowed to open a WebSocket besides the same origin.
  std::vector<std::string> web_origins;
};

struct ParseOutcome {
  std::optional<CommandLine> command_line;  // empty when the program must end now
  int exit_status = 0;
  std::string out;  // text for the standard output (help)
  std::string err;  // text for the error stream (usage and error)
};

// The administrator password comes from --admin-pass, else from the first line of the file
// named by --admin-pass-file (the two exclude each other), else from `env_admin_pass` (the
// environment variable VELQUAR_ADMIN_PASS in the one-argument form). A file that cannot be
// read ends the program with status 1.
ParseOutcome parse_command_line(const std::vector<std::string>& args);
ParseOutcome parse_command_line(const std::vector<std::string>& args, const std::optional<std::string>& env_admin_pass);

inline constexpr const char* ADMIN_PASS_ENV = "VELQUAR_ADMIN_PASS";

// The thirty banner lines, each ending in a line feed.
std::string banner_text(const ServerConfig& config, std::size_t banned_ips, const Paths& paths, bool has_generator,
                        bool has_kociemba);

}  // namespace vq
