#pragma once
// The PID file of a running server and the --shutdown command that reads it.
#include <filesystem>
#include <optional>

#include "base/paths.h"

namespace vq {

void write_pid_file(const std::filesystem::path& pid_file);
void remove_pid_file(const std::filesystem::path& pid_file);
std::optional<long> read_pid_file(const std::filesystem::path& pid_file);
// Asks the server named by the PID file to stop. Returns the exit status (0 when sent).
int do_shutdown(const Paths& paths);

}  // namespace vq
