// Sessions, the send primitive, the disconnect cascade, named timers, the presence sweep and stop.
#include <chrono>

#include "server/framing.h"
#include "server/log.h"
#include "server/velquar_server.h"

namespace vq {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

VelquarServer::VelquarServer(const ServerConfig& config, const Paths& paths_, Transport& transport_,
                             Scheduler& scheduler_, const Clock& clock_)
    : host(config.host),
      port(config.port),
      max_room_players(config.max_room_players),
      max_room_spectators(config.max_room_spectators),
      countdown_ms(config.countdown_ms),
      inspection_ms(config.inspection_ms),
      solve_timeout_ms(config.solve_timeout_ms),
      max_rooms(config.max_rooms),
      ip_limit(config.ip_limit),
      chat_enabled(config.chat_enabled),
      replay_enabled(config.replay_enabled),
      admin_pass_hash(config.admin_pass.empty() ? std::string() : UserStore::_hash_password(config.admin_pass)),
      server_password(config.server_password),
      scrambler_mode(config.scrambler_mode),
      paths(paths_),
      users(paths_.USERS_DB_FILE),
      transport(transport_),
      scheduler(scheduler_),
      clock(clock_) {
  banned_ips.clear();
  _load_banlist();
  current_announcement.clear();
  users._init_users_db();
}

ClientInfo* VelquarServer::client(int fd) {
  auto it = clients.find(fd);
  return it == clients.end() ? nullptr : &it->second;
}

bool VelquarServer::_accept_connection(int fd, const std::string& peer_host, int peer_port) {
  if (banned_ips.count(peer_host)) {
    log::warning("Rejected banned IP: {}", peer_host);
    return false;
  }
  if (ip_limit > 0) {
    int count = 0;
    for (const auto& [_, c] : clients) {
      if (c.host == peer_host) ++count;
    }
    if (count >= ip_limit) {
      log::warning("IP limit reached for {} ({}/{}), rejecting", peer_host, count, ip_limit);
      return false;
    }
  }
  ClientInfo info;
  info.fd = fd;
  info.host = peer_host;
  info.port = peer_port;
  info.last_ping = now();
  clients[fd] = std::move(info);
  log::info("New connection from ('{}', {}) (fd={})", peer_host, peer_port, fd);
  return true;
}

void VelquarServer::_on_data(int fd, std::string_view bytes) {
  ClientInfo* info = client(fd);
  if (!info) return;
  std::vector<std::string> lines = cut_lines(info->recv_buffer, bytes);
  if (info->recv_buffer.size() > MAX_RECV_BUFFER) {
    // A line without end: the rest of what was read is discarded with the session.
    log::warning("Receive buffer overflow fd={} ({} bytes without a line feed), disconnecting", fd,
                 info->recv_buffer.size());
    lines.clear();
    info->recv_buffer.clear();
    _disconnect_client(fd);
    return;
  }
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!clients.count(fd)) return;
    try {
      _process_packet(fd, decode_utf8_lossy(line));
    } catch (const std::exception& e) {
      log::error("Read error fd={}: {}", fd, e.what());
      _disconnect_client(fd);
      return;
    }
  }
}

void VelquarServer::_on_peer_closed(int fd) { _disconnect_client(fd); }

std::shared_ptr<const std::string> VelquarServer::_encode(std::string_view type, const Json& payload,
                                                          const std::optional<std::string>& room_id) {
  Json envelope = Json::object();
  envelope["type"] = std::string(type);
  envelope["room_id"] = room_id ? Json(*room_id) : Json(nullptr);
  envelope["payload"] = (payload.is_null() || payload.empty()) ? Json::object() : payload;
  auto line = std::make_shared<std::string>(dump_line(envelope));
  line->push_back(PACKET_DELIMITER);
  return line;
}

void VelquarServer::_send_to_client(int fd, std::string_view type, const Json& payload,
                                    const std::optional<std::string>& room_id) {
  if (!clients.count(fd)) return;
  transport.send(fd, _encode(type, payload, room_id));
}

void VelquarServer::_send_encoded(int fd, const std::shared_ptr<const std::string>& bytes) {
  if (!clients.count(fd)) return;
  transport.send(fd, bytes);
}

void VelquarServer::_disconnect_client(int fd) {
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  _cleanup_matchmaking_on_disconnect(fd);
  // One last write of what is queued (a ban or kick notice, DELETE_ACCOUNT_OK), then the
  // connection is closed; what is queued for it from here on is dropped.
  transport.close(fd);
  std::string room_id = clients[fd].room_id;
  if (!room_id.empty()) _handle_room_leave(fd, Json(room_id));
  it = clients.find(fd);
  if (it == clients.end()) return;  // the leave ended the session already
  std::string name = it->second.player_name;
  if (!name.empty()) {
    auto n = name_to_fd.find(name);
    if (n != name_to_fd.end() && n->second == fd) name_to_fd.erase(n);
  }
  clients.erase(it);
  log::info("Client disconnected: {} (fd={})", name.empty() ? "unknown" : name, fd);
  if (!name.empty()) _broadcast_lobby_state();
}

void VelquarServer::_start_timer(const std::string& key, double delay_seconds, std::function<void()> action) {
  // A new timer under a key replaces the entry; the earlier timer is not cancelled by this.
  // A timer that fires removes its own entry (when it is still the one registered), so
  // finished rooms leave nothing behind in the registry.
  auto id = std::make_shared<TimerId>(0);
  *id = scheduler.start(delay_seconds, [this, key, id, action = std::move(action)] {
    auto it = _timers.find(key);
    if (it != _timers.end() && it->second == *id) _timers.erase(it);
    action();
  });
  _timers[key] = *id;
}

void VelquarServer::_cancel_timer(const std::string& key) {
  auto it = _timers.find(key);
  if (it == _timers.end()) return;
  scheduler.cancel(it->second);
  _timers.erase(it);
}

void VelquarServer::_cancel_room_timers(const std::string& room_id) {
  for (const char* suffix : {"_inspection", "_solve", "_timeout"}) _cancel_timer(room_id + suffix);
}

void VelquarServer::_ping_monitor() {
  const double t = now();
  std::vector<int> fds;
  for (const auto& [fd, _] : clients) fds.push_back(fd);
  for (int fd : fds) {
    try {
      ClientInfo* info = client(fd);
      if (!info || !info->is_authenticated) continue;
      if (t - info->last_ping > PING_TIMEOUT) {
        log::info("Client timeout: {}", info->player_name);
        _disconnect_client(fd);
      }
    } catch (const std::exception& e) {
      log::error("Presence sweep error fd={}: {}", fd, e.what());
    }
  }
}

void VelquarServer::_schedule_ping_monitor() {
  scheduler.start(PING_INTERVAL, [this] {
    if (!running) return;
    _ping_monitor();
    _schedule_ping_monitor();
  });
}

void VelquarServer::start_background() {
  running = true;
  _start_matchmaking_timer();
  _schedule_ping_monitor();
}

void VelquarServer::stop() {
  running = false;
  for (const auto& [_, id] : _timers) scheduler.cancel(id);
  _timers.clear();
  std::vector<int> fds;
  for (const auto& [fd, _] : clients) fds.push_back(fd);
  for (int fd : fds) _disconnect_client(fd);
}

}  // namespace vq
