// The phases of a battle: countdown, inspection, the forced start of solving, the time-out and
// the abort.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/log.h"
#include "base/text.h"
#include "scramble/scramble.h"
#include "services/battle_common.h"

namespace vq {
namespace battle {

// The value is returned exactly as sent, so an integer stays an integer and a double stays a
// double; only an absent key becomes the integer 0.
Json number_member(const Json& payload, const char* key) {
  const Json* v = member(payload, key);
  if (!v) return Json(0);
  if (!v->is_number()) throw BadRequest(std::string("'") + key + "' is not a number");
  return *v;
}

// Two integers are compared in __int128, so an unsigned value above the int64 range still orders
// correctly against a negative one: 9223372036854775808 against -1 gives 1. A double on either
// side sends both through long double.
int compare_numbers(const Json& a, const Json& b) {
  // Unsigned members are read as uint64 and the rest as int64; both ranges fit in __int128 with no
  // wrap.
  auto as_int = [](const Json& n) -> __int128 {
    return n.is_number_unsigned() ? static_cast<__int128>(n.get<std::uint64_t>())
                                  : static_cast<__int128>(n.get<std::int64_t>());
  };
  if (a.is_number_integer() && b.is_number_integer()) {
    const __int128 x = as_int(a), y = as_int(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // long double holds every 64-bit integer and every double exactly.
  auto as_long_double = [&](const Json& n) -> long double {
    return n.is_number_integer() ? static_cast<long double>(as_int(n)) : static_cast<long double>(n.get<double>());
  };
  const long double x = as_long_double(a), y = as_long_double(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The integer kind is kept while it fits. At the int64 maximum the result moves to unsigned:
// 9223372036854775807 gives 9223372036854775808. At the uint64 maximum it falls back to a double.
Json plus_one(const Json& n) {
  if (n.is_number_unsigned()) {
    const auto v = n.get<std::uint64_t>();
    if (v == std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<double>(v) + 1.0);
    return Json(v + 1);
  }
  if (n.is_number_integer()) {
    const auto v = n.get<std::int64_t>();
    if (v == std::numeric_limits<std::int64_t>::max()) return Json(static_cast<std::uint64_t>(v) + 1);
    return Json(v + 1);
  }
  return Json(n.get<double>() + 1.0);
}

// battle_t0 and now_s are in seconds. With t0 = 100.0 and now_s = 101.2345 the difference is
// 1234.5 ms, which truncates to 1234; a negative difference truncates toward zero.
long long elapsed_ms(const RoomInfo& room, double now_s) {
  return static_cast<long long>(std::trunc((now_s - room.battle_t0) * 1000.0));
}

Session* client_of(ServerCore& s, const std::string& name) { return s.sessions.by_name(name); }

// Both abort_battle and reset_room use this; only reset_room also clears the scramble.
void clear_battle_state(RoomInfo& room) {
  room.ready_set.clear();
  room.battle.clear();
}

// The battle number is captured so that room_in_phase makes the callback do nothing once a later
// battle has begun. The captured ServerCore is held by reference.
void start_timeout_timer(ServerCore& s, const std::string& room_id, const RoomInfo& room) {
  const std::uint64_t n = room.battle.number;
  s.timers.start(room_id + "_timeout", s.solve_timeout_ms / 1000.0, [&s, room_id, n] { s.timeout_battle(room_id, n); });
}

// Timer callbacks pass through this guard: it yields null when the room is gone, a newer battle
// has started, or the room has left the phase, as after an abort.
RoomInfo* room_in_phase(ServerCore& s, const std::string& room_id, std::uint64_t battle_number, RoomState state) {
  RoomInfo* r = s.room(room_id);
  if (!r || r->battle.number != battle_number || r->state != state) return nullptr;
  return r;
}

}  // namespace battle

using battle::room_in_phase;

void ServerCore::start_countdown(const std::string& room_id) {
  // A missing room means no battle starts and nothing is broadcast.
  RoomInfo* r = room(room_id);
  if (!r) return;
  // The scramble comes first: the battle's clock starts only once it exists.
  auto [text, label] = scramble_sources.generate(r->cube_size, scrambler_mode);
  // A fallback is counted whenever the source that produced the scramble is not the preferred one
  // for this cube size and mode.
  Metrics::count(metrics.scrambles_by_source, label);
  if (label != scramble::preferred_source_label(r->cube_size, scrambler_mode)) ++metrics.scramble_fallbacks;
  // The room is looked up again instead of reusing r, so a room that disappeared while the
  // scramble was being generated ends the call here.
  r = room(room_id);
  if (!r) return;
  r->scramble = std::move(text);
  r->scramble_source = std::move(label);
  r->state = RoomState::COUNTDOWN;
  // Every elapsed_ms and event time in the battle is measured from this point, the countdown's
  // start, which is why COUNTDOWN_START is logged at 0.
  r->battle_t0 = now();
  // The battle's players are the seated names at this moment; players seated later are not part of
  // this battle.
  const std::vector<std::string> battle_players = r->seated_set.items();
  r->battle.begin(battle_players);
  r->battle.events.add_phase(BattleEvents::Kind::COUNTDOWN_START, 0);

  Json payload = Json::object();
  payload["countdown_ms"] = countdown_ms;
  payload["players"] = battle_players;
  payload["t0"] = static_cast<long long>(std::trunc(r->battle_t0 * 1000.0));
  broadcast_to_room(room_id, "BATTLE_COUNTDOWN", payload);
  log::info("Battle countdown in {}", r->room_name);

  const std::uint64_t n = r->battle.number;
  // After countdown_ms the inspection starts, but only if this same battle is still in COUNTDOWN.
  timers.start(room_id + "_inspection", countdown_ms / 1000.0, [this, room_id, n] { start_inspection(room_id, n); });
}

void ServerCore::start_inspection(const std::string& room_id, std::uint64_t battle_number) {
  // This runs from a timer, so exceptions are logged here rather than propagated.
  try {
    RoomInfo* r = room_in_phase(*this, room_id, battle_number, RoomState::COUNTDOWN);
    if (!r) return;
    r->state = RoomState::INSPECTION;
    // The configured length, not the measured delay.
    r->battle.events.add_phase(BattleEvents::Kind::INSPECTION_START, countdown_ms);
    Json payload = Json::object();
    payload["inspection_ms"] = inspection_ms;
    payload["scramble"] = r->scramble;
    payload["scramble_source"] = r->scramble_source;
    broadcast_to_room(room_id, "BATTLE_INSPECTION", payload);
    log::info("Inspection started in {}", r->room_name);
    // enter_solving cancels this "_solve" timer when a player starts early; otherwise it forces
    // the solve phase once inspection ends.
    timers.start(room_id + "_solve", inspection_ms / 1000.0,
                 [this, room_id, battle_number] { force_solve_phase(room_id, battle_number); });
  } catch (const std::exception& e) {
    log::error("Error in start_inspection for {}: {}", room_id, e.what());
  }
}

// This is reached only when inspection runs its full length with no solve start, because the first
// solve start cancels the "_solve" timer.
void ServerCore::force_solve_phase(const std::string& room_id, std::uint64_t battle_number) {
  try {
    RoomInfo* r = room_in_phase(*this, room_id, battle_number, RoomState::INSPECTION);
    if (!r) return;
    // Nobody is marked as solving: each player's own start is still taken at the first turn.
    r->state = RoomState::SOLVING;
    broadcast_to_room(room_id, "BATTLE_START", Json{{"forced", true}});
    log::info("Solve phase (forced) in {}", r->room_name);
    // The time-out is counted from the end of inspection here, but from the first solve start when
    // a player starts early.
    battle::start_timeout_timer(*this, room_id, *r);
  } catch (const std::exception& e) {
    log::error("Error in force_solve_phase for {}: {}", room_id, e.what());
  }
}

void ServerCore::timeout_battle(const std::string& room_id, std::uint64_t battle_number) {
  try {
    RoomInfo* r = room_in_phase(*this, room_id, battle_number, RoomState::SOLVING);
    if (!r) return;
    // Unfinished players are collected first and all marked finished before any DNF goes out.
    std::vector<std::string> late;
    for (const std::string& name : r->seated_set) {
      if (!r->battle.has_finished(name)) late.push_back(name);
    }
    for (const std::string& name : late) {
      PlayerProgress& p = r->battle.player(name);
      p.finished = true;
      // A time of -1 is negative, so finalize_battle ranks the player as a DNF.
      p.time_ms = -1;
    }
    for (const std::string& name : late) {
      // now() is read again for each late player, so successive DNFs can carry slightly different
      // timestamps.
      const long long t = battle::elapsed_ms(*r, now());
      r->battle.events.add_dnf(name, t);
      broadcast_to_room(room_id, "DNF", Json{{"player_name", name}, {"timestamp", t}});
    }
    // finalize_battle cancels the room's timers and ranks the results.
    finalize_battle(room_id);
  } catch (const std::exception& e) {
    log::error("Error in timeout_battle for {}: {}", room_id, e.what());
  }
}

void ServerCore::abort_battle(const std::string& room_id, const std::string& reason) {
  RoomInfo* r = room(room_id);
  if (!r) return;
  // Pending phase timers are cancelled first. room_in_phase would reject them anyway, since the
  // state becomes WAITING.
  cancel_room_timers(room_id);
  r->state = RoomState::WAITING;
  // The scramble is kept here, unlike in reset_room.
  battle::clear_battle_state(*r);
  broadcast_to_room(room_id, "BATTLE_ABORT", Json{{"reason", reason}});
  broadcast_to_room(room_id, "ROOM_UPDATE", r->to_wire());
  log::info("Battle aborted in {}: {}", r->room_name, reason);
}

}  // namespace vq
