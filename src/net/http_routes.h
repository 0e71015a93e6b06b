#pragma once
// What the web door answers, apart from the sockets: the origin rule of the WebSocket
// handshake, safe paths below a folder, content types, the health document, the Prometheus
// text and the replay listing.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/metrics.h"

namespace vq {
class VelquarServer;
}

namespace vq::net {

// Whether a WebSocket handshake may go on. `origin` is the Origin header (empty when the
// request has none: a program, not a browser, which is allowed); `host` is the Host header.
// Same origin (the Origin's host and port equal the Host header) is allowed, and so is any
// origin listed in `allowed` (compared without case, a final slash ignored).
bool origin_allowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

enum class PathCheck { found, not_found, refused };
struct Resolved {
  PathCheck check = PathCheck::not_found;
  std::filesystem::path path;  // the regular file when found
};

// Finds the regular file that the URL path `relative` (still percent-encoded, without the
// leading slash) names below `root`. Refused: anything that could leave the folder or look
// around in it (`..` or `.` segments, empty segments, an absolute path, encoded slashes or
// backslashes, a backslash, NUL, a bad escape, a symbolic link on the way). Not found: a
// missing file, a hidden name (starting with a dot) or a folder (folders are never listed).
Resolved resolve_under(const std::filesystem::path& root, std::string_view relative);

// The Content-Type for a file name's extension.
std::string content_type_for(const std::filesystem::path& file);

// The page served at / when the web client's files are not installed.
std::string builtin_index_page();

// Counts the doors know about (the rest is read from the core).
struct DoorCounts {
  std::array<std::size_t, Metrics::DOORS> open{};  // sessions (tcp, websocket) and HTTP connections
  double uptime_seconds = 0.0;
};

// GET /healthz: a small JSON document.
std::string health_json(const VelquarServer& server, const DoorCounts& counts);
// GET /metrics: the Prometheus text exposition format (version 0.0.4).
std::string metrics_text(const VelquarServer& server, const DoorCounts& counts);

// The saved replay files as JSON, newest first:
//   [{"path": "<relative, forward slashes>", "bytes": N, "modified": <ms since the epoch>}]
// Listing walks the folder, so the answer is kept and built again only when a replay was
// written since (the generation changes) or the copy is older than a few seconds. At most
// MAX_ENTRIES files are listed (the newest of those seen).
class ReplayIndex {
 public:
  static constexpr std::size_t MAX_ENTRIES = 5000;
  static constexpr std::size_t MAX_SCANNED = 50000;
  explicit ReplayIndex(std::filesystem::path root) : root_(std::move(root)) {}
  const std::string& json(std::uint64_t generation, std::chrono::steady_clock::time_point now);

 private:
  std::filesystem::path root_;
  std::string json_;
  bool built_ = false;
  std::uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point built_at_{};
};

}  // namespace vq::net
