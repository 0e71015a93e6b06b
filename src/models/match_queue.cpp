// The matchmaking queues: joining, leaving and the state changes of a periodic pass.
#include "models/match_queue.h"

#include <algorithm>
#include <utility>

namespace vq {

std::optional<std::size_t> Matchmaking::join(int cube_size, MatchmakingEntry entry) {
  // A join for the size the connection already waits for changes nothing, a join for another
  // size moves it.
  const int fd = entry.fd;
  // A connection waits in one queue at most, so at most one queue matches.
  for (auto& [size, queue] : queues_) {
    auto it = std::find_if(queue.begin(), queue.end(), [fd](const MatchmakingEntry& e) { return e.fd == fd; });
    if (it == queue.end()) continue;
    // Returning before any erase leaves every queue as it was.
    if (size == cube_size) return std::nullopt;
    queue.erase(it);
  }
  // The queue the connection left may now be empty.
  drop_empty_queues();

  // A size with no queue yet gets a new one.
  auto& queue = queues_[cube_size];
  queue.push_back(std::move(entry));
  return queue.size();
}

bool Matchmaking::remove(int fd) {
  bool removed = false;
  for (auto& [size, queue] : queues_) {
    // `removed` becomes true if any queue held the connection.
    removed |= std::erase_if(queue, [fd](const MatchmakingEntry& e) { return e.fd == fd; }) != 0;
  }
  drop_empty_queues();
  return removed;
}

std::vector<QueueOutcome> Matchmaking::begin_pass(double now, const std::function<bool(int fd)>& still_waiting) {
  for (auto& [size, queue] : queues_) {
    // Departed connections go before pairing, so they are neither paired nor counted in the
    // remaining length.
    std::erase_if(queue, [&still_waiting](const MatchmakingEntry& e) { return !still_waiting(e.fd); });
  }
  std::vector<QueueOutcome> outcomes = pair_queues(queues_, announced_, now);
  for (const QueueOutcome& o : outcomes) {
    auto* queue = queues_.find(o.cube_size);
    for (const MatchmakingEntry& gone : o.timed_out) {
      // The timed-out leave now; the paired stay until settle.
      std::erase_if(*queue, [&gone](const MatchmakingEntry& e) { return e.fd == gone.fd; });
    }
  }
  drop_empty_queues();
  return outcomes;
}

void Matchmaking::settle(const QueueOutcome& outcome) {
  // The queue may already have been dropped, yet the announced length below is still recorded.
  if (auto* queue = queues_.find(outcome.cube_size)) {
    for (const auto& pair : outcome.pairs) {
      const int fd_a = pair.first.fd;
      const int fd_b = pair.second.fd;
      std::erase_if(*queue, [fd_a, fd_b](const MatchmakingEntry& e) { return e.fd == fd_a || e.fd == fd_b; });
    }
  }
  // Stored even when no queue is kept for this size, so a queue that fills again compares against
  // it.
  announced_[outcome.cube_size] = outcome.remaining.size();
  drop_empty_queues();
}

void Matchmaking::clear() {
  queues_.clear();
  announced_.clear();
}

void Matchmaking::drop_empty_queues() {
  // Sizes are collected first, so erasing does not disturb the iteration over the queues.
  std::vector<int> empty;
  for (const auto& [size, queue] : queues_) {
    if (queue.empty()) empty.push_back(size);
  }
  for (int size : empty) queues_.erase(size);
}

}  // namespace vq
