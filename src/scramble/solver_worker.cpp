// The solver worker's thread: the tables first, then one search at a time while the pool is low.
#include "scramble/solver_worker.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "scramble/facelet.h"
#include "scramble/kociemba.h"

namespace vq::scramble {
namespace {

constexpr std::chrono::milliseconds SEARCH_TIME_LIMIT{2000};
constexpr int MAX_SCRAMBLE_LENGTH = 22;
// Pause after a failed attempt, so that a persistent fault cannot flood the log.
constexpr std::chrono::seconds RETRY_PAUSE{1};

}  // namespace

std::optional<std::string> kociemba_scramble_with(const SolverFn& solver) {
  try {
    const std::string facelets = apply_turns(random_turns(60));
    std::string text = trim(solver(facelets));
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception& e) {
    log::warning("kociemba scramble generation failed: {}", e.what());
  }
  return std::nullopt;
}

SolverWorker::~SolverWorker() { stop(); }

bool SolverWorker::start() {
  std::lock_guard<std::mutex> control(control_mutex_);
  // A joinable thread means the worker is already running, so the call just reports success.
  // stopping_ is reset only for a fresh thread, so a stopped worker can start again.
  if (thread_.joinable()) return true;
  stopping_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SolverWorker::stop() {
  std::lock_guard<std::mutex> control(control_mutex_);
  if (!thread_.joinable()) return;
  {
    // Set under mutex_ so the thread cannot check its wait condition and then miss this notify
    // before it sleeps.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without holding mutex_, which run() needs in order to see stopping_ and return.
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared after the join, so no scramble from the thread can land after the clear.
  pool_.clear();
}

bool SolverWorker::tables_ready() { return kociemba::tables_ready(); }

std::optional<std::string> SolverWorker::take(int cube_size) {
  if (cube_size != 3) return std::nullopt;
  std::optional<std::string> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pool_.empty()) return std::nullopt;
    out = std::move(pool_.front());
    pool_.pop_front();
  }
  // Taking one drops the pool below KOCIEMBA_POOL_SIZE, so this wakes the filling thread.
  wake_.notify_all();
  return out;
}

std::size_t SolverWorker::pooled(int cube_size) const {
  if (cube_size != 3) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_.size();
}

void SolverWorker::run() {
  // stopping_ lets stop() interrupt the table build. A false return ends the thread before any
  // filling.
  if (!kociemba::build_tables(&stopping_)) return;
  const SolverFn solver = [this](const std::string& facelets) {
    // A failed or cut-short search yields an empty string, which kociemba_scramble_with turns into
    // nothing.
    return kociemba::solve(facelets, {MAX_SCRAMBLE_LENGTH, SEARCH_TIME_LIMIT, &stopping_}).value_or(std::string());
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Sleeps while the pool holds all 4 scrambles; take() or stop() wakes it.
      wake_.wait(lock, [this] { return stopping_ || pool_.size() < KOCIEMBA_POOL_SIZE; });
      if (stopping_) return;
    }
    // The search runs without mutex_, so take() and pooled() never wait for it.
    std::optional<std::string> scramble = kociemba_scramble_with(solver);
    std::unique_lock<std::mutex> lock(mutex_);
    // stop() may have come during the search. The thread then ends without adding to the pool.
    if (stopping_) return;
    if (scramble) {
      pool_.push_back(std::move(*scramble));
    } else {
      // After a failure it waits up to RETRY_PAUSE, waking early only for a stop.
      wake_.wait_for(lock, RETRY_PAUSE, [this] { return stopping_.load(); });
    }
  }
}

}  // namespace vq::scramble
