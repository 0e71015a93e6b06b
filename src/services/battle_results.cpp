// The end of a battle: ranking, the result broadcast, the replay file and the return to waiting.
#include <algorithm>

#include "base/log.h"
#include "services/battle_common.h"

namespace vq {
namespace {

// Finishers by time (equal times keep the seated order), then the DNFs in seated order; ranks
// from 1, and a shared best time makes a draw among those who hold it.
Json rank_results(const std::vector<Json>& unranked) {
  std::vector<Json> finishers, dnfs;
  for (const Json& r : unranked) (r["dnf"].get<bool>() ? dnfs : finishers).push_back(r);
  std::stable_sort(finishers.begin(), finishers.end(), [](const Json& a, const Json& b) {
    return battle::compare_numbers(a["time_ms"], b["time_ms"]) < 0;
  });
  const bool draw =
      finishers.size() >= 2 && battle::compare_numbers(finishers[0]["time_ms"], finishers[1]["time_ms"]) == 0;
  Json ranked = Json::array();
  std::size_t i = 0;
  for (auto* group : {&finishers, &dnfs}) {
    for (Json r : *group) {
      const bool dnf = r["dnf"].get<bool>();
      r["rank"] = i + 1;
      if (dnf) {
        r["status"] = "DNF";
      } else if (draw && battle::compare_numbers(r["time_ms"], finishers[0]["time_ms"]) == 0) {
        r["status"] = "DRAW";
      } else {
        r["status"] = i == 0 ? "WIN" : "LOSE";
      }
      ranked.push_back(std::move(r));
      ++i;
    }
  }
  return ranked;
}

}  // namespace

void ServerCore::finalize_battle(const std::string& room_id) {
  RoomInfo* r = room(room_id);
  if (!r) return;
  cancel_room_timers(room_id);

  std::vector<Json> unranked;
  Json replay_players = Json::array();
  for (const std::string& name : r->seated_set) {
    Json result = Json::object();
    result["player"] = name;
    // A seated name with no connection behind it counts as a DNF, whatever it reported.
    const PlayerProgress* p = battle::client_of(*this, name) ? r->battle.find(name) : nullptr;
    if (p) {
      result["time_ms"] = p->time_ms;
      result["move_count"] = p->move_count;
      result["dnf"] = battle::is_negative(p->time_ms);
    } else {
      result["time_ms"] = -1;
      result["move_count"] = 0;
      result["dnf"] = true;
    }
    unranked.push_back(std::move(result));
    replay_players.push_back(Json{{"id", name}, {"name", name}});
  }
  const Json results = rank_results(unranked);
  r->state = RoomState::RESULT;

  Json replay_data = Json::object();
  replay_data["scramble"] = r->scramble;
  replay_data["scramble_source"] = r->scramble_source;
  replay_data["cube_size"] = r->cube_size;
  replay_data["players"] = std::move(replay_players);
  replay_data["events"] = r->battle.events.to_json();
  replay_data["room_name"] = r->room_name;
  replay_data["battle_date"] = r->battle_t0;
  replay_data["mode"] = "online_battle";
  // Only a battle whose recording was cut carries this last member (see BattleEvents).
  if (Json unrecorded = r->battle.events.unrecorded_moves(); !unrecorded.empty()) {
    replay_data["unrecorded_moves"] = std::move(unrecorded);
  }

  Json payload = Json::object();
  payload["results"] = results;
  payload["replay_data"] = replay_data;
  broadcast_to_room(room_id, "BATTLE_RESULT", payload);

  const bool has_winner = !results.empty() && !results[0]["dnf"].get<bool>();
  log::info("Battle finished in {}: Winner={}", r->room_name,
            has_winner ? results[0]["player"].get<std::string>() : std::string("N/A"));

  // The file is written and synced on the storage thread.
  if (replay_enabled) {
    auto took = std::make_shared<StorageClock>();
    auto saved = std::make_shared<bool>(false);
    storage.submit(
        [w = prepare_replay(*r, results, replay_data), took, saved] {
          const StorageClock::Lap lap(*took);
          *saved = write_replay(w).has_value();
        },
        [this, took, saved] {
          metrics.storage_done("replay_write", took->seconds);
          ++(*saved ? metrics.replay_files_written : metrics.replay_write_failures);
        });
  }

  const std::uint64_t n = r->battle.number;
  timers.start(room_id + "_reset", battle::RESET_DELAY_S, [this, room_id, n] { reset_room(room_id, n); });
}

void ServerCore::reset_room(const std::string& room_id, std::uint64_t battle_number) {
  try {
    RoomInfo* r = battle::room_in_phase(*this, room_id, battle_number, RoomState::RESULT);
    if (!r) return;
    r->state = RoomState::WAITING;
    r->scramble.clear();
    r->scramble_source.clear();
    battle::clear_battle_state(*r);
    broadcast_to_room(room_id, "ROOM_UPDATE", r->to_wire());
    broadcast_room_list();
    log::info("Room {} reset to WAITING", r->room_name);
  } catch (const std::exception& e) {
    log::error("Error in reset_room for {}: {}", room_id, e.what());
  }
}

}  // namespace vq
