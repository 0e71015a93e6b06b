// The matchmaking queues: joining, leaving, the periodic pass that pairs waiting players, and
// the hidden two-seat rooms that pairs are put into.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "matchmaking/criteria.h"
#include "scramble/scramble.h"
#include "server/log.h"
#include "server/text.h"
#include "server/velquar_server.h"

namespace vq {
namespace {

constexpr double MATCHMAKING_TICK_SECONDS = 3.0;
constexpr double MATCHMAKING_MAX_WAIT_SECONDS = 60.0;

// The queue key of a requested cube size: equal numbers (3 and 3.0) name the same queue. A size
// that is not a whole number within int range names no puzzle and no room can hold it.
int cube_size_key(const Json* value) {
  if (!value) return 3;
  if (!value->is_number()) throw std::runtime_error("cube_size is not a number");
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) throw std::runtime_error("cube_size out of range");
      return static_cast<int>(u);
    }
    const auto i = value->get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
      throw std::runtime_error("cube_size out of range");
    }
    return static_cast<int>(i);
  }
  const double d = value->get<double>();
  if (!(std::floor(d) == d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
    throw std::runtime_error("cube_size is not a whole number");
  }
  return static_cast<int>(d);
}

double average_ms(const MatchmakingEntry& e) { return e.avg_time_ms.get<double>(); }

Json queued_status(int cube_size, std::size_t count, const Json& avg_time_ms) {
  return Json{{"status", "queued"}, {"cube_size", cube_size}, {"queue_count", count}, {"avg_time_ms", avg_time_ms}};
}

}  // namespace

void VelquarServer::_handle_matchmaking_join(int fd, const Json& payload, const Json&) {
  ClientInfo* info = client(fd);
  if (!info) return;
  if (!info->room_id.empty()) {
    _send_error(fd, "Already in a room. Leave first.");
    return;
  }

  // Everything is read and checked before anything changes: a join that cannot be judged never
  // enters a queue.
  const int cube_size = cube_size_key(member(payload, "cube_size"));
  // Only the puzzles a room can be scrambled for get a queue.
  if (!scramble::is_known_puzzle(cube_size)) {
    return _send_error(fd, "Unsupported cube size: " + std::to_string(cube_size));
  }
  Json avg_time_ms = 0.0;
  if (const Json* v = member(payload, "avg_time_ms")) {
    if (!v->is_number()) throw std::runtime_error("avg_time_ms is not a number");
    avg_time_ms = *v;
  }
  Json stages = nullptr;
  if (const Json* v = member(payload, "stages")) {
    if (v->is_array() && v->size() > MAX_MATCHMAKING_STAGES) {
      return _send_error(fd, "Too many matchmaking stages (max " + std::to_string(MAX_MATCHMAKING_STAGES) + ")");
    }
    validate_matchmaking_stages(*v);
    stages = *v;
  }
  bool require_mutual = false;
  if (const Json* v = member(payload, "require_mutual")) {
    if (!v->is_boolean()) throw std::runtime_error("require_mutual is not a boolean");
    require_mutual = v->get<bool>();
  }
  const double join_time = now();

  // A connection waits in one queue at most: a join for the size it already waits for changes
  // nothing, a join for another size moves it.
  for (auto& [size, queue] : _matchmaking_queue) {
    auto it = std::find_if(queue.begin(), queue.end(), [fd](const MatchmakingEntry& e) { return e.fd == fd; });
    if (it == queue.end()) continue;
    if (size == cube_size) return;
    queue.erase(it);
  }
  drop_empty_matchmaking_queues();

  auto& queue = _matchmaking_queue[cube_size];
  const bool custom_stages = stages.is_array() && !stages.empty();
  queue.push_back(MatchmakingEntry{fd, avg_time_ms, join_time, stages, require_mutual});
  log::info("{} joined matchmaking queue (cube_size={}, avg={:.0f}ms, custom_stages={}, mutual={})",
            info->player_name, cube_size, avg_time_ms.get<double>(), custom_stages ? "yes" : "no",
            require_mutual ? "yes" : "no");
  _send_to_client(fd, "MATCHMAKING_STATUS", queued_status(cube_size, queue.size(), avg_time_ms));
  _process_matchmaking_queue();
}

void VelquarServer::_handle_matchmaking_cancel(int fd, const Json&, const Json&) {
  ClientInfo* info = client(fd);
  if (!info) return;
  // The announced count is left alone, so the next pass tells the others the new length.
  for (auto& [size, queue] : _matchmaking_queue) {
    const auto before = queue.size();
    std::erase_if(queue, [fd](const MatchmakingEntry& e) { return e.fd == fd; });
    if (queue.size() != before) log::info("{} left matchmaking queue", info->player_name);
  }
  drop_empty_matchmaking_queues();
  _send_to_client(fd, "MATCHMAKING_STATUS", Json{{"status", "cancelled"}});
}

void VelquarServer::_cleanup_matchmaking_on_disconnect(int fd) {
  for (auto& [size, queue] : _matchmaking_queue) {
    std::erase_if(queue, [fd](const MatchmakingEntry& e) { return e.fd == fd; });
  }
  drop_empty_matchmaking_queues();
}

void VelquarServer::drop_empty_matchmaking_queues() {
  // The announced counts stay (one per known puzzle at most), so a queue that empties and
  // fills again announces its length exactly as one that was kept would.
  std::vector<int> empty;
  for (const auto& [size, queue] : _matchmaking_queue) {
    if (queue.empty()) empty.push_back(size);
  }
  for (int size : empty) _matchmaking_queue.erase(size);
}

void VelquarServer::_start_matchmaking_timer() {
  scheduler.start(MATCHMAKING_TICK_SECONDS, [this] {
    if (!running) return;
    try {
      _process_matchmaking_queue();
    } catch (const std::exception& e) {
      log::error("Matchmaking tick error: {}", e.what());
      std::cerr << "Traceback: matchmaking tick failed: " << e.what() << std::endl;
    }
    _start_matchmaking_timer();
  });
}

void VelquarServer::_process_matchmaking_queue() {
  const double t = now();
  for (auto& sized_queue : _matchmaking_queue) {
    const int cube_size = sized_queue.first;
    auto& queue = sized_queue.second;
    if (queue.empty()) continue;
    // A queue that fails is left where it failed; the other sizes are still served.
    try {
      // Players who have gone, or who have entered a room meanwhile, no longer wait.
      std::erase_if(queue, [this](const MatchmakingEntry& e) {
        const ClientInfo* info = client(e.fd);
        return !info || !info->room_id.empty();
      });

      bool timed_out = false;
      std::vector<MatchmakingEntry> waiting;
      for (auto& e : queue) {
        if (t - e.join_time >= MATCHMAKING_MAX_WAIT_SECONDS) {
          timed_out = true;
          _send_to_client(e.fd, "MATCHMAKING_STATUS", Json{{"status", "timeout"}, {"cube_size", cube_size}});
          log::info("{} matchmaking timed out (cube_size={})", client(e.fd)->player_name, cube_size);
        } else {
          waiting.push_back(e);
        }
      }
      queue = std::move(waiting);

      // The longest-waiting player picks first, taking the acceptable partner with the closest
      // average; among equally close partners the one who has waited longest.
      std::vector<std::size_t> order(queue.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t x, std::size_t y) { return queue[x].join_time < queue[y].join_time; });
      std::vector<bool> paired(queue.size(), false);
      bool made_pair = false;
      for (std::size_t oi = 0; oi < order.size(); ++oi) {
        const std::size_t ia = order[oi];
        if (paired[ia]) continue;
        const MatchmakingEntry& a = queue[ia];
        std::size_t best = queue.size();
        double best_diff = 0;
        for (std::size_t oj = oi + 1; oj < order.size(); ++oj) {
          const std::size_t ib = order[oj];
          if (paired[ib] || !_can_match(a, queue[ib], t)) continue;
          const double avg_a = average_ms(a);
          const double avg_b = average_ms(queue[ib]);
          const double diff = (avg_a > 0 && avg_b > 0) ? std::fabs(avg_a - avg_b) : 0.0;
          if (best == queue.size() || diff < best_diff) {
            best = ib;
            best_diff = diff;
          }
        }
        if (best == queue.size()) continue;
        paired[ia] = paired[best] = true;
        made_pair = true;
        const MatchmakingEntry& b = queue[best];
        log::info("Matchmaking: {}({:.0f}ms) vs {}({:.0f}ms)", client(a.fd)->player_name, average_ms(a),
                  client(b.fd)->player_name, average_ms(b));
        _create_random_match_room(a.fd, b.fd, cube_size);
      }
      if (made_pair) {
        std::vector<MatchmakingEntry> rest;
        for (std::size_t i = 0; i < queue.size(); ++i) {
          if (!paired[i]) rest.push_back(queue[i]);
        }
        queue = std::move(rest);
      }

      // Those still waiting hear the queue's length whenever it has changed.
      std::size_t& announced = _matchmaking_prev_counts[cube_size];
      if (queue.size() != announced || made_pair || timed_out) {
        announced = queue.size();
        for (const auto& e : queue) {
          _send_to_client(e.fd, "MATCHMAKING_STATUS", queued_status(cube_size, queue.size(), e.avg_time_ms));
        }
      }
    } catch (const std::exception& e) {
      log::error("Matchmaking tick error: {}", e.what());
      std::cerr << "Traceback: matchmaking pass for cube_size=" << cube_size << " failed: " << e.what() << std::endl;
    }
  }
  drop_empty_matchmaking_queues();
}

void VelquarServer::_create_random_match_room(int fd_a, int fd_b, int cube_size) {
  ClientInfo* a = client(fd_a);
  ClientInfo* b = client(fd_b);
  if (!a || !b) throw std::runtime_error("a matched player has no session");

  const long long counter = ++_room_counter;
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
  for (ClientInfo* p : {a, b}) {
    r.players.push_back(p->player_name);
    r.seated_set.insert(p->player_name);
    p->room_id = r.room_id;
    p->is_solving = false;
    p->is_finished = false;
  }
  const std::string room_id = r.room_id;
  const std::string room_name = r.room_name;
  const Json wire = r.to_wire();
  rooms[room_id] = std::move(r);

  for (auto [me, other] : {std::pair{a, b}, std::pair{b, a}}) {
    _send_to_client(me->fd, "MATCHMAKING_FOUND",
                    Json{{"room_id", room_id}, {"opponent", other->player_name}, {"cube_size", cube_size}});
    _send_to_client(me->fd, "ROOM_UPDATE", wire, room_id);
  }
  log::info("Random match created: {} vs {} ({})", a->player_name, b->player_name, room_name);
}

}  // namespace vq
