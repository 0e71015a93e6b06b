/*
 * Keeps a file holding the running server's process id and uses it to stop that server with
 * SIGTERM. write_pid_file stores the decimal id and remove_pid_file deletes it without reporting
 * errors. read_pid_file accepts only trimmed text made of an optional sign and digits. do_shutdown
 * reads that id, checks that it names a live process whose command line mentions velquar, then
 * signals it. Each refusal prints to standard output and returns 1, and several of them remove a
 * PID file that names no usable process.
 */
#include "app/pid_file.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/log.h"
#include "base/text.h"

namespace vq {

void write_pid_file(const std::filesystem::path& pid_file) {
  const long pid = static_cast<long>(::getpid());
  // Truncating keeps a shorter new id from leaving digits of an older, longer one behind.
  std::ofstream out(pid_file, std::ios::binary | std::ios::trunc);
  if (out) out << pid;
  if (out) out.close();
  // One check covers a failed open, write or close; the failure is only logged and nothing is
  // thrown.
  if (!out) {
    log::warning("Failed to write PID file: {}", std::strerror(errno));
    return;
  }
  log::info("PID file written: {} (pid={})", pid_file.string(), pid);
}

void remove_pid_file(const std::filesystem::path& pid_file) {
  std::error_code ec;
  // The error_code overload keeps a missing file or a failed removal silent instead of throwing.
  std::filesystem::remove(pid_file, ec);
}

std::optional<long> read_pid_file(const std::filesystem::path& pid_file) {
  std::error_code ec;
  if (!std::filesystem::exists(pid_file, ec)) return std::nullopt;
  std::ifstream in(pid_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = trim(ss.str());
  if (text.empty()) return std::nullopt;
  // A leading sign is let through because std::stol accepts it; "-5" parses here and is rejected
  // later by do_shutdown, while "12a" or a lone "+" gives nullopt.
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
  }
  try {
    // std::stol throws out_of_range for digit strings past the range of long, for example twenty
    // nines; that becomes nullopt too.
    return std::stol(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int do_shutdown(const Paths& paths) {
  const auto pid = read_pid_file(paths.pid_file);
  if (!pid) {
    std::cout << "Error: No running Velquar server found (PID file not found)." << std::endl;
    std::cout << "  PID file location: " << paths.pid_file.string() << std::endl;
    return 1;
  }
  const long p = *pid;
  // Only a positive id within the range of process ids names one process: 0 and negative ids
  // would signal whole process groups, and a larger one would be cut down to some other id.
  if (p <= 0 || p > std::numeric_limits<pid_t>::max()) {
    std::cout << "Error: Process " << p << " is not running. Cleaning up stale PID file." << std::endl;
    remove_pid_file(paths.pid_file);
    return 1;
  }

  // Where /proc has an entry for the id, its command line (arguments separated by NUL bytes) is
  // searched for "velquar" in any letter case; otherwise kill with signal 0 tests whether the
  // process exists.
  const std::filesystem::path cmdline_file = "/proc/" + std::to_string(p) + "/cmdline";
  std::error_code ec;
  if (std::filesystem::exists(cmdline_file, ec)) {
    std::ifstream in(cmdline_file, std::ios::binary);
    if (!in) {
      // A permission error while reading leaves the process unverified but lets the shutdown go on
      // without a warning.
      if (errno != EACCES && errno != EPERM) {
        std::cout << "Warning: Could not verify process " << p << ": " << std::strerror(errno) << std::endl;
      }
    } else {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string cmdline = ss.str();
      std::string lower = cmdline;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.find("velquar") == std::string::npos) {
        std::cout << "Error: Process " << p << " is NOT a Velquar server. Aborting shutdown." << std::endl;
        std::cout << "  Process cmdline: " << utf8_prefix(cmdline, 200) << std::endl;
        remove_pid_file(paths.pid_file);
        return 1;
      }
    }
  } else if (::kill(static_cast<pid_t>(p), 0) != 0) {
    if (errno == ESRCH) {
      std::cout << "Error: Process " << p << " is not running. Cleaning up stale PID file." << std::endl;
      remove_pid_file(paths.pid_file);
      return 1;
    }
    if (errno != EPERM) {
      std::cout << "Warning: Could not verify process " << p << ": " << std::strerror(errno) << std::endl;
    }
  }

  // ESRCH here covers a process that ended between the check and the signal.
  if (::kill(static_cast<pid_t>(p), SIGTERM) != 0) {
    if (errno == ESRCH) {
      std::cout << "Error: Process " << p << " not found." << std::endl;
      remove_pid_file(paths.pid_file);
      return 1;
    }
    if (errno == EPERM) {
      std::cout << "Error: Permission denied to stop process " << p << "." << std::endl;
      std::cout << "  Try running with elevated privileges (sudo / Administrator)." << std::endl;
      return 1;
    }
    std::cout << "Error sending shutdown signal: " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cout << "Shutdown signal sent to Velquar server (PID=" << p << ")." << std::endl;
  std::cout << "Server will shut down gracefully." << std::endl;
  return 0;
}

}  // namespace vq
