// The server's side of matchmaking: the join and cancel requests, the ticker, carrying out what
// each periodic pass decides, and the hidden two-seat rooms that pairs are put into.
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "models/match_criteria.h"
#include "models/match_pairing.h"
#include "scramble/scramble.h"
#include "services/core.h"

namespace vq {
namespace {

constexpr double MATCHMAKING_TICK_SECONDS = 3.0;

// The queue key of a requested cube size: equal numbers (3 and 3.0) name the same queue. A size
// that is not a whole number within int range names no puzzle and no room can hold it.
int cube_size_key(const Json* value) {
  if (!value) return 3;
  if (!value->is_number()) throw BadRequest("cube_size is not a number");
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) throw BadRequest("cube_size out of range");
      return static_cast<int>(u);
    }
    const auto i = value->get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
      throw BadRequest("cube_size out of range");
    }
    return static_cast<int>(i);
  }
  const double d = value->get<double>();
  if (!(std::floor(d) == d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
    throw BadRequest("cube_size is not a whole number");
  }
  return static_cast<int>(d);
}

double average_ms(const MatchmakingEntry& e) { return e.avg_time_ms.get<double>(); }

Json queued_status(int cube_size, std::size_t count, const Json& avg_time_ms) {
  return Json{{"status", "queued"}, {"cube_size", cube_size}, {"queue_count", count}, {"avg_time_ms", avg_time_ms}};
}

}  // namespace

void ServerCore::handle_matchmaking_join(Session& session, const Json& payload, const Json&) {
  const int fd = session.fd;
  Session* info = &session;
  if (!info->room_id.empty()) {
    send_error(fd, "Already in a room. Leave first.");
    return;
  }

  // Everything is read and checked before anything changes: a join that cannot be judged never
  // enters a queue.
  const int cube_size = cube_size_key(member(payload, "cube_size"));
  // Only the puzzles a room can be scrambled for get a queue.
  if (!scramble::is_known_puzzle(cube_size)) {
    return send_error(fd, "Unsupported cube size: " + std::to_string(cube_size));
  }
  Json avg_time_ms = 0.0;
  if (const Json* v = member(payload, "avg_time_ms")) {
    if (!v->is_number()) throw BadRequest("avg_time_ms is not a number");
    avg_time_ms = *v;
  }
  Json stages = nullptr;
  if (const Json* v = member(payload, "stages")) {
    if (v->is_array() && v->size() > MAX_MATCHMAKING_STAGES) {
      return send_error(fd, "Too many matchmaking stages (max " + std::to_string(MAX_MATCHMAKING_STAGES) + ")");
    }
    validate_matchmaking_stages(*v);
    stages = *v;
  }
  bool require_mutual = false;
  if (const Json* v = member(payload, "require_mutual")) {
    if (!v->is_boolean()) throw BadRequest("require_mutual is not a boolean");
    require_mutual = v->get<bool>();
  }
  const double join_time = now();

  // A join for the size the connection already waits for changes nothing; one for another size
  // moves it.
  const bool custom_stages = stages.is_array() && !stages.empty();
  const auto length = matchmaking.join(cube_size, MatchmakingEntry{fd, avg_time_ms, join_time, stages, require_mutual});
  if (!length) return;
  log::info("{} joined matchmaking queue (cube_size={}, avg={:.0f}ms, custom_stages={}, mutual={})", info->player_name,
            cube_size, avg_time_ms.get<double>(), custom_stages ? "yes" : "no", require_mutual ? "yes" : "no");
  outbox.send(fd, "MATCHMAKING_STATUS", queued_status(cube_size, *length, avg_time_ms));
  process_matchmaking_queue();
}

void ServerCore::handle_matchmaking_cancel(Session& session, const Json&, const Json&) {
  const int fd = session.fd;
  Session* info = &session;
  // The announced count is left alone, so the next pass tells the others the new length.
  if (matchmaking.remove(fd)) log::info("{} left matchmaking queue", info->player_name);
  outbox.send(fd, "MATCHMAKING_STATUS", Json{{"status", "cancelled"}});
}

void ServerCore::cleanup_matchmaking_on_disconnect(int fd) { matchmaking.remove(fd); }

void ServerCore::start_matchmaking_timer() {
  scheduler.start(MATCHMAKING_TICK_SECONDS, [this] {
    if (!running) return;
    try {
      process_matchmaking_queue();
    } catch (const std::exception& e) {
      log::error("Matchmaking tick error: {}", e.what());
      std::cerr << "Traceback: matchmaking tick failed: " << e.what() << std::endl;
    }
    start_matchmaking_timer();
  });
}

void ServerCore::process_matchmaking_queue() {
  // Players who have gone, or who have entered a room meanwhile, no longer wait.
  const std::vector<QueueOutcome> outcomes = matchmaking.begin_pass(now(), [this](int fd) {
    const Session* info = sessions.find(fd);
    return info && info->room_id.empty();
  });
  const auto report_failure = [](int cube_size, const char* what) {
    log::error("Matchmaking tick error: {}", what);
    std::cerr << "Traceback: matchmaking pass for cube_size=" << cube_size << " failed: " << what << std::endl;
  };
  for (const QueueOutcome& o : outcomes) {
    // A queue that fails is left where it failed; the other sizes are still served.
    try {
      for (const auto& e : o.timed_out) {
        outbox.send(e.fd, "MATCHMAKING_STATUS", Json{{"status", "timeout"}, {"cube_size", o.cube_size}});
        log::info("{} matchmaking timed out (cube_size={})", sessions.find(e.fd)->player_name, o.cube_size);
      }
      for (const auto& [a, b] : o.pairs) {
        log::info("Matchmaking: {}({:.0f}ms) vs {}({:.0f}ms)", sessions.find(a.fd)->player_name, average_ms(a),
                  sessions.find(b.fd)->player_name, average_ms(b));
        create_random_match_room(a.fd, b.fd, o.cube_size);
      }
      if (o.error) {
        report_failure(o.cube_size, o.error->c_str());
        continue;
      }
      matchmaking.settle(o);

      // Those still waiting hear the queue's length whenever it has changed.
      if (o.announce) {
        for (const auto& e : o.remaining) {
          outbox.send(e.fd, "MATCHMAKING_STATUS", queued_status(o.cube_size, o.remaining.size(), e.avg_time_ms));
        }
      }
    } catch (const std::exception& e) {
      report_failure(o.cube_size, e.what());
    }
  }
}

void ServerCore::create_random_match_room(int fd_a, int fd_b, int cube_size) {
  Session* a = sessions.find(fd_a);
  Session* b = sessions.find(fd_b);
  if (!a || !b) throw std::runtime_error("a matched player has no session");

  const long long counter = rooms.next_number();
  const auto seconds = static_cast<long long>(std::floor(now()));
  RoomInfo r;
  r.room_id = "rm_" + std::to_string(counter) + "_" + std::to_string(seconds);
  r.room_name = "Random Match #" + std::to_string(counter);
  r.host_name = a->player_name;
  r.password.clear();
  r.max_players = 2;
  r.cube_size = cube_size;
  r.language = "Global";
  r.comment = "Random Match";
  r.allow_spectators = false;
  r.is_hidden = true;
  r.is_random_match = true;
  r.state = RoomState::WAITING;
  for (Session* p : {a, b}) {
    r.players.push_back(p->player_name);
    r.seated_set.insert(p->player_name);
    p->room_id = r.room_id;
  }
  const std::string room_id = r.room_id;
  const std::string room_name = r.room_name;
  const Json wire = r.to_wire();
  rooms.add(std::move(r));

  for (auto [me, other] : {std::pair{a, b}, std::pair{b, a}}) {
    outbox.send(me->fd, "MATCHMAKING_FOUND",
                Json{{"room_id", room_id}, {"opponent", other->player_name}, {"cube_size", cube_size}});
    outbox.send(me->fd, "ROOM_UPDATE", wire, room_id);
  }
  log::info("Random match created: {} vs {} ({})", a->player_name, b->player_name, room_name);
}

}  // namespace vq
