/*
 * Keeps a map from names to scheduler timer ids, so that timers can be cancelled by name and each
 * fired timer removes its own entry.
 */
#include "base/named_timers.h"

#include <memory>

namespace vq {

void NamedTimers::start(const std::string& key, double delay_seconds, std::function<void()> action) {
  // The callback cannot know its id until start returns, so it reads the id through this shared
  // cell, which is filled in right after scheduling.
  auto id = std::make_shared<TimerId>(0);
  *id = scheduler_.start(delay_seconds, [this, key, id, action = std::move(action)] {
    auto it = timers_.find(key);
    // The entry is removed before action runs, so the action can start a new timer under the same
    // key.
    if (it != timers_.end() && it->second == *id) timers_.erase(it);
    action();
  });
  timers_[key] = *id;
}

void NamedTimers::cancel(const std::string& key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return;
  scheduler_.cancel(it->second);
  timers_.erase(it);
}

void NamedTimers::cancel_all() {
  for (const auto& [_, id] : timers_) scheduler_.cancel(id);
  timers_.clear();
}

}  // namespace vq
