#pragma once
// The real event loop: Asio sockets, timers and signals around the server core.
#include <asio.hpp>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/interfaces.h"

namespace vq {

class VelquarServer;

class AsioShell : public Transport, public Scheduler {
 public:
  AsioShell();
  ~AsioShell() override;

  asio::io_context& io() { return io_; }
  void attach(VelquarServer& server) { server_ = &server; }

  // Opens the listening socket; throws on failure (port in use, bad address).
  void listen(const std::string& host, int port);
  // Runs the loop until a signal stops the server; then runs the stop sequence.
  void run();

  // Transport
  using Transport::send;
  void send(int fd, std::shared_ptr<const std::string> bytes, SendKind kind) override;
  void close(int fd) override;
  // Scheduler
  TimerId start(double delay_seconds, std::function<void()> action) override;
  void cancel(TimerId id) override;

 private:
  struct Connection;
  void accept_next();
  void read_next(const std::shared_ptr<Connection>& conn);
  void flush(const std::shared_ptr<Connection>& conn, bool last_attempt);
  void wait_writable(const std::shared_ptr<Connection>& conn);
  void stop_server();

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  VelquarServer* server_ = nullptr;
  std::unordered_map<int, std::shared_ptr<Connection>> connections_;
  std::unordered_map<TimerId, std::unique_ptr<asio::steady_timer>> timers_;
  TimerId next_timer_ = 1;
  bool stopping_ = false;
};

}  // namespace vq
