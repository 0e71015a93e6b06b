/*
 * Runs the server core on an Asio io_context. It serves as the core's Transport, with one output
 * queue per connection drained by non-blocking writes, and as its Scheduler, with steady timers
 * kept by id. It accepts connections and passes their events to VelquarServer through on_accept,
 * on_data and on_closed. attach() must come before run(), since run() and every callback
 * dereference server_. run() writes the PID file, starts the server's timers and the accept loop,
 * then blocks in io_.run() until a signal or an escaping exception calls stop_server(). Each
 * connection is shared by connections_ and by its pending handlers, so it stays alive after
 * close() until those handlers have run.
 */
#include "server/asio_shell.h"

#include <array>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "server/log.h"
#include "server/pid_file.h"
#include "server/velquar_server.h"

namespace vq {

namespace {

// The IPv4 address to listen on: a dotted address as it is, an empty text for every interface,
// else a host name resolved to its first IPv4 address. Throws when it names none.
asio::ip::address_v4 listen_address(asio::io_context& io, const std::string& host) {
  // An empty host listens on every interface; a dotted address is used as it is; anything else
  // goes to the resolver below, which takes its first IPv4 result.
  if (host.empty()) return asio::ip::address_v4::any();
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (!ec) return address;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(asio::ip::tcp::v4(), host, "", asio::ip::resolver_base::passive);
  if (results.empty()) throw std::runtime_error("no IPv4 address for " + host);
  return results.begin()->endpoint().address().to_v4();
}

}  // namespace

// fd is the key into connections_ and the id given to the server. closed makes late read and write
// handlers do nothing. overflowed makes send() drop everything after the one overflow report.
struct AsioShell::Connection {
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
  asio::ip::tcp::socket socket;
  int fd = -1;
  std::array<char, MAX_PACKET_SIZE> buffer{};
  std::deque<std::shared_ptr<const std::string>> out;
  std::size_t front_offset = 0;  // bytes of out.front() already written
  std::size_t queued = 0;        // bytes queued and not yet written
  bool waiting_writable = false;
  bool closed = false;
  bool overflowed = false;
};

AsioShell::AsioShell() : acceptor_(io_), signals_(io_, SIGINT, SIGTERM) {}

AsioShell::~AsioShell() = default;

void AsioShell::listen(const std::string& host, int port) {
  // Checked before the cast to unsigned short, which would otherwise wrap, for example turning
  // 65536 into 0.
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range: " + std::to_string(port));
  asio::ip::tcp::endpoint ep(listen_address(io_, host), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol());
  // Lets a restarted server bind the port again while old connections on it linger in TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(100);
  acceptor_.non_blocking(true);
}

void AsioShell::run() {
  VelquarServer& s = *server_;
  s.running = true;
  write_pid_file(s.paths.PID_FILE);
  s._start_matchmaking_timer();
  // The wait ends with an error when stop_server() cancels signals_; nothing is done then.
  signals_.async_wait([this](const std::error_code& ec, int signum) {
    if (ec) return;
    log::info("Signal {} received, shutting down...", signum);
    stop_server();
  });
  log::info("Velquar Server v{} started on {}:{}", SERVER_VERSION, s.host, s.port);
  s._schedule_ping_monitor();
  accept_next();
  try {
    io_.run();
  } catch (...) {
    stop_server();
    throw;
  }
}

void AsioShell::stop_server() {
  // stopping_ makes the sequence run once, whether a signal or an exception started it.
  if (stopping_) return;
  stopping_ = true;
  VelquarServer& s = *server_;
  s.stop();
  std::error_code ec;
  acceptor_.close(ec);
  signals_.cancel(ec);
  for (auto& [_, t] : timers_) t->cancel();
  timers_.clear();
  remove_pid_file(s.paths.PID_FILE);
  log::info("Server stopped.");
  // Makes io_.run() return even though reads and other handlers are still pending.
  io_.stop();
}

void AsioShell::accept_next() {
  acceptor_.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
    // operation_aborted comes from acceptor_.close() in stop_server(). It is not logged, and no
    // new accept is queued.
    if (stopping_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      log::error("Accept error: {}", ec.message());
      // Out of descriptors and similar: try again shortly instead of spinning.
      start(0.1, [this] { accept_next(); });
      return;
    }
    std::error_code e2;
    auto remote = socket.remote_endpoint(e2);
    // The peer is already gone. The socket is dropped, which closes it, and accepting goes on.
    if (e2) {
      accept_next();
      return;
    }
    socket.non_blocking(true, e2);
    // Moves are small messages that must leave at once.
    socket.set_option(asio::ip::tcp::no_delay(true), e2);
    auto conn = std::make_shared<Connection>(std::move(socket));
    conn->fd = static_cast<int>(conn->socket.native_handle());
    // A refused connection is closed at once and never read.
    if (server_->on_accept(conn->fd, remote.address().to_string(), remote.port())) {
      connections_[conn->fd] = conn;
      read_next(conn);
    } else {
      conn->socket.close(e2);
    }
    accept_next();
  });
}

void AsioShell::read_next(const std::shared_ptr<Connection>& conn) {
  conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](const std::error_code& ec, std::size_t n) {
    // close() already ran, so the server is not told about the closing a second time.
    if (conn->closed) return;
    if (ec) {
      if (ec != asio::error::eof && ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
        log::error("Read error fd={}: {}", conn->fd, ec.message());
      }
      // Every read error, end of stream included, ends this connection's read loop. The server is
      // told once, and no further read is queued.
      server_->on_closed(conn->fd);
      return;
    }
    server_->on_data(conn->fd, std::string_view(conn->buffer.data(), n));
    // on_data may have closed the connection; reading stops then.
    if (!conn->closed) read_next(conn);
  });
}

void AsioShell::send(int fd, std::shared_ptr<const std::string> bytes, SendKind /*kind*/) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  auto conn = it->second;
  if (conn->closed || conn->overflowed) return;
  conn->queued += bytes->size();
  conn->out.push_back(std::move(bytes));
  // The new message is counted before the check. A single 17 MiB message to an idle connection
  // overflows the 16 MiB limit just the same.
  if (conn->queued > MAX_SEND_BUFFER) {
    // A client that does not read: drop it rather than hold its output without bound.
    conn->overflowed = true;
    log::warning("Send buffer overflow fd={} ({} bytes queued), disconnecting", fd, conn->queued);
    server_->on_send_failed(fd);
    return;
  }
  // waiting_writable keeps at most one write wait per connection. A wait already pending flushes
  // the newly queued bytes too.
  if (!conn->waiting_writable) wait_writable(conn);
}

void AsioShell::wait_writable(const std::shared_ptr<Connection>& conn) {
  conn->waiting_writable = true;
  conn->socket.async_wait(asio::ip::tcp::socket::wait_write, [this, conn](const std::error_code& ec) {
    // Cleared first, so that the flush below can arm a new wait.
    conn->waiting_writable = false;
    if (conn->closed || ec) return;
    flush(conn, false);
  });
}

void AsioShell::flush(const std::shared_ptr<Connection>& conn, bool last_attempt) {
  while (!conn->out.empty()) {
    const std::string& front = *conn->out.front();
    std::error_code ec;
    std::size_t n = conn->socket.write_some(
        asio::buffer(front.data() + conn->front_offset, front.size() - conn->front_offset), ec);
    // The socket buffer is full. What is left stays queued, and the code after the loop waits for
    // writability.
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      // During close() a failed write is ignored. The connection is closing anyway, and
      // _disconnect_client must not run from inside close().
      if (last_attempt) return;
      if (ec != asio::error::connection_reset && ec != asio::error::broken_pipe) {
        log::error("Write error fd={}: {}", conn->fd, ec.message());
      }
      server_->_disconnect_client(conn->fd);
      return;
    }
    // Writes may be partial. front_offset marks the position within the front message, and queued
    // falls by the bytes actually written.
    conn->front_offset += n;
    conn->queued -= n;
    if (conn->front_offset == front.size()) {
      conn->out.pop_front();
      conn->front_offset = 0;
    }
  }
  // No wait is armed on the last attempt; whatever did not fit is dropped by close().
  if (!conn->out.empty() && !last_attempt) wait_writable(conn);
}

void AsioShell::close(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  auto conn = it->second;
  // Erased first, so that later send() calls for this fd find nothing. A new socket that gets the
  // same descriptor number is then registered fresh.
  connections_.erase(it);
  if (conn->closed) return;
  flush(conn, true);
  // Pending handlers still hold the shared_ptr; closed makes them return without acting.
  conn->closed = true;
  conn->out.clear();
  std::error_code ec;
  conn->socket.shutdown(asio::socket_base::shutdown_both, ec);
  conn->socket.close(ec);
}

TimerId AsioShell::start(double delay_seconds, std::function<void()> action) {
  const TimerId id = next_timer_++;
  auto timer = std::make_unique<asio::steady_timer>(io_);
  // Negative delays become zero. Seconds are converted to microseconds, so 0.1 becomes 100000.
  timer->expires_after(std::chrono::microseconds(static_cast<long long>(std::max(0.0, delay_seconds) * 1e6)));
  timer->async_wait([this, id, action = std::move(action)](const std::error_code& ec) {
    // An error here means cancel() or stop_server() cancelled the timer, and the entry has already
    // been removed.
    if (ec) return;
    // Removed before the action runs, so the action can start timers of its own, and a cancel() of
    // this id finds nothing.
    timers_.erase(id);
    // A failing timer action ends only that action; the loop and every session go on.
    try {
      action();
    } catch (const std::exception& e) {
      log::error("Timer error: {}", e.what());
      std::cerr << "Traceback: timer action failed: " << e.what() << std::endl;
    }
  });
  timers_.emplace(id, std::move(timer));
  return id;
}

void AsioShell::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Cancelling makes the pending wait finish with an error, so the action never runs.
  it->second->cancel();
  timers_.erase(it);
}

}  // namespace vq
