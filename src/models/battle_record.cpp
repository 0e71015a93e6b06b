/*
 * Keeps a room's battle state. begin raises the battle number and rebuilds one PlayerProgress per
 * seated name. The lookups search a small vector by name, and rename also passes the new name to
 * the event list.
 */
#include "models/battle_record.h"

#include <algorithm>

namespace vq {

void BattleRecord::begin(const std::vector<std::string>& players) {
  // The number is raised even when the same players start again, so a timer holding the old number
  // sees a mismatch.
  ++number;
  clear();
  players_.reserve(players.size());
  // Entries are made through player(), so a name listed twice gets one entry.
  for (const std::string& name : players) player(name);
}

void BattleRecord::clear() {
  players_.clear();
  events.clear();
}

PlayerProgress& BattleRecord::player(const std::string& name) {
  auto it = std::find_if(players_.begin(), players_.end(), [&](const PlayerProgress& p) { return p.name == name; });
  if (it != players_.end()) return *it;
  PlayerProgress fresh;
  fresh.name = name;
  return players_.emplace_back(std::move(fresh));
}

const PlayerProgress* BattleRecord::find(const std::string& name) const {
  auto it = std::find_if(players_.begin(), players_.end(), [&](const PlayerProgress& p) { return p.name == name; });
  return it == players_.end() ? nullptr : &*it;
}

bool BattleRecord::has_finished(const std::string& name) const {
  const PlayerProgress* p = find(name);
  return p && p->finished;
}

void BattleRecord::forget(const std::string& name) {
  std::erase_if(players_, [&](const PlayerProgress& p) { return p.name == name; });
}

void BattleRecord::rename(const std::string& from, const std::string& to) {
  for (PlayerProgress& p : players_) {
    if (p.name == from) p.name = to;
  }
  events.rename_player(from, to);
}

}  // namespace vq
