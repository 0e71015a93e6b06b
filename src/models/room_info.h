#pragma once
// The room record, its phases, the join roles and its wire form.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "models/battle_record.h"

namespace vq {

enum class RoomState : int { WAITING = 0, COUNTDOWN = 1, INSPECTION = 2, SOLVING = 3, RESULT = 4 };
enum class PlayerRole : int { PLAYER = 0, SPECTATOR = 1, HOST = 2 };

// A set of player names that keeps the order in which names were added.
class NameSet {
 public:
  bool contains(const std::string& name) const;
  // Returns false when the name was there already.
  bool insert(const std::string& name);
  // Returns false when the name was not there.
  bool erase(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  void clear() { names_.clear(); }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::vector<std::string>& items() const { return names_; }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  std::vector<std::string> names_;
};

struct RoomInfo {
  std::string room_id;
  std::string room_name;
  std::string host_name;
  std::string password;
  int max_players = 2;
  int cube_size = 3;
  std::string language = "Global";
  std::string comment;
  bool allow_spectators = true;
  bool is_hidden = false;
  bool is_random_match = false;
  RoomState state = RoomState::WAITING;
  std::string scramble;
  std::string scramble_source;
  double battle_t0 = 0.0;
  std::vector<std::string> players;
  std::vector<std::string> spectators;
  NameSet ready_set;
  NameSet seated_set;
  // The battle's number, the seated players' progress and the event list.
  BattleRecord battle;

  std::size_t player_count() const { return players.size(); }
  std::size_t spectator_count() const { return spectators.size(); }
  std::vector<std::string> all_members() const;
  std::size_t seated_count() const { return seated_set.size(); }
  bool all_ready() const;
  bool all_finished() const;
  bool is_player(const std::string& name) const;
  bool is_spectator(const std::string& name) const;
  // The wire form carried by ROOM_UPDATE and ROOM_LIST.
  Json to_wire() const;
  // The same as one-line JSON text, appended to `out`.
  void append_wire(std::string& out) const;
};

}  // namespace vq
