// The pairing step of a matchmaking pass: time-outs, then pairs, then whether to announce.
#include "models/match_pairing.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vq {
namespace {

// Reads the client's value as a number at each comparison; 0 or less means the player has no
// average.
double average_ms(const MatchmakingEntry& e) { return e.avg_time_ms.get<double>(); }

}  // namespace

QueueOutcome pair_queue(int cube_size, const std::vector<MatchmakingEntry>& queue, std::size_t announced, double now) {
  QueueOutcome out;
  out.cube_size = cube_size;
  // Pointers into the const `queue`, which stays untouched during the call, so they remain valid.
  std::vector<const MatchmakingEntry*> waiting;
  for (const auto& e : queue) {
    // At exactly MATCHMAKING_MAX_WAIT_SECONDS a player times out; the timed-out are never paired.
    if (now - e.join_time >= MATCHMAKING_MAX_WAIT_SECONDS) {
      out.timed_out.push_back(e);
    } else {
      waiting.push_back(&e);
    }
  }

  // Indexed by position in `waiting`, not by position in `order`.
  std::vector<bool> paired(waiting.size(), false);
  try {
    // The longest-waiting player picks first, taking the acceptable partner with the closest
    // average; among equally close partners the one who has waited longest.
    std::vector<std::size_t> order(waiting.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps arrival order among equal join times, so the earlier arrival picks
    // first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return waiting[x]->join_time < waiting[y]->join_time; });
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
      const std::size_t ia = order[oi];
      if (paired[ia]) continue;
      const MatchmakingEntry& a = *waiting[ia];
      std::size_t best = waiting.size();
      double best_diff = 0;
      // Only later players are candidates: an earlier one still unpaired had already found
      // can_match false against `a`, and can_match is symmetric.
      for (std::size_t oj = oi + 1; oj < order.size(); ++oj) {
        const std::size_t ib = order[oj];
        if (paired[ib] || !can_match(a, *waiting[ib], now)) continue;
        const double avg_a = average_ms(a);
        const double avg_b = average_ms(*waiting[ib]);
        // A missing average counts as distance 0, the closest possible: averages of 12000 and
        // 15000 give 3000, while 12000 and 0 give 0.
        const double diff = (avg_a > 0 && avg_b > 0) ? std::fabs(avg_a - avg_b) : 0.0;
        // The strict < keeps the longest-waiting among equally close partners; best ==
        // waiting.size() means none found yet.
        if (best == waiting.size() || diff < best_diff) {
          best = ib;
          best_diff = diff;
        }
      }
      if (best == waiting.size()) continue;
      paired[ia] = paired[best] = true;
      // `a` comes first, so the first of each pair has waited at least as long as the second.
      out.pairs.emplace_back(a, *waiting[best]);
    }
  } catch (const std::exception& e) {
    // The pairs made so far are returned; `remaining` and `announce` are left unset.
    out.error = e.what();
    return out;
  }

  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!paired[i]) out.remaining.push_back(*waiting[i]);
  }
  // With 3 last announced, 3 remaining, and no pairs or time-outs, nothing is announced.
  out.announce = out.remaining.size() != announced || !out.pairs.empty() || !out.timed_out.empty();
  return out;
}

std::vector<QueueOutcome> pair_queues(const MatchmakingQueueMap& queues, const std::map<int, std::size_t>& announced,
                                      double now) {
  std::vector<QueueOutcome> outcomes;
  outcomes.reserve(queues.size());
  for (const auto& [cube_size, queue] : queues) {
    const auto told = announced.find(cube_size);
    // A size never announced counts as 0, so a new queue with players in it announces its length.
    outcomes.push_back(pair_queue(cube_size, queue, told == announced.end() ? 0 : told->second, now));
  }
  return outcomes;
}

}  // namespace vq
