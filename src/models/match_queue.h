#pragma once
// The matchmaking queues and the lengths last announced to them. A connection waits in one
// queue at most, and no queue is kept once nobody waits in it.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "models/match_criteria.h"
#include "models/match_pairing.h"

namespace vq {

class Matchmaking {
 public:
  // Puts `entry` at the end of the queue of `cube_size`, taking its connection out of any other
  // queue. Returns the queue's new length, or nothing (and changes nothing) when the connection
  // already waits in that queue.
  std::optional<std::size_t> join(int cube_size, MatchmakingEntry entry);

  // Takes the connection out of its queue. Returns whether it was waiting. The announced length
  // is left alone, so the next pass tells the others the new one.
  bool remove(int fd);

  // Starts a periodic pass at `now` (seconds since the Unix epoch): connections for which
  // `still_waiting` is false leave their queues silently, the timed-out leave, and the pairs are
  // decided; returns one outcome per queue, in queue order. The paired stay queued until their
  // outcome is settled.
  std::vector<QueueOutcome> begin_pass(double now, const std::function<bool(int fd)>& still_waiting);

  // An outcome carried out: its pairs leave the queue and its remaining length counts as
  // announced. An outcome that failed is not settled; its pairs are then dropped by the next pass
  // as no longer waiting.
  void settle(const QueueOutcome& outcome);

  // The queues, for the operators' view.
  const MatchmakingQueueMap& queues() const { return queues_; }

  // Forgets every queue and every announced length.
  void clear();

 private:
  void drop_empty_queues();

  MatchmakingQueueMap queues_;
  // The queue length last announced to the waiting players of each size. The counts stay when a
  // queue is dropped (one per known puzzle at most), so a queue that empties and fills again
  // announces its length exactly as one that was kept would.
  std::map<int, std::size_t> announced_;
};

}  // namespace vq
