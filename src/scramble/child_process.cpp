// Child processes through posix_spawn, with pipes and a socket for their standard streams.
#include "scramble/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

// Passed to posix_spawn, so the child starts with the server's environment.
extern char** environ;

namespace vq::scramble {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// If F_GETFL fails, the descriptor is left as it is.
void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// For example "exit status 3" or "killed by signal 9"; any other status is given as its raw
// number.
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

// Marks the descriptor -1 after closing it, so a second reset or the destructor does not close it
// again.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Child spawn_child(const std::vector<std::string>& argv, ChildStdio stdio) {
  const bool separate = stdio == ChildStdio::separate;
  int pair[2] = {-1, -1};
  Fd in_ours, in_theirs, devnull, out_r, out_w, err_r, err_w;
  // Every descriptor is created close-on-exec. The child keeps only the copies that dup2 places on
  // 0, 1 and 2, because dup2 clears that flag on its target.
  if (separate) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw std::runtime_error(system_error_text("cannot create a socket pair", errno));
    in_ours = Fd(pair[0]);
    in_theirs = Fd(pair[1]);
  } else {
    devnull = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devnull.get() < 0) throw std::runtime_error(system_error_text("cannot open /dev/null", errno));
  }
  // `pair` is reused, but each earlier end has already been moved into an Fd that owns it.
  if (::pipe2(pair, O_CLOEXEC) != 0) throw std::runtime_error(system_error_text("cannot create a pipe", errno));
  out_r = Fd(pair[0]);
  out_w = Fd(pair[1]);
  if (separate) {
    if (::pipe2(pair, O_CLOEXEC) != 0) throw std::runtime_error(system_error_text("cannot create a pipe", errno));
    err_r = Fd(pair[0]);
    err_w = Fd(pair[1]);
  }

  // In the child, 0 gets the socket end or /dev/null, 1 gets the output pipe, and 2 gets the error
  // pipe, or the same output pipe when merged.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_adddup2(&actions, separate ? in_theirs.get() : devnull.get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, separate ? err_w.get() : out_w.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // `none` is the empty mask given to the child; `defaults` lists the signals reset to default
  // handling in it.
  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaddset(&defaults, sig);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);

  // posix_spawn takes non-const char pointers, so they point into a copy that lives until the call
  // returns.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH and returns its error number instead of setting errno.
  const int rc = ::posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // On every throw, the Fds made so far close as the function unwinds.
  if (rc != 0) throw std::runtime_error(system_error_text("cannot start " + argv[0], rc));

  // Only our ends go back. The child's ends close when this function returns, so the output pipe
  // reaches end of stream once the child closes its own copies.
  Child c;
  c.pid = pid;
  c.in = std::move(in_ours);
  c.out = std::move(out_r);
  c.err = std::move(err_r);
  set_nonblocking(c.out.get());
  // `err` is -1 when the output is merged.
  if (c.err.get() >= 0) set_nonblocking(c.err.get());
  return c;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped later. si_pid is checked because WNOHANG also returns 0
  // when no child has exited, leaving the zeroed si_pid at 0.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string kill_and_reap(pid_t pid) {
  if (pid <= 0) return {};
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  // waitpid is retried only when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status_text(status);
}

std::string reap_ended(pid_t pid) {
  const auto deadline = SteadyClock::now() + milliseconds(200);
  while (!has_exited(pid) && SteadyClock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  return kill_and_reap(pid);
}

// Reads until the descriptor would block (it simply returns) or the stream ends (it sets eof). A
// read of 0 and any error other than EINTR or EAGAIN both count as the end.
void read_available(int fd, std::string& into, bool& eof, std::size_t cap, bool keep_tail) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      // With cap 10, 8 bytes held and 5 more read, keep_tail drops the first 3; otherwise the last
      // 3 are cut. Reading goes on either way, so the pipe is still drained.
      if (into.size() > cap) {
        if (keep_tail)
          into.erase(0, into.size() - cap);
        else
          into.resize(cap);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    eof = true;
    return;
  }
}

int poll_timeout(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
  // The +1 makes up for the cast rounding down: with 2.4 ms left, the count is 2 and the time-out
  // is 3. The result lies in 0..1000000.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 1000000));
}

std::string system_error_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// {:g} drops trailing zeros: 5000 ms gives "5" and 100 ms gives "0.1".
std::string seconds_text(milliseconds d) { return fmt::format("{:g}", static_cast<double>(d.count()) / 1000.0); }

}  // namespace vq::scramble
