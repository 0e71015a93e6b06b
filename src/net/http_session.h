/*
 * Serves one web-door HTTP connection. start() reads a request with fresh size limits and a
 * deadline, and on_request either sends an error answer, hands the stream to a WsSession on a
 * valid upgrade, or routes a GET/HEAD through the http_routes functions. respond() writes the
 * Answer and then reads the next request on a kept-alive connection, or shuts the socket. Each
 * pending handler holds a shared_ptr to the session. When no operation is pending, the session is
 * destroyed, and its destructor gives back the counts the constructor took in the shared door
 * state.
 */
#pragma once
// One HTTP connection of the web door, and the answers it writes.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "net/web_door_state.h"
#include "net/ws_session.h"

namespace vq::net {

// The route's result before it becomes a response. no_store adds Cache-Control: no-store, and only
// file answers clear it. allow_header adds the Allow header sent with 405.
struct Answer {
  http::status status = http::status::ok;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  bool no_store = true;
  bool allow_header = false;
};

inline Answer text_answer(http::status status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Refuses files over MAX_FILE_BYTES before reading. The resize to gcount keeps only the bytes
// actually read, in case the file shrank after its size was taken.
inline std::optional<std::string> read_file(const std::filesystem::path& file) {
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
  // Counts the connection in both the door total and the per-address map for as long as this
  // object lives. The read buffer is sized to hold a full header plus a full body.
  HttpSession(std::shared_ptr<WebDoor::State> st, tcp::socket socket, std::string host)
      : st_(std::move(st)),
        stream_(std::move(socket)),
        buffer_(MAX_HEADER_BYTES + MAX_BODY_BYTES),
        host_(std::move(host)) {
    ++st_->http_open;
    ++st_->http_by_host[host_];
  }
  // Undoes the constructor's counts and erases the address entry when it drops to zero, so the map
  // holds only addresses with open connections.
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
    // A fresh parser for every request, since a Beast parser handles one message. buffer_ is kept,
    // so bytes of a pipelined next request already read stay available.
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    parser_->body_limit(MAX_BODY_BYTES);
    // One deadline covers the whole request. When it passes, the stream closes the socket and the
    // read ends with a timeout error.
    stream_.expires_after(REQUEST_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(const error_code& ec) {
    // Orderly closes and aborted operations end the connection quietly, with no answer written.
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
      Answer a = text_answer(too_big        ? http::status::request_header_fields_too_large
                             : body_too_big ? http::status::payload_too_large
                                            : http::status::bad_request,
                             too_big        ? "Request header too large\n"
                             : body_too_big ? "Request body too large\n"
                                            : "Bad request\n");
      // Parse errors are answered as HTTP/1.1 (version 11) with keep-alive off, so the connection
      // closes after the answer.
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
    // Only the part before '?' is compared, so "/ws?x=1" upgrades as well.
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
    // The stream moves into the WsSession. This session then holds a moved-from stream and ends
    // when this handler returns, which releases its HTTP count.
    auto ws = std::make_shared<WsSession>(st_, std::move(stream_));
    ws->accept(std::move(req));
  }

  Answer route(const Request& req) {
    // Other methods get 405 with Allow: GET, HEAD.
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
      // The generation passed is the count of replay files written, so a newly saved replay makes
      // the next listing rebuild.
      Answer a = text_answer(http::status::ok,
                             st_->replays.json(core.metrics().replay_files_written, std::chrono::steady_clock::now()));
      a.content_type = "application/json";
      return a;
    }
    // "/replays" and "/replays/" are caught above, so the path handed on here has at least one
    // character after the 9-character prefix.
    if (path.rfind("/replays/", 0) == 0) return file_answer(st_->paths.replay_dir, target, path.substr(9), true);
    if (path == "/ws") return text_answer(http::status::upgrade_required, "WebSocket only\n");
    const std::filesystem::path web = st_->paths.base_dir / "web";
    std::error_code ec;
    // Checked on every request, so installing or removing the web folder takes effect without a
    // restart. Without it, only / and /index.html answer, with the built-in page.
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
      // The logged target is cut to 512 characters. A refused path still gets the same 404 as a
      // missing one.
      log::warning("HTTP path refused from {}: {}", peer_, target.substr(0, 512));
    }
    if (r.check != PathCheck::found) return text_answer(http::status::not_found, "Not found\n");
    auto data = read_file(r.path);
    if (!data) return text_answer(http::status::not_found, "Not found\n");
    Answer a = text_answer(http::status::ok, std::move(*data));
    // Replay files are always sent as JSON, whatever their extension. Found files may be cached,
    // since no_store is cleared.
    a.content_type = replay ? "application/json" : content_type_for(r.path);
    a.no_store = false;
    return a;
  }

  DoorCounts counts() const {
    DoorCounts c;
    // Takes the session counts from the shell, then fills the HTTP slot from this door's own
    // counter.
    const auto sessions = st_->shell.sessions_by_door();
    c.open = sessions;
    c.open[Metrics::HTTP] = st_->http_open;
    c.uptime_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - st_->started).count();
    return c;
  }

  void respond(const Answer& a, unsigned version, bool keep_alive, bool head) {
    // Every answer, error answers included, is counted by numeric status code.
    ++st_->core().metrics().http_responses[static_cast<int>(a.status)];
    auto res = std::make_shared<http::response<http::string_body>>(a.status, version);
    res->set(http::field::server, SERVER_HEADER);
    res->set(http::field::content_type, a.content_type);
    if (a.no_store) res->set(http::field::cache_control, "no-store");
    if (a.allow_header) res->set(http::field::allow, "GET, HEAD");
    res->keep_alive(keep_alive);
    // The answer's body is copied into the response, which the write handler keeps alive through
    // its shared_ptr capture until the write completes.
    res->body() = a.body;
    res->prepare_payload();
    // The body is cleared after prepare_payload, so the Content-Length header matches what GET
    // would send.
    if (head) res->body().clear();  // the length stays that of the GET answer
    stream_.expires_after(WRITE_TIMEOUT);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](const error_code& ec, std::size_t) {
      // A failed write starts nothing new, so the session ends when this handler returns.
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

}  // namespace vq::net
