// Sessions, the send primitive, the disconnect cascade, named timers, the presence sweep and stop.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "server/framing.h"
#include "server/log.h"
#include "server/velquar_server.h"

namespace vq {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

VelquarServer::VelquarServer(const ServerConfig& config, const Paths& paths_, Transport& transport_,
                             Scheduler& scheduler_, const Clock& clock_, Storage* storage_,
                             scramble::Sources scramble_sources_)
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
      admin_pass_hash(config.admin_pass.empty() ? std::string() : UserStore::hash_password(config.admin_pass)),
      server_password(config.server_password),
      scrambler_mode(config.scrambler_mode),
      paths(paths_),
      users(paths_.USERS_DB_FILE, &clock_),
      transport(transport_),
      scheduler(scheduler_),
      clock(clock_),
      own_storage_(storage_ ? nullptr : std::make_unique<InlineStorage>([&s = scheduler_](std::function<void()> done) {
        s.post(std::move(done));
      })),
      storage(storage_ ? *storage_ : *own_storage_),
      scramble_sources(scramble_sources_) {
  banned_ips.clear();
  load_banlist();
  current_announcement.clear();
  users.init_users_db();
}

ClientInfo* VelquarServer::client(int fd) {
  auto it = clients.find(fd);
  return it == clients.end() ? nullptr : &it->second;
}

bool VelquarServer::on_accept(int fd, const std::string& peer_host, int peer_port) {
  if (banned_ips.count(peer_host)) {
    log::warning("Rejected banned IP: {}", peer_host);
    ++metrics.connections_refused;
    return false;
  }
  if (ip_limit > 0) {
    int count = 0;
    for (const auto& [_, c] : clients) {
      if (c.host == peer_host) ++count;
    }
    if (count >= ip_limit) {
      log::warning("IP limit reached for {} ({}/{}), rejecting", peer_host, count, ip_limit);
      ++metrics.connections_refused;
      return false;
    }
  }
  ClientInfo info;
  info.fd = fd;
  info.host = peer_host;
  info.port = peer_port;
  info.last_ping = now();
  info.serial = ++next_serial_;
  info.tokens_at = info.last_ping;
  clients[fd] = std::move(info);
  log::info("New connection from ('{}', {}) (fd={})", peer_host, peer_port, fd);
  return true;
}

void VelquarServer::on_data(int fd, std::string_view bytes) {
  ClientInfo* info = client(fd);
  if (!info || info->dropping) return;
  info->recv_buffer.append(bytes);
  const std::size_t last_lf = info->recv_buffer.rfind(PACKET_DELIMITER);
  const std::size_t tail = last_lf == std::string::npos ? info->recv_buffer.size()
                                                        : info->recv_buffer.size() - last_lf - 1;
  if (tail > MAX_RECV_BUFFER) {
    // A line without end: the rest of what was read is discarded with the session.
    log::warning("Receive buffer overflow fd={} ({} bytes without a line feed), disconnecting", fd, tail);
    info->recv_buffer.clear();
    disconnect_client(fd);
    return;
  }
  // Before login any received line shows the connection is alive; after it only PING does.
  if (!info->is_authenticated && bytes.find(PACKET_DELIMITER) != std::string_view::npos) info->last_ping = now();
  pump_input(fd);
}

void VelquarServer::schedule_pump(int fd, double delay_seconds) {
  ClientInfo* info = client(fd);
  if (!info || info->pump_scheduled) return;
  info->pump_scheduled = true;
  auto run = [this, fd, serial = info->serial] {
    ClientInfo* c = client(fd);
    if (!c || c->serial != serial) return;
    c->pump_scheduled = false;
    pump_input(fd);
  };
  if (delay_seconds <= 0) {
    scheduler.post(std::move(run));
  } else {
    scheduler.start(delay_seconds, std::move(run));
  }
}

void VelquarServer::pump_input(int fd) {
  ClientInfo* info = client(fd);
  if (!info) return;
  const std::uint64_t serial = info->serial;
  int budget = LINES_PER_TURN;
  std::size_t consumed = 0;
  bool more = false;  // complete lines are left for a later turn
  while (true) {
    info = client(fd);
    if (!info || info->serial != serial) return;  // the session ended in a handler
    if (info->dropping) return;
    const std::size_t scan_from = std::max(consumed, info->recv_scanned);
    const std::size_t lf = info->recv_buffer.find(PACKET_DELIMITER, scan_from);
    if (lf == std::string::npos) {
      info->recv_scanned = info->recv_buffer.size();
      break;
    }
    if (info->awaiting_storage) {
      // Its answer resumes the pump; the lines after the request wait until then.
      more = true;
      break;
    }
    if (budget == 0) {
      more = true;
      schedule_pump(fd, 0);
      break;
    }
    // The request rate: a connection over it waits for its bucket to refill.
    const double t = now();
    info->tokens = std::min(REQUEST_BURST, info->tokens + (t - info->tokens_at) * REQUEST_RATE_PER_S);
    info->tokens_at = t;
    if (info->tokens < 1.0) {
      if (!info->rate_limited_logged) {
        info->rate_limited_logged = true;
        log::warning("Request rate limit reached fd={}, delaying its requests", fd);
      }
      more = true;
      // At least a millisecond, so that the clock has moved when it runs again.
      schedule_pump(fd, std::max(0.001, (1.0 - info->tokens) / REQUEST_RATE_PER_S));
      break;
    }
    info->tokens -= 1.0;
    --budget;
    // The line is parsed before any handler runs, so the view stays valid for as long as it is read.
    const std::string_view line(info->recv_buffer.data() + consumed, lf - consumed);
    consumed = lf + 1;
    info->recv_scanned = consumed;
    if (line.empty()) continue;
    // The handler may end this session (or others); it is looked up again above.
    try {
      process_packet(fd, line);
    } catch (const std::exception& e) {
      log::error("Read error fd={}: {}", fd, e.what());
      disconnect_client(fd);
      return;
    }
  }
  info = client(fd);
  if (!info || info->serial != serial) return;
  if (consumed > 0) {
    info->recv_buffer.erase(0, consumed);
    info->recv_scanned -= consumed;
  }
  if (more != info->input_paused) {
    info->input_paused = more;
    transport.pause_reading(fd, more);
  }
  if (!more) info->rate_limited_logged = false;
}

void VelquarServer::await_storage(int fd, std::string_view type, std::function<void()> job,
                                  std::function<void()> done) {
  ClientInfo* info = client(fd);
  if (!info) return;
  info->awaiting_storage = true;
  auto failure = std::make_shared<std::exception_ptr>();
  auto took = std::make_shared<StorageClock>();
  storage.submit(
      [job = std::move(job), failure, took] {
        const StorageClock::Lap lap(*took);
        try {
          job();
        } catch (...) {
          *failure = std::current_exception();
        }
      },
      [this, fd, serial = info->serial, type = std::string(type), failure, took, done = std::move(done)] {
        metrics.storage_done(type, took->seconds);
        ClientInfo* c = client(fd);
        // The session ended while its request was stored: what was stored stays, the answer
        // has nobody to go to.
        if (!c || c->serial != serial) return;
        c->awaiting_storage = false;
        try {
          if (*failure) std::rethrow_exception(*failure);
          done();
        } catch (const std::exception& e) {
          report_handler_error(fd, type, e);
        }
        pump_input(fd);
      });
}

void VelquarServer::on_send_failed(int fd) {
  ClientInfo* info = client(fd);
  if (!info || info->dropping) return;
  info->dropping = true;
  scheduler.post([this, fd, serial = info->serial] {
    ClientInfo* c = client(fd);
    if (c && c->serial == serial) disconnect_client(fd);
  });
}

void VelquarServer::on_closed(int fd) { disconnect_client(fd); }

std::shared_ptr<const std::string> VelquarServer::encode(std::string_view type, const Json& payload,
                                                         const std::optional<std::string>& room_id) {
  // The envelope is written around the payload: {"type": ..., "room_id": ..., "payload": ...}.
  auto line = std::make_shared<std::string>();
  line->reserve(64);
  *line += "{\"type\": ";
  append_string(type, *line);
  *line += ", \"room_id\": ";
  if (room_id) {
    append_string(*room_id, *line);
  } else {
    *line += "null";
  }
  *line += ", \"payload\": ";
  if (payload.is_null() || payload.empty()) {
    *line += "{}";
  } else {
    append_line(payload, *line);
  }
  *line += '}';
  line->push_back(PACKET_DELIMITER);
  return line;
}

void VelquarServer::send_to_client(int fd, std::string_view type, const Json& payload,
                                   const std::optional<std::string>& room_id, SendKind kind) {
  if (!clients.count(fd)) return;
  transport.send(fd, encode(type, payload, room_id), kind);
}

void VelquarServer::send_encoded(int fd, const std::shared_ptr<const std::string>& bytes, SendKind kind) {
  if (!clients.count(fd)) return;
  transport.send(fd, bytes, kind);
}

void VelquarServer::disconnect_client(int fd) {
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  cleanup_matchmaking_on_disconnect(fd);
  // One last write of what is queued (a ban or kick notice, DELETE_ACCOUNT_OK), then the
  // connection is closed; what is queued for it from here on is dropped.
  transport.close(fd);
  std::string room_id = clients[fd].room_id;
  if (!room_id.empty()) handle_room_leave(fd, Json(room_id));
  it = clients.find(fd);
  if (it == clients.end()) return;  // the leave ended the session already
  std::string name = it->second.player_name;
  if (!name.empty()) name_to_fd.release(name, fd);
  clients.erase(it);
  log::info("Client disconnected: {} (fd={})", name.empty() ? "unknown" : name, fd);
  if (!name.empty()) broadcast_lobby_state();
}

void VelquarServer::start_timer(const std::string& key, double delay_seconds, std::function<void()> action) {
  // A new timer under a key replaces the entry; the earlier timer is not cancelled by this.
  // A timer that fires removes its own entry (when it is still the one registered), so
  // finished rooms leave nothing behind in the registry.
  auto id = std::make_shared<TimerId>(0);
  *id = scheduler.start(delay_seconds, [this, key, id, action = std::move(action)] {
    auto it = timers.find(key);
    if (it != timers.end() && it->second == *id) timers.erase(it);
    action();
  });
  timers[key] = *id;
}

void VelquarServer::cancel_timer(const std::string& key) {
  auto it = timers.find(key);
  if (it == timers.end()) return;
  scheduler.cancel(it->second);
  timers.erase(it);
}

void VelquarServer::cancel_room_timers(const std::string& room_id) {
  for (const char* suffix : {"_inspection", "_solve", "_timeout"}) cancel_timer(room_id + suffix);
}

void VelquarServer::ping_monitor() {
  const double t = now();
  forget_admin_login_failures();
  std::vector<int> fds;
  for (const auto& [fd, _] : clients) fds.push_back(fd);
  for (int fd : fds) {
    try {
      ClientInfo* info = client(fd);
      if (!info || t - info->last_ping <= PING_TIMEOUT) continue;
      if (info->is_authenticated) {
        log::info("Client timeout: {}", info->player_name);
      } else {
        // A connection that never logs in holds a descriptor; silent ones are closed alike.
        log::info("Idle connection closed before login: ('{}', {}) (fd={})", info->host, info->port, fd);
      }
      disconnect_client(fd);
    } catch (const std::exception& e) {
      log::error("Presence sweep error fd={}: {}", fd, e.what());
    }
  }
}

void VelquarServer::schedule_ping_monitor() {
  scheduler.start(PING_INTERVAL, [this] {
    if (!running) return;
    ping_monitor();
    schedule_ping_monitor();
  });
}

void VelquarServer::start_background() {
  running = true;
  start_matchmaking_timer();
  schedule_ping_monitor();
}

void VelquarServer::stop() {
  running = false;
  for (const auto& [_, id] : timers) scheduler.cancel(id);
  timers.clear();
  std::vector<int> fds;
  for (const auto& [fd, _] : clients) fds.push_back(fd);
  for (int fd : fds) disconnect_client(fd);
}

}  // namespace vq
