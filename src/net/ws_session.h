/*
 * Bridges one WebSocket connection to the core as a Link. accept() configures the stream and
 * starts the handshake; on_handshake registers the session with the core and the shell, after
 * which a read loop feeds each text message to the core as one line and a write loop sends queued
 * messages one frame at a time. Flags keep at most one read and one write in flight and order the
 * ending: close() lets queued output drain under a timer, begin_close runs the close handshake,
 * and drop() closes the socket. Each callback holds shared_from_this, so the session lives while
 * any operation is pending.
 */
#pragma once
// One WebSocket session of the web door.
#include <memory>
#include <string>

#include "base/log.h"
#include "net/out_queue.h"
#include "net/web_door_state.h"
#include "protocol/constants.h"

namespace vq::net {

// One WebSocket session: an ordinary session of the core whose messages travel as text frames.
class WsSession : public Link, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<WebDoor::State> st, beast::tcp_stream stream)
      : st_(std::move(st)), ws_(std::move(stream)), drain_timer_(st_->shell.io()) {}

  void accept(Request req) {
    // The plain stream's timeout is cleared; only the handshake is timed, with no idle timeout and
    // no pings.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = WS_HANDSHAKE_TIMEOUT;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, SERVER_HEADER); }));
    // A message over MAX_RECV_BUFFER fails the read with message_too_big, which on_read reports as
    // close code 1009.
    ws_.read_message_max(MAX_RECV_BUFFER);
    // Without automatic fragmenting each outgoing message goes out as a single frame.
    ws_.auto_fragment(false);
    peer_ = peer_text(beast::get_lowest_layer(ws_).socket());
    ws_.async_accept(req, [self = shared_from_this()](const error_code& ec) { self->on_handshake(ec); });
  }

  void send(std::shared_ptr<const std::string> bytes, SendKind kind) override {
    if (closed_by_core_ || failed_) return;
    st_->shell.count_out(*bytes);
    out_.push(std::move(bytes), kind);
    // The message in flight was already taken out of the queue, so it is added back in: 15 MiB
    // queued plus 2 MiB being written is 17 MiB, over the 16 MiB bound.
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
    // With nothing queued or in flight the close handshake starts at once; otherwise on_write
    // starts it after the last message, and this timer drops the connection if draining outlasts
    // WS_DRAIN_LIMIT.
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
    // read_next does nothing if a read is already pending or the session is not open.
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
    // Nothing further is started here, so no callback keeps the session alive past this one.
    if (e2) return;
    socket.set_option(tcp::no_delay(true), e2);
    // The native socket handle is the session's id with both the core and the shell.
    fd_ = static_cast<int>(socket.native_handle());
    // Bans and the per-address limit: a refused session is closed without a word, as on TCP.
    if (!st_->core().on_accept(fd_, remote.address().to_string(), remote.port())) {
      // Setting closed_by_core_ makes later send() calls and read results be ignored.
      closed_by_core_ = true;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    ++st_->core().metrics().connections_accepted[Metrics::WEBSOCKET];
    open_ = true;
    st_->shell.add_link(fd_, shared_from_this());
    read_next();
    // Messages sent before the session opened were only queued, since write_next returns early
    // until open_ is set.
    write_next();
  }

  void read_next() {
    if (!open_ || reading_ || paused_ || closed_by_core_ || closing_) return;
    reading_ = true;
    ws_.async_read(in_, [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    reading_ = false;
    // After the core has ended the session, read results are not reported to it again.
    if (closed_by_core_) return;
    if (ec) {
      int code = 0;
      // The codes only feed the metrics; other errors, such as the peer going away, count nothing
      // but still reach on_closed.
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
    // A binary frame gets close code 1003, and the core is told at once without waiting for the
    // close handshake.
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
    // A 1 MiB message leaves about 1 MiB of capacity, above WS_KEEP_BUFFER, so it is given back.
    if (in_.capacity() > WS_KEEP_BUFFER) in_.shrink_to_fit();
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.push_back('\n');
    // A 7-byte frame becomes an 8-byte line with the added line feed, but only 7 is counted.
    st_->core().metrics().bytes_in += line.size() - 1;
    st_->core().on_data(fd_, line);
    read_next();
  }

  void write_next() {
    if (!open_ || writing_ || closing_ || out_.empty()) return;
    current_ = out_.take_front();
    std::size_t size = current_->size();
    // The envelope's trailing line feed is not sent; the frame boundary ends the message.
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
      // A failed write after the core ended the session only drops the socket; otherwise the core
      // is told once.
      if (closed_by_core_) {
        drop();
      } else if (!failed_) {
        failed_ = true;
        st_->core().on_send_failed(fd_);
      }
      return;
    }
    // n counts the frame's payload, without the stripped line feed.
    st_->core().metrics().bytes_out += n;
    // Draining finished within the limit; begin_close re-arms the timer for the close handshake.
    if (closed_by_core_ && out_.empty()) {
      drain_timer_.cancel();
      begin_close(websocket::close_code::normal);
      return;
    }
    write_next();
  }

  void begin_close(websocket::close_code code) {
    // A second call while closing does nothing; before the session opened there is no WebSocket to
    // close, so the socket is dropped.
    if (closing_ || !open_) {
      if (!open_) drop();
      return;
    }
    closing_ = true;
    if (code != websocket::close_code::normal) ++st_->core().metrics().websocket_closes[static_cast<int>(code)];
    drain_timer_.cancel();
    // The drain timer now bounds the close handshake: a peer that does not answer within
    // WS_DRAIN_LIMIT is dropped.
    drain_timer_.expires_after(WS_DRAIN_LIMIT);
    drain_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->drop();
    });
    // Whatever the outcome of the close handshake, the connection is then dropped.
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
  // Holding the message until on_write keeps its buffer alive during async_write.
  std::shared_ptr<const std::string> current_;  // the message being written
  std::string peer_;
  int fd_ = -1;
  bool open_ = false;  // handshake done and accepted by the core
  bool reading_ = false;
  bool writing_ = false;
  bool paused_ = false;
  bool closed_by_core_ = false;  // the core ended (or refused) the session
  bool closing_ = false;         // the close handshake started
  bool failed_ = false;          // output overflowed or failed
};

}  // namespace vq::net
