#pragma once
// The server as the loop sees it: connections come, send bytes and go; the core does the rest.
// Everything else (sessions, rooms, battles, matchmaking, accounts) lives behind this front.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interfaces.h"
#include "base/paths.h"
#include "protocol/metrics.h"
#include "scramble/scramble.h"
#include "services/config.h"

namespace vq {

class ServerCore;
class Storage;

// What the operators' endpoints show of the core at one moment.
struct CoreStatus {
  std::size_t sessions = 0;
  std::size_t logged_in_users = 0;
  std::array<std::size_t, 5> rooms_by_state{};  // indexed by RoomState
  std::size_t rooms = 0;
  std::size_t hidden_rooms = 0;
  std::vector<std::pair<int, std::size_t>> queue_lengths;  // puzzle code, waiting players
};

class VelquarServer {
 public:
  // Without a storage, slow work runs inline and its completions are posted to the scheduler.
  // Ban-list and replay writes go to `file_lane` (by default the storage). Battles take their scrambles from
  // `scramble_sources`; by default the built-in scramblers.
  VelquarServer(const ServerConfig& config, const Paths& paths, Transport& transport, Scheduler& scheduler,
                const Clock& clock, Storage* storage = nullptr, scramble::Sources scramble_sources = {},
                Storage* file_lane = nullptr);
  ~VelquarServer();
  VelquarServer(const VelquarServer&) = delete;
  VelquarServer& operator=(const VelquarServer&) = delete;

  // A new connection from `peer_host`:`peer_port`. Returns false when it is refused (banned host
  // or the per-address limit); the caller then closes it without a word.
  bool on_accept(int fd, const std::string& peer_host, int peer_port);
  // Bytes received on a connection: cut into lines and handled.
  void on_data(int fd, std::string_view bytes);
  // The peer closed the connection or it failed.
  void on_closed(int fd);
  // The transport could not take or write this connection's output: the session runs nothing
  // more and is disconnected on the next loop turn.
  void on_send_failed(int fd);

  // Marks the server running and starts the periodic activities (matchmaking ticker, presence sweep).
  void start_background();
  // Cancels every timer and disconnects every session.
  void stop();
  // Handles no more requests; `then` runs once the storage lanes answered what they hold (a few
  // seconds at most) and every logged-in client was told that the server stops.
  void drain(std::function<void()> then);

  // The settings it was started with, without the administrator password.
  const ServerConfig& config() const { return config_; }
  const Paths& paths() const { return paths_; }
  std::size_t banned_ip_count() const;
  const scramble::Sources& scramble_sources() const;
  CoreStatus status() const;
  // Counters for the operators' view; the doors add theirs.
  Metrics& metrics();
  const Metrics& metrics() const;

 private:
  ServerConfig config_;
  Paths paths_;
  std::unique_ptr<ServerCore> core_;
};

}  // namespace vq
