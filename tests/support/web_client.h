#pragma once
// Clients of the web door for tests, built on Boost.Beast's client side: a WebSocket client
// that speaks the protocol one text frame per message, and a one-shot HTTP request. Every
// wait is bounded.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace vq::test {

struct HttpReply {
  int status = 0;  // 0 when no answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request on a fresh connection to 127.0.0.1:port.
HttpReply http_request(int port, const std::string& target, const std::string& method = "GET",
                       const std::map<std::string, std::string>& headers = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

class WsClient {
 public:
  // Connects and shakes hands at /ws (or `target`). `origin` empty: no Origin header.
  explicit WsClient(int port, const std::string& origin = "", const std::string& target = "/ws");
  ~WsClient();
  // Whether the handshake succeeded; otherwise the status of the refusal (0 for none).
  bool open() const;
  int refusal_status() const;

  // Sends one text frame (or a binary one).
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // Sends a text message in several frames, cut at the given sizes.
  void send_fragmented(const std::string& text, std::size_t piece);
  // Writes raw bytes on the socket under the WebSocket layer (malformed frames).
  void send_raw(const std::string& bytes);
  // Next text message; empty on time-out or close.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends a ping and waits for its pong (reads and keeps messages meanwhile).
  bool ping_pong(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Starts the close handshake and waits for its end; true when the server answered it.
  bool close(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads until the server closes; returns the close code (-1 when the connection just ended,
  // 0 on time-out).
  int wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The protocol on top: one envelope per frame.
  void send(const std::string& type, const Json& payload = Json::object(), const Json& room_id = nullptr);
  Json next(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(10));
  Json account(const std::string& user, const std::string& display_name = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Prometheus text exposition format, parsed: samples by name with their labels. Throws
// std::runtime_error on a malformed line.
struct PromSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0.0;
};
std::vector<PromSample> parse_prometheus(const std::string& text);
// The value of the first sample with this name whose labels include `labels`; NaN when none.
double prom_value(const std::vector<PromSample>& samples, const std::string& name,
                  const std::map<std::string, std::string>& labels = {});

}  // namespace vq::test
