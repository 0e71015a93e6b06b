#pragma once
// What the web door's connections share: the door's state, its bounds, and the names the door's
// files use. Only the web door's own files include it.
#include <utility>  // before Boost 1.74, whose coroutine header misses it

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/paths.h"
#include "net/asio_shell.h"
#include "net/http_routes.h"
#include "net/web_door.h"
#include "services/velquar_server.h"

namespace vq::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

// Bounds of one HTTP request: its header, its body (requests here have none worth reading),
// the time to receive it (and to wait for the next on a kept-alive connection), the time to
// write an answer, and the HTTP connections open at once.
constexpr std::uint32_t MAX_HEADER_BYTES = 8192;
constexpr std::uint64_t MAX_BODY_BYTES = 16384;
constexpr std::chrono::seconds REQUEST_TIMEOUT{10};
constexpr std::chrono::seconds WRITE_TIMEOUT{30};
constexpr std::size_t MAX_HTTP_CONNECTIONS = 512;
// HTTP connections open at once from one address, so that one address cannot fill the door
// (--ip-limit, when set, is the bound instead).
constexpr std::size_t MAX_HTTP_CONNECTIONS_PER_ADDRESS = 32;
// The largest file served.
constexpr std::uintmax_t MAX_FILE_BYTES = 64u << 20;
// WebSocket: the time for the opening handshake and for the output still queued when the
// server ends a session (then the connection is dropped).
constexpr std::chrono::seconds WS_HANDSHAKE_TIMEOUT{10};
constexpr std::chrono::seconds WS_DRAIN_LIMIT{5};
// A WebSocket session's read buffer is given back after a message larger than this.
constexpr std::size_t WS_KEEP_BUFFER = 16384;

constexpr const char* SERVER_HEADER = "velquar_server";

using Request = http::request<http::string_body>;

inline std::string peer_text(const tcp::socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

struct WebDoor::State {
  State(AsioShell& shell, const Paths& paths, WebOptions options)
      : shell(shell),
        paths(paths),
        options(std::move(options)),
        acceptor(shell.io()),
        replays(paths.replay_dir),
        started(std::chrono::steady_clock::now()) {}

  AsioShell& shell;
  Paths paths;
  WebOptions options;
  tcp::acceptor acceptor;
  ReplayIndex replays;
  std::chrono::steady_clock::time_point started;
  std::size_t http_open = 0;
  std::unordered_map<std::string, std::size_t> http_by_host;  // open HTTP connections per address
  bool stopping = false;
  std::chrono::steady_clock::time_point last_accept_log{};

  VelquarServer& core() { return shell.core(); }
  void accept_next(const std::shared_ptr<State>& self);
};

}  // namespace vq::net
