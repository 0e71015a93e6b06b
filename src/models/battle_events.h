#pragma once
// The event list of a battle, kept compact: one 24-byte record per event, the players' names
// once per battle, short move texts inside the record. It is rendered to JSON only for the
// result and the replay file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace vq {

// A number as it came (from a client, or the server's elapsed milliseconds): written back the
// same way, an integer as an integer and a double in its shortest form.
class WireNumber {
 public:
  enum class Kind : std::uint8_t { integer, unsigned_integer, floating };

  WireNumber() = default;
  explicit WireNumber(long long v) : bits_(static_cast<std::uint64_t>(v)), kind_(Kind::integer) {}
  // `n` must be a JSON number.
  static WireNumber of(const Json& n);
  static WireNumber from_bits(std::uint64_t bits, Kind kind) {
    WireNumber w;
    w.bits_ = bits;
    w.kind_ = kind;
    return w;
  }

  Json to_json() const;
  void append_to(std::string& out) const;
  std::uint64_t bits() const { return bits_; }
  Kind kind() const { return kind_; }

 private:
  std::uint64_t bits_ = 0;
  Kind kind_ = Kind::integer;
};

class BattleEvents {
 public:
  // A player's moves past this count in one battle are relayed but not recorded; no honest
  // solve comes near it (a 7x7x7 solve takes a few thousand turns).
  static constexpr std::uint32_t MAX_MOVES_PER_PLAYER = 10000;
  // The same for the bytes of a player's move texts that do not fit inside the record.
  static constexpr std::uint32_t MAX_MOVE_TEXT_PER_PLAYER = 256 * 1024;

  enum class Kind : std::uint8_t { COUNTDOWN_START, INSPECTION_START, SOLVE_START, MOVE, FINISH, DNF };

  // Forgets every event and releases the memory.
  void clear();
  void add_phase(Kind kind, long long t);  // COUNTDOWN_START or INSPECTION_START
  void add_solve_start(const std::string& player, const WireNumber& t);
  // Returns false when the player's recording was cut: the move is then only counted.
  bool add_move(const std::string& player, const WireNumber& t, std::string_view action);
  void add_finish(const std::string& player, const WireNumber& t, const WireNumber& time);
  void add_dnf(const std::string& player, long long t);
  // The events name their player; a rename during the battle renames them too.
  void rename_player(const std::string& from, const std::string& to);

  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }
  // The event list as the replay carries it: {"t", "type"[, "player"][, "val" | "time"]}.
  Json to_json() const;
  // Moves relayed but not recorded, by player name, in the order the players first had an
  // event; empty when the recording was never cut.
  Json unrecorded_moves() const;
  // Bytes held by the list (capacity included).
  std::size_t memory_bytes() const;

 private:
  static constexpr std::uint8_t TEXT_ELSEWHERE = 0xFF;
  static constexpr std::uint32_t NO_PLAYER = 0xFFFFFFFF;

  struct Event {
    std::uint64_t t = 0;
    // MOVE: the action's bytes when they fit, else {offset, length} in texts_; FINISH: time.
    std::uint64_t data = 0;
    std::uint32_t player = NO_PLAYER;
    Kind kind = Kind::COUNTDOWN_START;
    WireNumber::Kind t_kind = WireNumber::Kind::integer;
    // MOVE: the action's length when inside the record, else TEXT_ELSEWHERE; FINISH: time's kind.
    std::uint8_t aux = 0;
  };
  static_assert(sizeof(Event) == 24);

  struct Player {
    std::string name;
    std::uint32_t moves = 0;
    std::uint32_t text_bytes = 0;
    std::uint32_t unrecorded = 0;
  };

  std::uint32_t player_index(const std::string& name);
  void push(Kind kind, const WireNumber& t, std::uint32_t player);

  std::vector<Event> events_;
  std::string texts_;  // move texts longer than a record holds
  std::vector<Player> players_;
};

}  // namespace vq
