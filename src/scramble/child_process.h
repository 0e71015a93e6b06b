#pragma once
// Child processes for the scramble generator: starting a program with pipes on its standard
// streams, reading what it wrote without blocking, and killing and reaping it. Nothing here
// logs; failures are thrown as std::runtime_error with the system's reason.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vq::scramble {

// An owned file descriptor, closed when it is dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// How a child's standard streams are connected.
enum class ChildStdio {
  // Standard input is a socket (writing to a child that stopped cannot raise SIGPIPE);
  // standard output and standard error are pipes of their own.
  separate,
  // Standard input is /dev/null; standard output and standard error share the `out` pipe.
  merged_output,
};

// A started child process and our ends of its standard streams. The output ends are
// non-blocking.
struct Child {
  pid_t pid = -1;
  Fd in;   // not used with ChildStdio::merged_output
  Fd out;
  Fd err;  // not used with ChildStdio::merged_output
};

// Starts argv[0] (a path, not searched) with argv in a process group of its own, so that a
// terminal's Ctrl-C stays the server's to handle, with default signal handling, an empty signal
// mask and no descriptors beyond the standard three. Throws when it cannot be started.
Child spawn_child(const std::vector<std::string>& argv, ChildStdio stdio);

// True once the child has exited; it is left to be reaped.
bool has_exited(pid_t pid);

// Kills the child's process group and reaps the child. Its status in words ("exit status 3",
// "killed by signal 9"); empty for no child.
std::string kill_and_reap(pid_t pid);

// Reaps a child whose output has ended: it gets a moment (200 ms) to exit by itself, then it is
// killed as kill_and_reap does. Its status in words.
std::string reap_ended(pid_t pid);

// Appends what the non-blocking `fd` holds now to `into`. Sets `eof` at the end of the stream
// (or on a read error); keeps at most `cap` bytes of `into`: the newest when `keep_tail`, else
// the oldest.
void read_available(int fd, std::string& into, bool& eof, std::size_t cap, bool keep_tail);

// A poll() time-out in milliseconds that ends just after `deadline` (0 when it has passed).
int poll_timeout(std::chrono::steady_clock::time_point deadline);

// "{what}: {the system's text for err}".
std::string system_error_text(const std::string& what, int err);

// A limit or pause in seconds as messages write it: "5", "0.1".
std::string seconds_text(std::chrono::milliseconds d);

}  // namespace vq::scramble
