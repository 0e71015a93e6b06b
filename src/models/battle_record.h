#pragma once
// The record a room keeps of its battle: the battle's number, each seated player's progress
// (keyed by the name the player is shown under) and the battle's event list. The sessions hold
// none of it, so a player's part in a battle lives and ends with the room's battle.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "models/battle_events.h"

namespace vq {

// One player's part in the battle under way.
struct PlayerProgress {
  std::string name;
  bool solving = false;           // the solve has started (first turn or SOLVE_START)
  bool finished = false;          // a finish or a DNF is in
  Json time_ms = 0;               // as the player reported it; -1 for a DNF
  Json move_count = 0;            // as the player reported it
  double solve_start_time = 0.0;  // server time at the solve's start
};

class BattleRecord {
 public:
  // Raised at every battle start, so that a timer started for one battle never acts on a later one.
  std::uint64_t number = 0;
  BattleEvents events;

  // A new battle: the number is raised, the players' entries and the events are forgotten, and
  // each of `players` gets a fresh entry.
  void begin(const std::vector<std::string>& players);
  // Back to no battle: no entries, no events. The number stays.
  void clear();

  // The player's entry, made fresh when there is none.
  PlayerProgress& player(const std::string& name);
  // The player's entry, or nullptr.
  const PlayerProgress* find(const std::string& name) const;
  bool has_finished(const std::string& name) const;
  // A player who leaves the room takes no further part.
  void forget(const std::string& name);
  // A player shown under a new name keeps the entry and the events of the battle.
  void rename(const std::string& from, const std::string& to);

 private:
  // A handful of seats: a list searched in order beats a hash here.
  std::vector<PlayerProgress> players_;
};

}  // namespace vq
