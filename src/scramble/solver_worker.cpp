// The solver worker: builds the solver tables away from the event loop, then keeps a few
// random-state 3x3 scrambles ready so that a battle start never waits for a search.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "scramble/kociemba.h"
#include "scramble/scramble.h"

namespace vq::scramble {
namespace {

constexpr std::chrono::milliseconds SEARCH_TIME_LIMIT{2000};
constexpr int MAX_SCRAMBLE_LENGTH = 22;
// Pause after a failed attempt, so that a persistent fault cannot flood the log.
constexpr std::chrono::seconds RETRY_PAUSE{1};

class SolverWorker {
 public:
  ~SolverWorker() { stop(); }

  bool start() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (thread_.joinable()) return true;
    stopping_ = false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.clear();
  }

  std::size_t pooled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pool_.size();
  }

  std::optional<std::string> take() {
    std::optional<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pool_.empty()) return std::nullopt;
      out = std::move(pool_.front());
      pool_.pop_front();
    }
    wake_.notify_all();
    return out;
  }

 private:
  std::mutex control_mutex_;  // start and stop
  std::mutex mutex_;          // pool_ and the waits on stopping_
  std::condition_variable wake_;
  std::deque<std::string> pool_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  void run() {
    if (!kociemba::build_tables(&stopping_)) return;
    const SolverFn solver = [this](const std::string& facelets) {
      return kociemba::solve(facelets, {MAX_SCRAMBLE_LENGTH, SEARCH_TIME_LIMIT, &stopping_}).value_or(std::string());
    };
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || pool_.size() < KOCIEMBA_POOL_SIZE; });
        if (stopping_) return;
      }
      std::optional<std::string> scramble = kociemba_scramble_with(solver);
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (scramble) {
        pool_.push_back(std::move(*scramble));
      } else {
        wake_.wait_for(lock, RETRY_PAUSE, [this] { return stopping_.load(); });
      }
    }
  }
};

SolverWorker& worker() {
  static SolverWorker w;
  return w;
}

}  // namespace

bool start_solver_worker() { return worker().start(); }
void stop_solver_worker() { worker().stop(); }
bool solver_tables_ready() { return kociemba::tables_ready(); }
std::optional<std::string> take_pooled_kociemba() { return worker().take(); }

std::size_t pooled_kociemba() { return worker().pooled(); }

}  // namespace vq::scramble
