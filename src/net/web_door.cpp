#include "net/web_door.h"

#include <utility>  // before Boost 1.74, whose coroutine header misses it

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <fstream>
#include <optional>

#include "base/log.h"
#include "net/asio_shell.h"
#include "net/http_routes.h"
#include "net/out_queue.h"
#include "protocol/constants.h"
#include "services/velquar_server.h"

namespace vq::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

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

std::string peer_text(const tcp::socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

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

namespace {

// One WebSocket session: an ordinary session of the core whose messages travel as text frames.
class WsSession : public Link, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<WebDoor::State> st, beast::tcp_stream stream)
      : st_(std::move(st)), ws_(std::move(stream)), drain_timer_(st_->shell.io()) {}

  void accept(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = WS_HANDSHAKE_TIMEOUT;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, SERVER_HEADER); }));
    ws_.read_message_max(MAX_RECV_BUFFER);
    ws_.auto_fragment(false);
    peer_ = peer_text(beast::get_lowest_layer(ws_).socket());
    ws_.async_accept(req, [self = shared_from_this()](const error_code& ec) { self->on_handshake(ec); });
  }

  void send(std::shared_ptr<const std::string> bytes, SendKind kind) override {
    if (closed_by_core_ || failed_) return;
    st_->shell.count_out(*bytes);
    out_.push(std::move(bytes), kind);
    const std::size_t held = out_.queued() + (current_ ? current_->size() : 0);
    if (held > MAX_SEND_BUFFER) {
      failed_ = true;
      ++st_->core().metrics().send_overflows;
      log::warning("Send buffer overflow fd={} ({} bytes queued), disconnecting", fd_, held);
      st_->core().on_send_failed(fd_);
      return;
    }
    write_next();
  }

  // The core ended the session: what is queued still goes out (within a time limit), then the
  // close handshake.
  void close() override {
    if (closed_by_core_) return;
    closed_by_core_ = true;
    if (!writing_ && out_.empty()) {
      begin_close(websocket::close_code::normal);
      return;
    }
    drain_timer_.expires_after(WS_DRAIN_LIMIT);
    drain_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->drop();
    });
  }

  void pause_reading(bool paused) override {
    paused_ = paused;
    if (!paused) read_next();
  }

  Metrics::Door door() const override { return Metrics::WEBSOCKET; }

 private:
  void on_handshake(const error_code& ec) {
    if (ec) {
      log::warning("WebSocket handshake failed from {}: {}", peer_, ec.message());
      return;
    }
    tcp::socket& socket = beast::get_lowest_layer(ws_).socket();
    error_code e2;
    const auto remote = socket.remote_endpoint(e2);
    if (e2) return;
    socket.set_option(tcp::no_delay(true), e2);
    fd_ = static_cast<int>(socket.native_handle());
    // Bans and the per-address limit: a refused session is closed without a word, as on TCP.
    if (!st_->core().on_accept(fd_, remote.address().to_string(), remote.port())) {
      closed_by_core_ = true;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    ++st_->core().metrics().connections_accepted[Metrics::WEBSOCKET];
    open_ = true;
    st_->shell.add_link(fd_, shared_from_this());
    read_next();
    write_next();
  }

  void read_next() {
    if (!open_ || reading_ || paused_ || closed_by_core_ || closing_) return;
    reading_ = true;
    ws_.async_read(in_, [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    reading_ = false;
    if (closed_by_core_) return;
    if (ec) {
      int code = 0;
      if (ec == websocket::error::message_too_big) {
        code = 1009;
        log::warning("WebSocket message over {} bytes fd={}, closing ({})", MAX_RECV_BUFFER, fd_, code);
      } else if (ec == websocket::error::bad_frame_payload) {
        code = 1007;
        log::warning("WebSocket text that is not UTF-8 fd={}, closing ({})", fd_, code);
      } else if (ec == websocket::condition::protocol_violation) {
        // Beast has answered with the close frame of the matching code already.
        code = 1002;
        log::warning("WebSocket protocol error fd={}: {}, closing ({})", fd_, ec.message(), code);
      }
      if (code != 0) ++st_->core().metrics().websocket_closes[code];
      st_->core().on_closed(fd_);
      return;
    }
    if (ws_.got_binary()) {
      log::warning("WebSocket binary frame fd={}, closing (1003)", fd_);
      in_.consume(in_.size());
      begin_close(websocket::close_code::unknown_data);
      st_->core().on_closed(fd_);
      return;
    }
    // One frame is one line: a raw line feed cannot occur inside a JSON string, so turning it
    // into a blank changes nothing a parser could see.
    std::string line = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (in_.capacity() > WS_KEEP_BUFFER) in_.shrink_to_fit();
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.push_back('\n');
    st_->core().metrics().bytes_in += line.size() - 1;
    st_->core().on_data(fd_, line);
    read_next();
  }

  void write_next() {
    if (!open_ || writing_ || closing_ || out_.empty()) return;
    current_ = out_.take_front();
    std::size_t size = current_->size();
    if (size > 0 && (*current_)[size - 1] == PACKET_DELIMITER) --size;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(current_->data(), size),
                    [self = shared_from_this()](const error_code& ec, std::size_t n) { self->on_write(ec, n); });
  }

  void on_write(const error_code& ec, std::size_t n) {
    writing_ = false;
    current_.reset();
    if (ec) {
      if (closed_by_core_) {
        drop();
      } else if (!failed_) {
        failed_ = true;
        st_->core().on_send_failed(fd_);
      }
      return;
    }
    st_->core().metrics().bytes_out += n;
    if (closed_by_core_ && out_.empty()) {
      drain_timer_.cancel();
      begin_close(websocket::close_code::normal);
      return;
    }
    write_next();
  }

  void begin_close(websocket::close_code code) {
    if (closing_ || !open_) {
      if (!open_) drop();
      return;
    }
    closing_ = true;
    if (code != websocket::close_code::normal) ++st_->core().metrics().websocket_closes[static_cast<int>(code)];
    drain_timer_.cancel();
    drain_timer_.expires_after(WS_DRAIN_LIMIT);
    drain_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->drop();
    });
    ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](const error_code&) {
      self->drain_timer_.cancel();
      self->drop();
    });
  }

  // Ends the connection at once.
  void drop() {
    error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
    }
  }

  std::shared_ptr<WebDoor::State> st_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer drain_timer_;
  beast::flat_buffer in_;
  OutQueue out_;
  std::shared_ptr<const std::string> current_;  // the message being written
  std::string peer_;
  int fd_ = -1;
  bool open_ = false;            // handshake done and accepted by the core
  bool reading_ = false;
  bool writing_ = false;
  bool paused_ = false;
  bool closed_by_core_ = false;  // the core ended (or refused) the session
  bool closing_ = false;         // the close handshake started
  bool failed_ = false;          // output overflowed or failed
};

struct Answer {
  http::status status = http::status::ok;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  bool no_store = true;
  bool allow_header = false;
};

Answer text_answer(http::status status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > MAX_FILE_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// One HTTP connection: requests in turn (kept alive when the client asks), each bounded in size
// and time; a WebSocket upgrade at /ws hands the connection over to a WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<WebDoor::State> st, tcp::socket socket, std::string host)
      : st_(std::move(st)),
        stream_(std::move(socket)),
        buffer_(MAX_HEADER_BYTES + MAX_BODY_BYTES),
        host_(std::move(host)) {
    ++st_->http_open;
    ++st_->http_by_host[host_];
  }
  ~HttpSession() {
    --st_->http_open;
    auto it = st_->http_by_host.find(host_);
    if (it != st_->http_by_host.end() && --it->second == 0) st_->http_by_host.erase(it);
  }

  void start() {
    peer_ = peer_text(stream_.socket());
    read_request();
  }

 private:
  void read_request() {
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    parser_->body_limit(MAX_BODY_BYTES);
    stream_.expires_after(REQUEST_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(const error_code& ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      shutdown();
      return;
    }
    if (ec == beast::error::timeout) {
      // A client too slow to send its request: the connection goes, nobody else waited for it.
      return;
    }
    if (ec) {
      const bool too_big = ec == http::error::header_limit || ec == http::error::buffer_overflow;
      const bool body_too_big = ec == http::error::body_limit;
      Answer a = text_answer(too_big ? http::status::request_header_fields_too_large
                                     : body_too_big ? http::status::payload_too_large : http::status::bad_request,
                             too_big ? "Request header too large\n" : body_too_big ? "Request body too large\n"
                                                                                 : "Bad request\n");
      respond(a, 11, false, false);
      return;
    }
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    const bool head = req.method() == http::verb::head;
    respond(route(req), req.version(), req.keep_alive(), head);
  }

  void upgrade(Request req) {
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/ws") {
      respond(text_answer(http::status::not_found, "Not found\n"), req.version(), false, false);
      return;
    }
    const std::string origin(req[http::field::origin]);
    const std::string host(req[http::field::host]);
    if (!origin_allowed(origin, host, st_->options.allowed_origins)) {
      log::warning("WebSocket origin refused from {}: {}", peer_, origin);
      respond(text_answer(http::status::forbidden, "Origin not allowed\n"), req.version(), false, false);
      return;
    }
    auto ws = std::make_shared<WsSession>(st_, std::move(stream_));
    ws->accept(std::move(req));
  }

  Answer route(const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Answer a = text_answer(http::status::method_not_allowed, "Method not allowed\n");
      a.allow_header = true;
      return a;
    }
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    VelquarServer& core = st_->core();
    if (path == "/healthz") {
      Answer a = text_answer(http::status::ok, health_json(core, counts()));
      a.content_type = "application/json";
      return a;
    }
    if (path == "/metrics") {
      Answer a = text_answer(http::status::ok, metrics_text(core, counts()));
      a.content_type = "text/plain; version=0.0.4; charset=utf-8";
      return a;
    }
    if (path == "/replays" || path == "/replays/") {
      Answer a = text_answer(http::status::ok,
                             st_->replays.json(core.metrics().replay_files_written, std::chrono::steady_clock::now()));
      a.content_type = "application/json";
      return a;
    }
    if (path.rfind("/replays/", 0) == 0) return file_answer(st_->paths.replay_dir, target, path.substr(9), true);
    if (path == "/ws") return text_answer(http::status::upgrade_required, "WebSocket only\n");
    const std::filesystem::path web = st_->paths.base_dir / "web";
    std::error_code ec;
    if (!std::filesystem::is_directory(web, ec)) {
      if (path == "/" || path == "/index.html") {
        Answer a = text_answer(http::status::ok, builtin_index_page());
        a.content_type = "text/html; charset=utf-8";
        return a;
      }
      return text_answer(http::status::not_found, "Not found\n");
    }
    if (path == "/") return file_answer(web, target, "index.html", false);
    return file_answer(web, target, path.substr(1), false);
  }

  Answer file_answer(const std::filesystem::path& root, std::string_view target, std::string_view relative,
                     bool replay) {
    const Resolved r = resolve_under(root, relative);
    if (r.check == PathCheck::refused) {
      log::warning("HTTP path refused from {}: {}", peer_, target.substr(0, 512));
    }
    if (r.check != PathCheck::found) return text_answer(http::status::not_found, "Not found\n");
    auto data = read_file(r.path);
    if (!data) return text_answer(http::status::not_found, "Not found\n");
    Answer a = text_answer(http::status::ok, std::move(*data));
    a.content_type = replay ? "application/json" : content_type_for(r.path);
    a.no_store = false;
    return a;
  }

  DoorCounts counts() const {
    DoorCounts c;
    const auto sessions = st_->shell.sessions_by_door();
    c.open = sessions;
    c.open[Metrics::HTTP] = st_->http_open;
    c.uptime_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - st_->started).count();
    return c;
  }

  void respond(const Answer& a, unsigned version, bool keep_alive, bool head) {
    ++st_->core().metrics().http_responses[static_cast<int>(a.status)];
    auto res = std::make_shared<http::response<http::string_body>>(a.status, version);
    res->set(http::field::server, SERVER_HEADER);
    res->set(http::field::content_type, a.content_type);
    if (a.no_store) res->set(http::field::cache_control, "no-store");
    if (a.allow_header) res->set(http::field::allow, "GET, HEAD");
    res->keep_alive(keep_alive);
    res->body() = a.body;
    res->prepare_payload();
    if (head) res->body().clear();  // the length stays that of the GET answer
    stream_.expires_after(WRITE_TIMEOUT);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](const error_code& ec, std::size_t) {
      if (ec) return;
      if (!keep_alive) {
        self->shutdown();
        return;
      }
      self->read_request();
    });
  }

  void shutdown() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  std::shared_ptr<WebDoor::State> st_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  std::string host_;  // the peer address, counted in the per-address limit
};

}  // namespace

void WebDoor::State::accept_next(const std::shared_ptr<State>& self) {
  acceptor.async_accept([self](const error_code& ec, tcp::socket socket) {
    if (self->stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      const auto now = std::chrono::steady_clock::now();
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
    const std::string host = e2 ? std::string("?") : remote.address().to_string();
    const int ip_limit = self->core().config().ip_limit;
    const std::size_t per_address =
        ip_limit > 0 ? static_cast<std::size_t>(ip_limit) : MAX_HTTP_CONNECTIONS_PER_ADDRESS;
    const auto from_host = self->http_by_host.find(host);
    const std::size_t count = from_host == self->http_by_host.end() ? 0 : from_host->second;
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
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range: " + std::to_string(port));
  error_code ec;
  asio::ip::address_v4 address = asio::ip::address_v4::any();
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
  return state_->acceptor.local_endpoint(ec).port();
}

std::size_t WebDoor::http_connections() const { return state_->http_open; }

}  // namespace vq::net
