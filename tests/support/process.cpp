/*
 * Starts copies of the server binary as child processes for end-to-end tests and talks to them
 * over loopback TCP. ServerInstall creates a private temporary directory holding a copy of the
 * binary. run_to_end and RunningServer both start that copy through spawn and collect its exit
 * through wait_pid. A ServerInstall must outlive every RunningServer built on it, because the
 * server holds a reference to it and reads its log through it. TcpClient keeps one byte buffer
 * shared by read_line and closed_by_peer, so bytes taken in while watching for a close still come
 * out as lines later.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test process's own environment, copied in spawn as the base for the child's.
extern char** environ;

#ifndef VELQUAR_BINARY
// Relative to the working directory when the build gives no path.
#define VELQUAR_BINARY "velquar_server"
#endif

namespace vq::test {
namespace {

// Returns the whole file as bytes; a missing file yields an empty string because the stream then
// produces nothing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Forks and execs the installed binary with args after its path: stdin from /dev/null, stdout and
// stderr into out and err, both truncated. If execve fails the child exits with 127, which
// wait_pid reports like any exit code.
pid_t spawn(const ServerInstall& install, const std::vector<std::string>& args, const std::filesystem::path& out,
            const std::filesystem::path& err, const EnvOverrides& env = {}) {
  // The environment is built before the fork: the child only calls async-signal-safe functions.
  std::vector<std::string> env_s;
  // An inherited variable whose name is overridden is dropped, so with PATH=/bin inherited and an
  // override PATH=/x the child sees only PATH=/x.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) env_s.push_back(entry);
  }
  for (const auto& [name, value] : env) env_s.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into env_s and argv_s, which must stay alive and unchanged until execve;
  // both live in this frame.
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{install.binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Polls every 10 ms without blocking. Returns the exit code, or 128 plus the signal number for a
// killed child (SIGKILL gives 137), or -1 when the limit passes. Once it returns a status the
// child is reaped and its pid must not be waited on again.
int wait_pid(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

ServerInstall::ServerInstall() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velquar_e2e_XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the buffer then names the created directory.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::filesystem::copy_file(VELQUAR_BINARY, binary());
}

// The error code keeps the destructor from throwing; everything the server wrote in the directory
// is removed with it.
ServerInstall::~ServerInstall() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string ServerInstall::read_file(const std::filesystem::path& relative) const { return slurp(dir_ / relative); }

// Every call on the same install writes run.out and run.err, so a second run overwrites the first
// one's output.
RunResult run_to_end(const ServerInstall& install, const std::vector<std::string>& args, std::chrono::seconds limit) {
  auto out = install.dir() / "run.out";
  auto err = install.dir() / "run.err";
  pid_t pid = spawn(install, args, out, err);
  RunResult r;
  r.exit_status = wait_pid(pid, limit);
  // After a time-out the child is killed and reaped, and exit_status stays -1; the output files
  // are still read so the test can see how far it got.
  if (r.exit_status == -1) {
    ::kill(pid, SIGKILL);
    wait_pid(pid, std::chrono::seconds(5));
  }
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

RunningServer::RunningServer(const ServerInstall& install, const std::vector<std::string>& args,
                             const EnvOverrides& env)
    : install_(install), out_file_(install.dir() / "server.out"), err_file_(install.dir() / "server.err") {
  // The process is only started here; nothing waits for it to listen, which is what wait_for_log
  // is for.
  pid_ = spawn(install, args, out_file_, err_file_, env);
}

RunningServer::~RunningServer() {
  // pid_ is -1 once wait saw the exit, so a reaped pid is never signalled.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_pid(pid_, std::chrono::seconds(5));
  }
}

bool RunningServer::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Rereads the whole log each time; a log not yet created reads as empty, so an early call just
    // keeps polling.
    if (install_.read_file("server_data/server.log").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int RunningServer::wait(std::chrono::milliseconds limit) {
  int status = wait_pid(pid_, limit);
  // pid_ stays set after a time-out, so the process is still owned and the destructor will kill
  // it.
  if (status != -1) pid_ = -1;
  return status;
}

int RunningServer::signal_and_wait(int signum, std::chrono::milliseconds limit) {
  ::kill(pid_, signum);
  return wait(limit);
}

std::string RunningServer::out() const { return slurp(out_file_); }

// Binding port 0 lets the kernel pick an unused loopback port; the socket is closed before the
// port is returned, so the port is only known to be free at that moment.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TcpClient::TcpClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // On failure fd_ becomes -1, which connected() reports as false.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpClient::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take fewer bytes than offered, hence the loop; MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of SIGPIPE. Zero or an error ends the write
    // silently.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> TcpClient::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already buffered are returned before any new read, so one recv carrying several lines
    // serves several calls.
    auto pos = buffer_.find('\n');
    if (pos != std::string::npos) {
      std::string line = buffer_.substr(0, pos);
      buffer_.erase(0, pos + 1);
      return line;
    }
    // The limit covers the whole call: each poll waits only for the time still left.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A closed peer and an error both look like a time-out to the caller.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

// Data arriving while it watches is kept in buffer_ for later read_line calls; true comes only
// when recv reports end of stream or an error.
bool TcpClient::closed_by_peer(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  return false;
}

}  // namespace vq::test
