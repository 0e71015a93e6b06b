#pragma once
// Timers under names ("{room}_solve", ...), so that a room's timers can be found and cancelled.
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "base/interfaces.h"

namespace vq {

class NamedTimers {
 public:
  explicit NamedTimers(Scheduler& scheduler) : scheduler_(scheduler) {}
  NamedTimers(const NamedTimers&) = delete;
  NamedTimers& operator=(const NamedTimers&) = delete;

  // Runs `action` after `delay_seconds`. A new timer under a key replaces the entry; the
  // earlier timer is not cancelled by this. A timer that fires removes its own entry (when it
  // is still the one registered), so finished rooms leave nothing behind.
  void start(const std::string& key, double delay_seconds, std::function<void()> action);
  // Cancels the timer under `key`, if any.
  void cancel(const std::string& key);
  void cancel_all();
  std::size_t size() const { return timers_.size(); }

 private:
  Scheduler& scheduler_;
  std::map<std::string, TimerId> timers_;
};

}  // namespace vq
