/*
 * Test clients for the server's HTTP and WebSocket endpoint, driven synchronously on a private
 * asio io_context, plus a checker for Prometheus metrics text. Each operation starts one
 * asynchronous Beast call whose handler sets a flag, then run_until or Impl::pump turns the loop
 * until that flag is set or a deadline passes. WsClient keeps a read posted whenever it pumps and
 * queues each arriving message in kept, so messages that arrive during ping_pong or wait_closed
 * are not lost and read hands them out in arrival order. parse_prometheus validates the text and
 * returns its samples; prom_value looks values up in them.
 */
#include "support/web_client.h"

#include <utility>  // before Boost 1.74, whose coroutine header misses it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vq::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the loop until `done` or the limit; false on time-out.
bool run_until(asio::io_context& ioc, const bool& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // An earlier run may have left the context stopped, and run_one_for on a stopped context returns
  // at once without running anything.
  ioc.restart();
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // A loop that ran out of work stops; new work needs a restart.
    if (ioc.stopped()) ioc.restart();
    // run_one_for runs at most one handler, so done is rechecked after each; an operation that
    // never completes ends the loop at the deadline.
    ioc.run_one_for(deadline - now);
  }
  return true;
}

}  // namespace

// Connecting, writing and reading each get the full limit, so the call can take up to three times
// limit. Any failure returns the default reply, whose status is 0.
HttpReply http_request(int port, const std::string& target, const std::string& method,
                       const std::map<std::string, std::string>& headers, milliseconds limit) {
  HttpReply reply;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  bool done = false;
  error_code result;
  stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                       [&](const error_code& ec) {
                         result = ec;
                         done = true;
                       });
  if (!run_until(ioc, done, limit) || result) return reply;
  // 11 is Beast's encoding of HTTP/1.1.
  http::request<http::empty_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  done = false;
  http::async_write(stream, req, [&](const error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!run_until(ioc, done, limit) || result) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 256u << 20 is 256 MiB, so large bodies are read whole instead of failing the parser's limit.
  parser.body_limit(256u << 20);
  // A HEAD reply carries no body even when it sends Content-Length, so the parser must not wait
  // for one.
  if (method == "HEAD") parser.skip(true);
  done = false;
  http::async_read(stream, buffer, parser, [&](const error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!run_until(ioc, done, limit) || result) return reply;
  auto res = parser.release();
  reply.status = static_cast<int>(res.result_int());
  // Names are lowered so lookups ignore the server's casing; a repeated header keeps only its last
  // value.
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(field.value());
  }
  reply.body = std::move(res.body());
  return reply;
}

// One connection's state. open marks a finished handshake and refusal holds the HTTP status of a
// rejected one. read_pending means an async_read is outstanding. closed and closed_ec record that
// a read failed and with what error. pong is set by the control callback, and kept queues received
// messages.
struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  bool open = false;
  int refusal = 0;
  bool read_pending = false;
  bool closed = false;
  error_code closed_ec;
  bool pong = false;
  std::deque<std::string> kept;

  void start_read() {
    // Beast allows one read at a time, and nothing can be read after the stream has failed.
    if (read_pending || closed) return;
    read_pending = true;
    ws.async_read(buffer, [this](const error_code& ec, std::size_t) {
      read_pending = false;
      if (ec) {
        closed = true;
        closed_ec = ec;
        return;
      }
      // Each message is queued whole and the buffer emptied so the next read starts clean.
      kept.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    });
  }

  // Writes one frame and waits up to 5 s; fin false leaves the message open for further frames.
  // True only when the write finished without error.
  bool write(asio::const_buffer b, bool fin = true) {
    bool done = false;
    error_code result;
    ws.async_write_some(fin, b, [&](const error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
    return run_until(ioc, done, std::chrono::seconds(5)) && !result;
  }

  // Runs until `cond` holds, with a read going on; false on time-out.
  template <typename Cond>
  bool pump(Cond cond, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    ioc.restart();
    while (!cond()) {
      // Reposted on every turn, so a read always runs while waiting; that read is also what
      // delivers pong frames to the control callback.
      start_read();
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // With the read failed and none outstanding nothing can make cond true any more, so it gives
      // up instead of waiting out the limit.
      if (closed && !read_pending && !cond()) return false;
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_for(deadline - now);
    }
    return true;
  }
};

WsClient::WsClient(int port, const std::string& origin, const std::string& target) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  bool done = false;
  error_code result;
  beast::get_lowest_layer(s.ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), [&](const error_code& ec) {
        result = ec;
        done = true;
      });
  // Connecting and shaking hands wait up to 5 s each; on any failure open stays false and refusal
  // stays 0 unless the server answered the handshake.
  if (!run_until(s.ioc, done, std::chrono::seconds(5)) || result) return;
  // No stream-level timeout applies; the explicit waits bound every operation.
  beast::get_lowest_layer(s.ws).expires_never();
  // origin is captured by value because the decorator is stored and runs later, during the
  // handshake.
  s.ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
  }));
  // Captures s by reference; Impl lives on the heap under impl_ for as long as the stream does.
  s.ws.control_callback([&s](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) s.pong = true;
  });
  websocket::response_type res;
  done = false;
  s.ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), target, [&](const error_code& ec) {
    result = ec;
    done = true;
  });
  if (!run_until(s.ioc, done, std::chrono::seconds(5))) return;
  if (result) {
    // After a refused handshake res holds the server's response, so a 403 reply makes
    // refusal_status() return 403.
    s.refusal = static_cast<int>(res.result_int());
    return;
  }
  s.open = true;
}

WsClient::~WsClient() {
  error_code ec;
  // Drops the connection without a close handshake; errors are ignored.
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

bool WsClient::open() const { return impl_->open; }
int WsClient::refusal_status() const { return impl_->refusal; }

void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
  impl_->ws.binary(true);
  impl_->write(asio::buffer(bytes));
  // Switches back so the stream's mode stays text after a binary frame.
  impl_->ws.text(true);
}

// Ten bytes with piece 4 go out as frames of 4, 4 and 2, only the last with fin set. Empty text
// sends nothing, and piece must be above zero for the loop to advance.
void WsClient::send_fragmented(const std::string& text, std::size_t piece) {
  impl_->ws.text(true);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t n = std::min(piece, text.size() - at);
    impl_->write(asio::buffer(text.data() + at, n), at + n == text.size());
  }
}

void WsClient::send_raw(const std::string& bytes) {
  error_code ec;
  // Bypasses the WebSocket layer, so the bytes go out as given, without framing or masking; a
  // write error is ignored.
  asio::write(beast::get_lowest_layer(impl_->ws).socket(), asio::buffer(bytes), ec);
}

std::optional<std::string> WsClient::read(milliseconds limit) {
  Impl& s = *impl_;
  // Messages queued by earlier pumps are returned first without waiting on the socket.
  if (!s.pump([&] { return !s.kept.empty(); }, limit)) return std::nullopt;
  std::string m = std::move(s.kept.front());
  s.kept.pop_front();
  return m;
}

bool WsClient::ping_pong(milliseconds limit) {
  Impl& s = *impl_;
  // Cleared first so a pong from an earlier ping does not count.
  s.pong = false;
  bool sent = false;
  s.ws.async_ping({}, [&](const error_code&) { sent = true; });
  // True needs both the ping written (its handler ran) and a pong seen by the control callback.
  return s.pump([&] { return s.pong && sent; }, limit);
}

bool WsClient::close(milliseconds limit) {
  Impl& s = *impl_;
  bool done = false;
  error_code result;
  s.ws.async_close(websocket::close_code::normal, [&](const error_code& ec) {
    result = ec;
    done = true;
  });
  // Runs the loop directly instead of through pump, so no new read is posted while the close is in
  // progress.
  if (!run_until(s.ioc, done, limit)) return false;
  return !result;
}

int WsClient::wait_closed(milliseconds limit) {
  Impl& s = *impl_;
  if (!s.pump([&] { return s.closed; }, limit)) return 0;
  // A close frame from the server ends the read with websocket::error::closed, and reason() then
  // holds its code, for example 1000 for a normal close; any other read error gives -1.
  if (s.closed_ec == websocket::error::closed) return static_cast<int>(s.ws.reason().code);
  return -1;
}

void WsClient::send(const std::string& type, const Json& payload, const Json& room_id) {
  Json m = Json::object();
  m["type"] = type;
  m["room_id"] = room_id;
  m["payload"] = payload;
  send_text(dump_line(m));
}

// Messages of other types are read and dropped, so a later call cannot fetch them; unlike
// Peer::next a miss adds no test failure.
Json WsClient::next(const std::string& type, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    auto text = read(left);
    if (!text) break;
    Json m = Json::parse(*text);
    if (m["type"] == type) return m;
  }
  return nullptr;
}

Json WsClient::account(const std::string& user, const std::string& display_name) {
  Json reg = {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}};
  if (!display_name.empty()) reg["display_name"] = display_name;
  send("REGISTER", reg);
  // The REGISTER_OK reply is awaited but not inspected; if it never arrives this waits the full 10
  // s and then still logs in.
  next("REGISTER_OK");
  send("LOGIN", {{"user_id", user}, {"password", "secret1"}, {"protocol_version", 1}});
  return next("LOGIN_OK");
}

namespace {

// Letters, underscore and colon are allowed anywhere, digits everywhere except first; the same
// rule is used for metric and label names.
bool name_char(char c, bool first) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
         (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// Special values match only by exact spelling; otherwise the whole string must be a number, so
// "1.5x" throws, and stod itself throws when no number starts it.
double parse_value(const std::string& v) {
  if (v == "+Inf") return std::numeric_limits<double>::infinity();
  if (v == "-Inf") return -std::numeric_limits<double>::infinity();
  if (v == "NaN") return std::numeric_limits<double>::quiet_NaN();
  std::size_t used = 0;
  const double d = std::stod(v, &used);
  if (used != v.size()) throw std::runtime_error("bad value: " + v);
  return d;
}

}  // namespace

// Goes line by line. Comments other than TYPE are skipped. A TYPE must name a known type, appear
// once per family and come before that family's samples, and every sample must belong to a typed
// family.
std::vector<PromSample> parse_prometheus(const std::string& text) {
  std::vector<PromSample> out;
  std::map<std::string, std::string> types;
  std::set<std::string> sampled_families;
  std::size_t start = 0;
  // With the final line feed guaranteed, find below always hits a line feed and never returns
  // npos.
  if (text.empty() || text.back() != '\n') throw std::runtime_error("text must end with a line feed");
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream in(line.substr(1));
      std::string keyword, name, rest;
      in >> keyword >> name;
      if (keyword == "TYPE") {
        in >> rest;
        static const std::set<std::string> known = {"counter", "gauge", "histogram", "summary", "untyped"};
        if (!known.count(rest)) throw std::runtime_error("bad type: " + line);
        if (types.count(name)) throw std::runtime_error("second TYPE for " + name);
        if (sampled_families.count(name)) throw std::runtime_error("TYPE after samples: " + name);
        types[name] = rest;
      }
      continue;
    }
    PromSample s;
    std::size_t i = 0;
    while (i < line.size() && name_char(line[i], i == 0)) ++i;
    if (i == 0) throw std::runtime_error("bad metric name: " + line);
    s.name = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        std::size_t k = i;
        while (k < line.size() && name_char(line[k], k == i)) ++k;
        if (k == i || k >= line.size() || line[k] != '=' || k + 1 >= line.size() || line[k + 1] != '"')
          throw std::runtime_error("bad label: " + line);
        const std::string key = line.substr(i, k - i);
        std::string value;
        std::size_t j = k + 2;
        for (; j < line.size() && line[j] != '"'; ++j) {
          if (line[j] == '\\') {
            if (++j >= line.size()) throw std::runtime_error("bad escape: " + line);
            const char e = line[j];
            if (e == 'n') {
              value += '\n';
            } else if (e == '\\' || e == '"') {
              value += e;
            } else {
              throw std::runtime_error("bad escape: " + line);
            }
          } else {
            value += line[j];
          }
        }
        if (j >= line.size()) throw std::runtime_error("unterminated label value: " + line);
        s.labels[key] = value;
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) throw std::runtime_error("unterminated labels: " + line);
      ++i;
    }
    // Exactly one space must follow the name or labels; for "up 1 123" the value is 1 and the
    // timestamp 123 is dropped.
    if (i >= line.size() || line[i] != ' ') throw std::runtime_error("no value: " + line);
    std::string value = line.substr(i + 1);
    const std::size_t space = value.find(' ');
    if (space != std::string::npos) value = value.substr(0, space);  // a timestamp may follow
    s.value = parse_value(value);
    std::string family = s.name;
    // A name ending in _bucket, _sum or _count is counted to its base family when the full name
    // has no TYPE but the base does; after "# TYPE req histogram", req_count belongs to req.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string suf(suffix);
      if (!types.count(family) && family.size() > suf.size() &&
          family.compare(family.size() - suf.size(), suf.size(), suf) == 0) {
        const std::string base = family.substr(0, family.size() - suf.size());
        if (types.count(base)) family = base;
      }
    }
    if (!types.count(family)) throw std::runtime_error("sample without TYPE: " + line);
    sampled_families.insert(family);
    out.push_back(std::move(s));
  }
  return out;
}

// Labels outside the filter are ignored, so an empty filter matches the first sample of that name
// in the text's order.
double prom_value(const std::vector<PromSample>& samples, const std::string& name,
                  const std::map<std::string, std::string>& labels) {
  for (const PromSample& s : samples) {
    if (s.name != name) continue;
    bool match = true;
    for (const auto& [k, v] : labels) {
      auto it = s.labels.find(k);
      if (it == s.labels.end() || it->second != v) match = false;
    }
    if (match) return s.value;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace vq::test
