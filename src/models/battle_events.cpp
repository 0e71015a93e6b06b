/*
 * Implements WireNumber, which keeps a number's raw 64 bits with a kind tag so it is written back
 * as it came, and BattleEvents, which appends fixed-size records. Each add_ method turns the
 * player's name into an index in players_ and fills a record through push or add_move. Move texts
 * too long for a record go to texts_. to_json walks the records in order and rebuilds names, move
 * texts and finish times from those side stores.
 */
#include "models/battle_events.h"

#include <bit>
#include <cstring>

namespace vq {

// Unsigned is tested first because a non-negative integer also passes is_number_integer. A double
// is kept by its bit pattern, so it returns exactly.
WireNumber WireNumber::of(const Json& n) {
  if (n.is_number_unsigned()) return from_bits(n.get<std::uint64_t>(), Kind::unsigned_integer);
  if (n.is_number_integer()) return WireNumber(static_cast<long long>(n.get<std::int64_t>()));
  return from_bits(std::bit_cast<std::uint64_t>(n.get<double>()), Kind::floating);
}

Json WireNumber::to_json() const {
  switch (kind_) {
    case Kind::unsigned_integer:
      return Json(bits_);
    case Kind::floating:
      return Json(std::bit_cast<double>(bits_));
    case Kind::integer:
      break;
  }
  // Kind::integer ends up here. Casting back to signed undoes the constructor's cast, so -5
  // returns as -5.
  return Json(static_cast<std::int64_t>(bits_));
}

void WireNumber::append_to(std::string& out) const {
  switch (kind_) {
    case Kind::unsigned_integer:
      append_unsigned(bits_, out);
      return;
    case Kind::floating:
      append_double(std::bit_cast<double>(bits_), out);
      return;
    case Kind::integer:
      break;
  }
  append_integer(static_cast<long long>(bits_), out);
}

namespace {

const char* type_name(BattleEvents::Kind kind) {
  switch (kind) {
    case BattleEvents::Kind::COUNTDOWN_START:
      return "COUNTDOWN_START";
    case BattleEvents::Kind::INSPECTION_START:
      return "INSPECTION_START";
    case BattleEvents::Kind::SOLVE_START:
      return "SOLVE_START";
    case BattleEvents::Kind::MOVE:
      return "MOVE";
    case BattleEvents::Kind::FINISH:
      return "FINISH";
    case BattleEvents::Kind::DNF:
      return "DNF";
  }
  return "";
}

}  // namespace

void BattleEvents::clear() {
  // Swapping with empty containers frees their capacity, which clear() alone would keep.
  std::vector<Event>().swap(events_);
  std::string().swap(texts_);
  std::vector<Player>().swap(players_);
}

// Indices follow the order of first appearance. They stay valid because entries are removed only
// by clear().
std::uint32_t BattleEvents::player_index(const std::string& name) {
  for (std::size_t i = 0; i < players_.size(); ++i) {
    if (players_[i].name == name) return static_cast<std::uint32_t>(i);
  }
  players_.push_back(Player{name});
  return static_cast<std::uint32_t>(players_.size() - 1);
}

void BattleEvents::push(Kind kind, const WireNumber& t, std::uint32_t player) {
  Event e;
  e.t = t.bits();
  e.t_kind = t.kind();
  e.kind = kind;
  e.player = player;
  events_.push_back(e);
}

void BattleEvents::add_phase(Kind kind, long long t) { push(kind, WireNumber(t), NO_PLAYER); }

void BattleEvents::add_solve_start(const std::string& player, const WireNumber& t) {
  push(Kind::SOLVE_START, t, player_index(player));
}

bool BattleEvents::add_move(const std::string& player, const WireNumber& t, std::string_view action) {
  const std::uint32_t index = player_index(player);
  Player& p = players_[index];
  // A text of at most 8 bytes (the size of data) fits in the record. Longer ones count against the
  // player's text budget.
  const bool inside = action.size() <= sizeof(Event::data);
  // The subtraction cannot underflow: text_bytes only grows by amounts that passed this same
  // check.
  if (p.unrecorded > 0 || p.moves >= MAX_MOVES_PER_PLAYER ||
      (!inside && action.size() > MAX_MOVE_TEXT_PER_PLAYER - p.text_bytes)) {
    // Once cut, a player's recording stays cut, so the replay never skips moves in the middle.
    ++p.unrecorded;
    return false;
  }
  ++p.moves;
  Event e;
  e.t = t.bits();
  e.t_kind = t.kind();
  e.kind = Kind::MOVE;
  e.player = index;
  if (inside) {
    std::memcpy(&e.data, action.data(), action.size());
    e.aux = static_cast<std::uint8_t>(action.size());
  } else {
    p.text_bytes += static_cast<std::uint32_t>(action.size());
    // The high 32 bits are the offset and the low 32 bits the length: a 12-byte text appended when
    // texts_ holds 40 bytes gives (40 << 32) | 12.
    e.data = (static_cast<std::uint64_t>(texts_.size()) << 32) | action.size();
    e.aux = TEXT_ELSEWHERE;
    texts_.append(action);
  }
  events_.push_back(e);
  return true;
}

void BattleEvents::add_finish(const std::string& player, const WireNumber& t, const WireNumber& time) {
  push(Kind::FINISH, t, player_index(player));
  // FINISH reuses data and aux for the reported time's bits and kind, which to_json reads back
  // through from_bits.
  events_.back().data = time.bits();
  events_.back().aux = static_cast<std::uint8_t>(time.kind());
}

void BattleEvents::add_dnf(const std::string& player, long long t) {
  push(Kind::DNF, WireNumber(t), player_index(player));
}

// Events refer to players by index, so renaming the table entry renames every past event.
void BattleEvents::rename_player(const std::string& from, const std::string& to) {
  for (Player& p : players_) {
    if (p.name == from) p.name = to;
  }
}

Json BattleEvents::to_json() const {
  Json out = Json::array();
  for (const Event& e : events_) {
    Json event = Json::object();
    event["t"] = WireNumber::from_bits(e.t, e.t_kind).to_json();
    event["type"] = type_name(e.kind);
    if (e.player != NO_PLAYER) event["player"] = players_[e.player].name;
    if (e.kind == Kind::MOVE) {
      if (e.aux == TEXT_ELSEWHERE) {
        event["val"] = texts_.substr(e.data >> 32, e.data & 0xFFFFFFFFu);
      } else {
        event["val"] = std::string(reinterpret_cast<const char*>(&e.data), e.aux);
      }
    } else if (e.kind == Kind::FINISH) {
      event["time"] = WireNumber::from_bits(e.data, static_cast<WireNumber::Kind>(e.aux)).to_json();
    }
    out.push_back(std::move(event));
  }
  return out;
}

Json BattleEvents::unrecorded_moves() const {
  Json out = Json::object();
  for (const Player& p : players_) {
    // Two entries can share a name after a rename. Their counts are then summed under one key.
    if (p.unrecorded > 0) out[p.name] = out.value(p.name, 0u) + p.unrecorded;
  }
  return out;
}

std::size_t BattleEvents::memory_bytes() const {
  std::size_t n = events_.capacity() * sizeof(Event) + texts_.capacity() + players_.capacity() * sizeof(Player);
  // Only capacities above 15 are added; shorter names are treated as held inside the string object
  // already counted by sizeof(Player).
  for (const Player& p : players_) n += p.name.capacity() > 15 ? p.name.capacity() : 0;
  return n;
}

}  // namespace vq
