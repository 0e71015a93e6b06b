// Sessions, the disconnect cascade, the input pump, the presence sweep and stop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "base/log.h"
#include "protocol/framing.h"
#include "services/core.h"

namespace vq {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

ServerCore::ServerCore(const ServerConfig& config, const Paths& given_paths, Transport& given_transport,
                       Scheduler& given_scheduler, const Clock& given_clock, Storage* given_storage,
                       scramble::Sources given_scramble_sources, Storage* given_file_lane)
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
      paths(given_paths),
      transport(given_transport),
      scheduler(given_scheduler),
      clock(given_clock),
      own_storage(given_storage ? nullptr
                                : std::make_unique<InlineStorage>(
                                      [&s = given_scheduler](std::function<void()> done) { s.post(std::move(done)); })),
      storage(given_storage ? *given_storage : *own_storage),
      file_lane(given_file_lane ? *given_file_lane : storage),
      scramble_sources(given_scramble_sources) {
  remove_stale_temporary_files(given_paths);
  banned_ips.clear();
  load_banlist();
  current_announcement.clear();
  auto store = std::make_shared<UserStore>(given_paths.users_db_file, &given_clock);
  store->init_users_db();
  accounts = std::move(store);
}

bool ServerCore::on_accept(int fd, const std::string& peer_host, int peer_port) {
  if (banned_ips.count(peer_host)) {
    log::warning("Rejected banned IP: {}", peer_host);
    ++metrics.connections_refused;
    return false;
  }
  if (ip_limit > 0) {
    const std::size_t count = sessions.count_from(peer_host);
    if (count >= static_cast<std::size_t>(ip_limit)) {
      log::warning("IP limit reached for {} ({}/{}), rejecting", peer_host, count, ip_limit);
      ++metrics.connections_refused;
      return false;
    }
  }
  sessions.open(fd, peer_host, peer_port, now());
  log::info("New connection from ('{}', {}) (fd={})", peer_host, peer_port, fd);
  return true;
}

void ServerCore::on_data(int fd, std::string_view bytes) {
  Session* info = sessions.find(fd);
  if (!info || info->dropping) return;
  info->recv_buffer.append(bytes);
  const std::size_t last_lf = info->recv_buffer.rfind(PACKET_DELIMITER);
  const std::size_t tail =
      last_lf == std::string::npos ? info->recv_buffer.size() : info->recv_buffer.size() - last_lf - 1;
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

void ServerCore::schedule_pump(int fd, double delay_seconds) {
  Session* info = sessions.find(fd);
  if (!info || info->pump_scheduled) return;
  info->pump_scheduled = true;
  auto run = [this, ref = Sessions::ref(*info)] {
    const int fd = ref.fd;
    Session* c = sessions.find(ref);
    if (c == nullptr) return;
    c->pump_scheduled = false;
    pump_input(fd);
  };
  if (delay_seconds <= 0) {
    scheduler.post(std::move(run));
  } else {
    scheduler.start(delay_seconds, std::move(run));
  }
}

void ServerCore::pump_input(int fd) {
  Session* info = sessions.find(fd);
  if (!info) return;
  const std::uint64_t serial = info->serial;
  int budget = LINES_PER_TURN;
  std::size_t consumed = 0;
  bool more = false;  // complete lines are left for a later turn
  while (true) {
    info = sessions.find(fd);
    if (!info || info->serial != serial) return;  // the session ended in a handler
    if (info->dropping || draining) return;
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
    std::optional<std::string> fault;
    try {
      LineVerdict verdict = process_packet(fd, line);
      if (verdict.close) fault = std::move(verdict.reason);
    } catch (const std::exception& e) {
      fault = e.what();
    }
    if (fault) {
      log::error("Read error fd={}: {}", fd, *fault);
      disconnect_client(fd);
      return;
    }
  }
  info = sessions.find(fd);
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

void ServerCore::await_storage(int fd, std::string_view type, std::function<void()> job, std::function<void()> done,
                               Storage* lane) {
  Session* info = sessions.find(fd);
  if (!info) return;
  info->awaiting_storage = true;
  auto failure = std::make_shared<std::exception_ptr>();
  auto took = std::make_shared<StorageClock>();
  (lane ? *lane : storage)
      .submit_grouped(
          [job = std::move(job), failure, took] {
            const StorageClock::Lap lap(*took);
            try {
              job();
            } catch (...) {
              // Its changes are undone; the answer reports the failure.
              *failure = std::current_exception();
              return false;
            }
            return true;
          },
          [this, ref = Sessions::ref(*info), type = std::string(type), failure, took,
           done = std::move(done)](const CommitOutcome& outcome) {
            metrics.storage_done(type, took->seconds);
            if (outcome.jobs > 0) metrics.storage_commit(outcome.jobs);
            const int fd = ref.fd;
            Session* c = sessions.find(ref);
            // The session ended while its request was stored: what was stored stays, the answer
            // has nobody to go to.
            if (c == nullptr) return;
            c->awaiting_storage = false;
            try {
              if (*failure) std::rethrow_exception(*failure);
              // What the job stored was lost with its commit: nothing it read or wrote is answered.
              if (!outcome.durable) throw std::runtime_error("the store could not commit");
              done();
            } catch (const std::exception& e) {
              report_handler_error(fd, type, e);
            }
            pump_input(fd);
          });
}

void ServerCore::await_compute(int fd, std::string_view type, std::function<void()> job, std::function<void()> done) {
  Session* info = sessions.find(fd);
  if (!info) return;
  if (!storage.has_compute_pool()) {
    // No threads to spare (tests and tools): the work runs here and now, and its failure is
    // the handler's.
    job();
    done();
    return;
  }
  info->awaiting_storage = true;
  auto failure = std::make_shared<std::exception_ptr>();
  storage.compute(
      [job = std::move(job), failure] {
        try {
          job();
        } catch (...) {
          *failure = std::current_exception();
        }
      },
      [this, ref = Sessions::ref(*info), type = std::string(type), failure, done = std::move(done)] {
        const int fd = ref.fd;
        Session* c = sessions.find(ref);
        if (c == nullptr) return;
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

void ServerCore::on_send_failed(int fd) {
  Session* info = sessions.find(fd);
  if (!info || info->dropping) return;
  info->dropping = true;
  scheduler.post([this, ref = Sessions::ref(*info)] {
    if (sessions.find(ref) != nullptr) disconnect_client(ref.fd);
  });
}

void ServerCore::on_closed(int fd) { disconnect_client(fd); }

void ServerCore::disconnect_client(int fd) {
  Session* info = sessions.find(fd);
  if (!info) return;
  cleanup_matchmaking_on_disconnect(fd);
  // One last write of what is queued (a ban or kick notice, DELETE_ACCOUNT_OK), then the
  // connection is closed; what is queued for it from here on is dropped.
  transport.close(fd);
  info = sessions.find(fd);
  if (!info) return;
  const std::string room_id = info->room_id;
  if (!room_id.empty()) handle_room_leave(*info, Json(room_id));
  info = sessions.find(fd);
  if (!info) return;  // the leave ended the session already
  const std::string name = info->player_name;
  sessions.close(fd);
  log::info("Client disconnected: {} (fd={})", name.empty() ? "unknown" : name, fd);
  if (!name.empty()) broadcast_lobby_state();
}

void ServerCore::cancel_room_timers(const std::string& room_id) {
  for (const char* suffix : {"_inspection", "_solve", "_timeout"}) timers.cancel(room_id + suffix);
}

void ServerCore::ping_monitor() {
  const double t = now();
  forget_admin_login_failures();
  std::vector<int> fds;
  for (const auto& [fd, _] : sessions) fds.push_back(fd);
  for (int fd : fds) {
    try {
      Session* info = sessions.find(fd);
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

void ServerCore::schedule_ping_monitor() {
  scheduler.start(PING_INTERVAL, [this] {
    if (!running) return;
    ping_monitor();
    schedule_ping_monitor();
  });
}

void ServerCore::start_background() {
  running = true;
  start_matchmaking_timer();
  schedule_ping_monitor();
}

void ServerCore::drain(std::function<void()> then) {
  draining = true;
  struct Wait {
    int lanes = 0;
    bool done = false;
    std::optional<TimerId> limit;
    std::function<void()> then;
  };
  auto wait = std::make_shared<Wait>();
  wait->then = std::move(then);
  auto finish = [this, wait] {
    if (wait->done) return;
    wait->done = true;
    if (wait->limit) scheduler.cancel(*wait->limit);
    for (const auto& [fd, info] : sessions) {
      if (info.is_authenticated) send_system_chat(fd, SERVER_STOPPING_TEXT);
    }
    wait->then();
  };
  // A lane answers in order, so an empty job's answer comes after every earlier job's answer.
  std::vector<Storage*> lanes{&storage};
  if (&file_lane != &storage) lanes.push_back(&file_lane);
  wait->lanes = static_cast<int>(lanes.size());
  wait->limit = scheduler.start(DRAIN_LIMIT_S, [wait, finish] {
    wait->limit.reset();
    log::warning("Storage answers still pending after {:.0f} s; stopping without them", DRAIN_LIMIT_S);
    finish();
  });
  for (Storage* lane : lanes) {
    lane->submit([] {},
                 [wait, finish] {
                   if (--wait->lanes == 0) finish();
                 });
  }
}

void ServerCore::stop() {
  running = false;
  timers.cancel_all();
  if (replay_retry_timer) scheduler.cancel(*replay_retry_timer);
  replay_retry_timer.reset();
  for (const PendingReplay& p : pending_replays) {
    log::error("Replay {}/{} could not be saved before the server stopped", p.write.folder, p.write.stem);
  }
  std::vector<int> fds;
  for (const auto& [fd, _] : sessions) fds.push_back(fd);
  for (int fd : fds) disconnect_client(fd);
}

}  // namespace vq
