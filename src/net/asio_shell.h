#pragma once
// The real event loop: Boost.Asio sockets, timers and signals around the server core. It owns
// the TCP door and hands every door's sessions to the core by descriptor; other doors (the web
// door) register their sessions here as links.
// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/interfaces.h"
#include "protocol/constants.h"
#include "protocol/metrics.h"

namespace vq {

namespace asio = boost::asio;

class VelquarServer;

// One session's connection as the transport sees it, whatever door it came through.
class Link {
 public:
  virtual ~Link() = default;
  // Queue an encoded line (line feed included). Never calls back into the core, except
  // on_send_failed when the output bound is passed.
  virtual void send(std::shared_ptr<const std::string> bytes, SendKind kind) = 0;
  // One last attempt to write what is queued, then the connection ends. The link is already
  // out of the registry when this is called.
  virtual void close() = 0;
  virtual void pause_reading(bool paused) = 0;
  virtual Metrics::Door door() const = 0;
};

class AsioShell : public Transport, public Scheduler {
 public:
  AsioShell();
  ~AsioShell() override;

  asio::io_context& io() { return io_; }
  void attach(VelquarServer& server) { server_ = &server; }
  VelquarServer& core() { return *server_; }

  // Opens the listening socket; throws on failure (port in use, bad address).
  void listen(const std::string& host, int port);
  // The port the TCP door listens on (useful when it was opened on port 0).
  int tcp_port() const;
  // Starts accepting and the loop-stall probe, without signals or PID file (tests run the loop
  // themselves after this).
  void open_doors();
  // Runs the loop until a signal stops the server; then runs the stop sequence.
  void run();
  // The stop sequence (also on a signal): the core's stop, then every door closes.
  void stop_server();
  // Called once by stop_server after the core stopped (other doors close their listeners).
  // Runs `hook` when run() begins, before the background activities start (for instance the
  // PID file).
  void on_start(std::function<void()> hook) { start_hooks_.push_back(std::move(hook)); }
  void on_stop(std::function<void()> hook) { stop_hooks_.push_back(std::move(hook)); }

  // Registers a session's link under its descriptor (after the core accepted it).
  void add_link(int fd, std::shared_ptr<Link> link);
  // Open sessions by door.
  std::array<std::size_t, Metrics::DOORS> sessions_by_door() const;
  // Counts one outgoing message for the metrics (per recipient).
  void count_out(const std::string& bytes);

  // Transport
  using Transport::send;
  void send(int fd, std::shared_ptr<const std::string> bytes, SendKind kind) override;
  void close(int fd) override;
  void pause_reading(int fd, bool paused) override;
  // Scheduler
  TimerId start(double delay_seconds, std::function<void()> action) override;
  void cancel(TimerId id) override;
  void post(std::function<void()> action) override;

  // Output of a TCP connection to be written at the end of this loop turn.
  struct TcpLink;
  void mark_dirty(const std::shared_ptr<TcpLink>& link);

 private:
  void accept_next();
  void retry_accept_later(const boost::system::error_code& ec);
  void read_next(const std::shared_ptr<TcpLink>& link);
  void on_readable(const std::shared_ptr<TcpLink>& link);
  void flush_dirty();
  // Writes what the kernel takes; returns the bytes written.
  std::size_t flush(const std::shared_ptr<TcpLink>& link, bool last_attempt);
  void wait_writable(const std::shared_ptr<TcpLink>& link);
  void probe_stall();

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer accept_retry_;
  asio::steady_timer stall_probe_;
  std::chrono::steady_clock::time_point stall_due_;
  VelquarServer* server_ = nullptr;
  std::unordered_map<int, std::shared_ptr<Link>> links_;
  std::unordered_map<TimerId, std::unique_ptr<asio::steady_timer>> timers_;
  std::vector<std::shared_ptr<TcpLink>> dirty_;
  std::vector<asio::const_buffer> gather_;  // the pieces of one gathered write
  bool flush_posted_ = false;
  // One buffer for every read: a read is handed to the core before the next one starts.
  std::unique_ptr<std::array<char, MAX_PACKET_SIZE>> read_buffer_;
  std::chrono::milliseconds accept_backoff_{0};
  std::chrono::steady_clock::time_point last_accept_log_{};
  std::vector<std::function<void()>> start_hooks_;
  std::vector<std::function<void()>> stop_hooks_;
  // The counter of the last type counted by count_out (map nodes stay where they are).
  std::string_view last_out_type_;
  std::uint64_t* last_out_counter_ = nullptr;
  TimerId next_timer_ = 1;
  bool stopping_ = false;
};

}  // namespace vq
