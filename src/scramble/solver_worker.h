#pragma once
// The solver worker: builds the 3x3 solver's tables on a thread of its own, then keeps a few
// random-state 3x3 scrambles ready, so that a battle start never waits for a search.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scramble/scramble.h"

namespace vq::scramble {

// Solves a facelet string: the solving move sequence, or an exception.
using SolverFn = std::function<std::string(const std::string& facelets)>;

// One random-state 3x3 scramble: 60 random turns of the solved cube handed to `solver`; its
// answer, trimmed, is the scramble. An empty answer gives nothing; an exception is logged as
// WARNING "kociemba scramble generation failed: {error}" and gives nothing.
std::optional<std::string> kociemba_scramble_with(const SolverFn& solver);

// Number of scrambles the worker keeps ready.
inline constexpr std::size_t KOCIEMBA_POOL_SIZE = 4;

// A pool of random-state 3x3 scrambles (size code 3) filled by a thread of its own. Thread-safe;
// take() never waits for the thread.
class SolverWorker : public ScramblePool {
 public:
  SolverWorker() = default;
  ~SolverWorker() override;
  SolverWorker(const SolverWorker&) = delete;
  SolverWorker& operator=(const SolverWorker&) = delete;

  // Starts the thread (idempotent); false when it cannot be created.
  bool start();
  // Wakes and joins the thread and empties the pool, so that every later take() answers
  // nothing until the next start(). Idempotent.
  void stop();
  // True once the solver's tables are built (they are shared by the process; the pool starts
  // filling then).
  static bool tables_ready();

  // One ready scramble for code 3; nothing for any other code or when the pool is empty.
  std::optional<std::string> take(int cube_size) override;
  std::size_t pooled(int cube_size) const override;

 private:
  void run();

  std::mutex control_mutex_;  // start and stop
  mutable std::mutex mutex_;  // pool_ and the waits on stopping_
  std::condition_variable wake_;
  std::deque<std::string> pool_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vq::scramble
