#pragma once
// One pass over the matchmaking queues, decided without doing anything: who has waited too
// long, who is paired with whom, and whether those still waiting hear their queue's new length.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ordered_map.h"
#include "models/match_criteria.h"

namespace vq {

// A player who has waited this long leaves the queue at the next pass.
inline constexpr double MATCHMAKING_MAX_WAIT_SECONDS = 60.0;

// One queue per puzzle (its cube size), in the order in which the queues were made; each queue's
// entries in order of arrival.
using MatchmakingQueueMap = OrderedMap<int, std::vector<MatchmakingEntry>>;

// What a pass decides for the queue of one puzzle.
struct QueueOutcome {
  int cube_size = 0;
  // Those who have waited MATCHMAKING_MAX_WAIT_SECONDS or more, in queue order.
  std::vector<MatchmakingEntry> timed_out;
  // In the order they are made. The first of each pair has waited at least as long as the
  // second and hosts the room.
  std::vector<std::pair<MatchmakingEntry, MatchmakingEntry>> pairs;
  // Those still waiting, in queue order.
  std::vector<MatchmakingEntry> remaining;
  // Whether the remaining are told the queue's length: it differs from the one last told, or
  // somebody was paired or timed out.
  bool announce = false;
  // Set when judging a pair failed: `pairs` then holds those made before the failure, and
  // `remaining` and `announce` mean nothing.
  std::optional<std::string> error;
};

// The outcome of the queue of `cube_size` at time `now` (seconds since the Unix epoch), given the
// length last told to it. The longest-waiting player picks first, taking the acceptable partner
// with the closest average (a player without an average is at no distance from anyone); among
// equally close partners the one who has waited longest.
QueueOutcome pair_queue(int cube_size, const std::vector<MatchmakingEntry>& queue, std::size_t announced, double now);

// The outcome of every queue, in queue order; `announced` holds the length last told to each
// puzzle's queue (none told counts as 0).
std::vector<QueueOutcome> pair_queues(const MatchmakingQueueMap& queues, const std::map<int, std::size_t>& announced,
                                      double now);

}  // namespace vq
