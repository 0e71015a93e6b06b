#include "net/asio_shell.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "base/log.h"
#include "net/out_queue.h"
#include "protocol/envelope.h"
#include "services/velquar_server.h"

namespace vq {

namespace {

using boost::system::error_code;
namespace error = asio::error;

// The IPv4 address to listen on: a dotted address as it is, an empty text for every interface,
// else a host name resolved to its first IPv4 address. Throws when it names none.
asio::ip::address_v4 listen_address(asio::io_context& io, const std::string& host) {
  if (host.empty()) return asio::ip::address_v4::any();
  error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (!ec) return address;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(asio::ip::tcp::v4(), host, "", asio::ip::resolver_base::passive);
  if (results.empty()) throw std::runtime_error("no IPv4 address for " + host);
  return results.begin()->endpoint().address().to_v4();
}

// Runs a loop action; a failure ends only that action, the loop and every session go on.
template <typename F>
void guarded(F& action) {
  try {
    action();
  } catch (const std::exception& e) {
    log::error("Timer error: {}", e.what());
    std::cerr << "Traceback: timer action failed: " << e.what() << std::endl;
  }
}

// The most pieces one gathered write takes (Asio hands at most this many to one sendmsg).
constexpr std::size_t MAX_GATHER = 64;
// Bytes written to all connections in one turn of the loop; what is left goes out in the next
// turn, after the reads and timers that are ready, so that a burst of lists to many fast
// readers never holds the loop for long.
constexpr std::size_t FLUSH_BYTES_PER_TURN = 4 * 1024 * 1024;
// How often the loop checks that it is on time.
constexpr std::chrono::milliseconds STALL_PROBE_PERIOD{50};
// Accept failures (out of descriptors) wait this long at first, doubling up to the longest.
constexpr std::chrono::milliseconds FIRST_ACCEPT_BACKOFF{10};
constexpr std::chrono::milliseconds MAX_ACCEPT_BACKOFF{1000};

}  // namespace

struct AsioShell::TcpLink : Link, std::enable_shared_from_this<TcpLink> {
  TcpLink(AsioShell& shell, asio::ip::tcp::socket s) : shell(shell), socket(std::move(s)) {}

  void send(std::shared_ptr<const std::string> bytes, SendKind kind) override {
    if (closed || overflowed) return;
    shell.count_out(*bytes);
    out.push(std::move(bytes), kind);
    if (out.queued() > MAX_SEND_BUFFER) {
      // A client that does not read: drop it rather than hold its output without bound.
      overflowed = true;
      ++shell.core().metrics().send_overflows;
      log::warning("Send buffer overflow fd={} ({} bytes queued), disconnecting", fd, out.queued());
      shell.core().on_send_failed(fd);
      return;
    }
    if (!waiting_writable && !dirty) shell.mark_dirty(shared_from_this());
  }
  void close() override;
  void pause_reading(bool p) override {
    paused = p;
    if (!p && !reading && !closed) shell.read_next(shared_from_this());
  }
  Metrics::Door door() const override { return Metrics::TCP; }

  AsioShell& shell;
  asio::ip::tcp::socket socket;
  int fd = -1;
  net::OutQueue out;
  bool waiting_writable = false;
  bool dirty = false;    // in the shell's list of output to write this turn
  bool reading = false;  // a readability wait is pending
  bool paused = false;   // the core holds unhandled lines: input waits in the kernel
  bool closed = false;
  bool overflowed = false;
};

void AsioShell::TcpLink::close() {
  if (closed) return;
  shell.flush(shared_from_this(), true);
  closed = true;
  out.clear();
  error_code ec;
  socket.shutdown(asio::socket_base::shutdown_both, ec);
  socket.close(ec);
}

AsioShell::AsioShell()
    : acceptor_(io_),
      signals_(io_, SIGINT, SIGTERM),
      accept_retry_(io_),
      stall_probe_(io_),
      read_buffer_(std::make_unique<std::array<char, MAX_PACKET_SIZE>>()) {}

AsioShell::~AsioShell() = default;

void AsioShell::listen(const std::string& host, int port) {
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range: " + std::to_string(port));
  asio::ip::tcp::endpoint ep(listen_address(io_, host), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(100);
  acceptor_.non_blocking(true);
}

int AsioShell::tcp_port() const {
  error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void AsioShell::open_doors() {
  accept_next();
  stall_due_ = std::chrono::steady_clock::now() + STALL_PROBE_PERIOD;
  probe_stall();
}

void AsioShell::run() {
  VelquarServer& s = *server_;
  for (auto& hook : start_hooks_) hook();
  s.start_background();
  signals_.async_wait([this](const error_code& ec, int signum) {
    if (ec) return;
    log::info("Signal {} received, shutting down...", signum);
    // No new connection; requests already taken by the storage lanes are answered first.
    error_code ignored;
    acceptor_.close(ignored);
    server_->drain([this] { stop_server(); });
    // A second signal stops at once.
    signals_.async_wait([this](const error_code& e, int) {
      if (!e) stop_server();
    });
  });
  log::info("Velquar Server v{} started on {}:{}", SERVER_VERSION, s.config().host, s.config().port);
  open_doors();
  try {
    io_.run();
  } catch (...) {
    stop_server();
    throw;
  }
}

void AsioShell::stop_server() {
  if (stopping_) return;
  stopping_ = true;
  VelquarServer& s = *server_;
  s.stop();
  error_code ec;
  acceptor_.close(ec);
  signals_.cancel(ec);
  accept_retry_.cancel();
  stall_probe_.cancel();
  for (auto& hook : stop_hooks_) hook();
  for (auto& [_, t] : timers_) t->cancel();
  timers_.clear();
  log::info("Server stopped.");
  io_.stop();
}

void AsioShell::probe_stall() {
  stall_probe_.expires_at(stall_due_);
  stall_probe_.async_wait([this](const error_code& ec) {
    if (ec || stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    const double late = std::chrono::duration<double>(now - stall_due_).count();
    if (server_ && late > server_->metrics().worst_stall_seconds) server_->metrics().worst_stall_seconds = late;
    stall_due_ = now + STALL_PROBE_PERIOD;
    probe_stall();
  });
}

void AsioShell::accept_next() {
  acceptor_.async_accept([this](const error_code& ec, asio::ip::tcp::socket socket) {
    if (stopping_ || ec == error::operation_aborted) return;
    if (ec) {
      retry_accept_later(ec);
      return;
    }
    accept_backoff_ = std::chrono::milliseconds(0);
    error_code e2;
    auto remote = socket.remote_endpoint(e2);
    if (e2) {
      accept_next();
      return;
    }
    socket.non_blocking(true, e2);
    // Moves are small messages that must leave at once.
    socket.set_option(asio::ip::tcp::no_delay(true), e2);
    auto link = std::make_shared<TcpLink>(*this, std::move(socket));
    link->fd = static_cast<int>(link->socket.native_handle());
    if (server_->on_accept(link->fd, remote.address().to_string(), remote.port())) {
      ++server_->metrics().connections_accepted[Metrics::TCP];
      links_[link->fd] = link;
      read_next(link);
    } else {
      link->closed = true;
      link->socket.close(e2);
    }
    accept_next();
  });
}

void AsioShell::retry_accept_later(const error_code& ec) {
  // Out of descriptors and similar: wait a little (longer each time) instead of spinning, and
  // log at most once a second.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_accept_log_ >= std::chrono::seconds(1)) {
    last_accept_log_ = now;
    log::error("Accept error: {}", ec.message());
  }
  accept_backoff_ =
      accept_backoff_.count() == 0 ? FIRST_ACCEPT_BACKOFF : std::min(MAX_ACCEPT_BACKOFF, accept_backoff_ * 2);
  accept_retry_.expires_after(accept_backoff_);
  accept_retry_.async_wait([this](const error_code& e) {
    if (e || stopping_) return;
    accept_next();
  });
}

void AsioShell::read_next(const std::shared_ptr<TcpLink>& link) {
  link->reading = true;
  link->socket.async_wait(asio::ip::tcp::socket::wait_read, [this, link](const error_code& ec) {
    link->reading = false;
    if (link->closed) return;
    if (ec) {
      if (ec != error::operation_aborted) log::error("Read error fd={}: {}", link->fd, ec.message());
      server_->on_closed(link->fd);
      return;
    }
    on_readable(link);
  });
}

void AsioShell::on_readable(const std::shared_ptr<TcpLink>& link) {
  // Paused while the wait was pending: the input stays in the kernel until reading resumes.
  if (link->paused) return;
  error_code ec;
  const std::size_t n = link->socket.read_some(asio::buffer(*read_buffer_), ec);
  if (ec == error::would_block || ec == error::try_again) {
    read_next(link);
    return;
  }
  if (ec) {
    if (ec != error::eof && ec != error::connection_reset) log::error("Read error fd={}: {}", link->fd, ec.message());
    server_->on_closed(link->fd);
    return;
  }
  server_->metrics().bytes_in += n;
  server_->on_data(link->fd, std::string_view(read_buffer_->data(), n));
  if (!link->closed && !link->paused && !link->reading) read_next(link);
}

void AsioShell::mark_dirty(const std::shared_ptr<TcpLink>& link) {
  link->dirty = true;
  dirty_.push_back(link);
  if (flush_posted_) return;
  flush_posted_ = true;
  // Everything queued in this loop turn leaves in one gathered write per connection.
  asio::post(io_, [this] { flush_dirty(); });
}

void AsioShell::flush_dirty() {
  flush_posted_ = false;
  std::vector<std::shared_ptr<TcpLink>> batch;
  batch.swap(dirty_);
  std::size_t written = 0;
  std::size_t i = 0;
  for (; i < batch.size() && written < FLUSH_BYTES_PER_TURN; ++i) {
    const auto& link = batch[i];
    link->dirty = false;
    if (!link->closed && !link->waiting_writable) written += flush(link, false);
  }
  if (i == batch.size()) return;
  // The rest goes first in the next turn.
  dirty_.insert(dirty_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i), batch.end());
  if (!flush_posted_) {
    flush_posted_ = true;
    asio::post(io_, [this] { flush_dirty(); });
  }
}

void AsioShell::wait_writable(const std::shared_ptr<TcpLink>& link) {
  link->waiting_writable = true;
  link->socket.async_wait(asio::ip::tcp::socket::wait_write, [this, link](const error_code& ec) {
    link->waiting_writable = false;
    if (link->closed || ec) return;
    flush(link, false);
  });
}

std::size_t AsioShell::flush(const std::shared_ptr<TcpLink>& link, bool last_attempt) {
  std::size_t written = 0;
  std::vector<asio::const_buffer>& pieces = gather_;
  while (!link->out.empty()) {
    pieces.clear();
    link->out.gather(MAX_GATHER,
                     [&](const char* data, std::size_t size) { pieces.push_back(asio::buffer(data, size)); });
    error_code ec;
    const std::size_t n = link->socket.write_some(pieces, ec);
    if (ec == error::would_block || ec == error::try_again) break;
    if (ec) {
      if (last_attempt) return written;
      if (ec != error::connection_reset && ec != error::broken_pipe) {
        log::error("Write error fd={}: {}", link->fd, ec.message());
      }
      link->overflowed = true;  // nothing more is queued for it
      link->out.clear();
      server_->on_send_failed(link->fd);
      return written;
    }
    server_->metrics().bytes_out += n;
    written += n;
    link->out.consume(n);
  }
  if (!link->out.empty() && !last_attempt) wait_writable(link);
  return written;
}

void AsioShell::add_link(int fd, std::shared_ptr<Link> link) { links_[fd] = std::move(link); }

std::array<std::size_t, Metrics::DOORS> AsioShell::sessions_by_door() const {
  std::array<std::size_t, Metrics::DOORS> n{};
  for (const auto& [_, link] : links_) ++n[link->door()];
  return n;
}

void AsioShell::count_out(const std::string& bytes) {
  // A broadcast hands the same type to many receivers in a row: the last counter is kept.
  const std::string_view type = envelope::type_of(bytes);
  if (last_out_counter_ == nullptr || type != last_out_type_) {
    auto& by_name = server_->metrics().messages_out;
    auto it = by_name.find(type);
    if (it == by_name.end()) it = by_name.emplace(std::string(type), 0).first;
    last_out_type_ = it->first;
    last_out_counter_ = &it->second;
  }
  ++*last_out_counter_;
}

void AsioShell::send(int fd, std::shared_ptr<const std::string> bytes, SendKind kind) {
  auto it = links_.find(fd);
  if (it == links_.end()) return;
  it->second->send(std::move(bytes), kind);
}

void AsioShell::close(int fd) {
  auto it = links_.find(fd);
  if (it == links_.end()) return;
  auto link = std::move(it->second);
  links_.erase(it);
  link->close();
}

void AsioShell::pause_reading(int fd, bool paused) {
  auto it = links_.find(fd);
  if (it == links_.end()) return;
  it->second->pause_reading(paused);
}

TimerId AsioShell::start(double delay_seconds, std::function<void()> action) {
  const TimerId id = next_timer_++;
  auto timer = std::make_unique<asio::steady_timer>(io_);
  timer->expires_after(std::chrono::microseconds(static_cast<long long>(std::max(0.0, delay_seconds) * 1e6)));
  timer->async_wait([this, id, action = std::move(action)](const error_code& ec) mutable {
    if (ec) return;
    timers_.erase(id);
    guarded(action);
  });
  timers_.emplace(id, std::move(timer));
  return id;
}

void AsioShell::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->cancel();
  timers_.erase(it);
}

void AsioShell::post(std::function<void()> action) {
  asio::post(io_, [this, action = std::move(action)]() mutable {
    if (stopping_) return;
    guarded(action);
  });
}

}  // namespace vq
