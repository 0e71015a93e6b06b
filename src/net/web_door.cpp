/*
 * Runs the web door's listening socket and accept loop on the shell's event loop. listen() turns
 * the host into an IPv4 address, binds, and starts accept_next, which re-arms itself after every
 * accepted or refused socket so that one accept stays pending. Each accepted socket is checked
 * against the total and per-address HTTP bounds before an HttpSession starts on it. The shared
 * State outlives the door through the shared_ptr each callback holds, and stopping sets a flag and
 * closes the acceptor, which ends the loop with operation_aborted.
 */
#include "net/web_door.h"

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "net/http_session.h"
#include "net/web_door_state.h"

namespace vq::net {

void WebDoor::State::accept_next(const std::shared_ptr<State>& self) {
  acceptor.async_accept([self](const error_code& ec, tcp::socket socket) {
    // Once stopping is set or the acceptor is closed, the loop ends here without re-arming.
    if (self->stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      const auto now = std::chrono::steady_clock::now();
      // A lasting accept error is logged at most once a second, and accepting resumes after a 100
      // ms timer rather than at once, so the loop does not spin.
      if (now - self->last_accept_log >= std::chrono::seconds(1)) {
        self->last_accept_log = now;
        log::error("Web accept error: {}", ec.message());
      }
      auto timer = std::make_shared<asio::steady_timer>(self->shell.io(), std::chrono::milliseconds(100));
      timer->async_wait([self, timer](const error_code& e) {
        if (!e && !self->stopping) self->accept_next(self);
      });
      return;
    }
    error_code e2;
    const auto remote = socket.remote_endpoint(e2);
    // Sockets whose address cannot be read are all counted under "?", sharing one per-address
    // bucket.
    const std::string host = e2 ? std::string("?") : remote.address().to_string();
    const int ip_limit = self->core().config().ip_limit;
    // A positive ip_limit replaces the default: ip_limit 5 gives per_address 5, while 0 or a
    // negative value keeps 32.
    const std::size_t per_address =
        ip_limit > 0 ? static_cast<std::size_t>(ip_limit) : MAX_HTTP_CONNECTIONS_PER_ADDRESS;
    const auto from_host = self->http_by_host.find(host);
    const std::size_t count = from_host == self->http_by_host.end() ? 0 : from_host->second;
    // Over the total bound the socket is closed without a log line; over the per-address bound it
    // is logged; both branches still re-arm the accept below.
    if (self->http_open >= MAX_HTTP_CONNECTIONS) {
      socket.close(e2);
    } else if (count >= per_address) {
      log::warning("Web connection limit reached for {} ({}/{}), rejecting", host, count, per_address);
      socket.close(e2);
    } else {
      ++self->core().metrics().connections_accepted[Metrics::HTTP];
      std::make_shared<HttpSession>(self, std::move(socket), host)->start();
    }
    self->accept_next(self);
  });
}

WebDoor::WebDoor(AsioShell& shell, const Paths& paths, WebOptions options)
    : state_(std::make_shared<State>(shell, paths, std::move(options))) {
  // The handler holds its own copy of the state, so it stays valid if the door is destroyed first.
  shell.on_stop([st = state_] {
    st->stopping = true;
    error_code ec;
    st->acceptor.close(ec);
  });
}

WebDoor::~WebDoor() {
  state_->stopping = true;
  error_code ec;
  state_->acceptor.close(ec);
}

void WebDoor::listen(const std::string& host, int port) {
  // The range check comes before the cast to unsigned short, which would otherwise wrap a value
  // such as 70000.
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range: " + std::to_string(port));
  error_code ec;
  asio::ip::address_v4 address = asio::ip::address_v4::any();
  // An empty host listens on every IPv4 address; a host that is not an IPv4 literal is resolved
  // and its first IPv4 result used.
  if (!host.empty()) {
    address = asio::ip::make_address_v4(host, ec);
    if (ec) {
      tcp::resolver resolver(state_->shell.io());
      const auto results = resolver.resolve(tcp::v4(), host, "", asio::ip::resolver_base::passive);
      if (results.empty()) throw std::runtime_error("no IPv4 address for " + host);
      address = results.begin()->endpoint().address().to_v4();
    }
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(port));
  state_->acceptor.open(ep.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(ep);
  state_->acceptor.listen(asio::socket_base::max_listen_connections);
  state_->accept_next(state_);
}

int WebDoor::port() const {
  error_code ec;
  // The error is ignored, so an unbound acceptor yields the port of an empty endpoint, 0.
  return state_->acceptor.local_endpoint(ec).port();
}

std::size_t WebDoor::http_connections() const { return state_->http_open; }

}  // namespace vq::net
