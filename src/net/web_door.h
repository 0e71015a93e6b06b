#pragma once
// The web door: HTTP and WebSocket (Boost.Beast) on the shell's event loop, on a port of its own.
//   /ws         WebSocket: one text frame carries one protocol message (the envelope without
//               its line feed); such a session is an ordinary session of the core.
//   /healthz    a small JSON health document
//   /metrics    Prometheus text
//   /replays/   the saved replay files (a JSON list, and each file)
//   /           the web client's files from the web/ folder beside the executable
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"

namespace vq {

class AsioShell;

namespace net {

struct WebOptions {
  // Origins allowed beside the same origin, e.g. "https://cubes.example.org".
  std::vector<std::string> allowed_origins;
};

class WebDoor {
 public:
  WebDoor(AsioShell& shell, const Paths& paths, WebOptions options);
  ~WebDoor();
  WebDoor(const WebDoor&) = delete;
  WebDoor& operator=(const WebDoor&) = delete;

  // Opens the listening socket; throws on failure. Accepting starts with the shell's doors.
  void listen(const std::string& host, int port);
  int port() const;
  // Open HTTP connections (WebSocket sessions are counted by the shell).
  std::size_t http_connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace net
}  // namespace vq
