#pragma once
// Starting the real server binary for end-to-end tests, and a small TCP client.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vq::test {

// A copy of the server binary in its own temporary directory, so that its data directory
// (server_data beside the executable) is private to the test.
class ServerInstall {
 public:
  ServerInstall();
  ~ServerInstall();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path binary() const { return dir_ / "velquar_server"; }
  std::filesystem::path data() const { return dir_ / "server_data"; }
  std::string read_file(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path dir_;
};

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the binary to its end (bounded by `limit`).
RunResult run_to_end(const ServerInstall& install, const std::vector<std::string>& args,
                     std::chrono::seconds limit = std::chrono::seconds(30));

// Environment variables that replace (or add to) the test's own for a started server.
using EnvOverrides = std::map<std::string, std::string>;

// A server process running in the background; stopped with SIGKILL if the test forgets.
class RunningServer {
 public:
  RunningServer(const ServerInstall& install, const std::vector<std::string>& args, const EnvOverrides& env = {});
  ~RunningServer();
  pid_t pid() const { return pid_; }
  // Waits until the server log holds `text` (bounded). Returns whether it appeared.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Sends a signal and waits for the exit status (bounded; -1 when it did not end).
  int signal_and_wait(int signum, std::chrono::milliseconds limit = std::chrono::seconds(10));
  int wait(std::chrono::milliseconds limit);
  std::string out() const;

 private:
  const ServerInstall& install_;
  pid_t pid_ = -1;
  std::filesystem::path out_file_, err_file_;
};

int free_port();

// A blocking TCP client on 127.0.0.1 with a read time-out.
class TcpClient {
 public:
  explicit TcpClient(int port);
  ~TcpClient();
  bool connected() const { return fd_ >= 0; }
  void write(const std::string& bytes);
  // The next line without its line feed; empty optional on time-out or close.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the peer closed the connection within the limit.
  bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vq::test
