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
  // Finishers and DNFs are split first so the sort only compares finish times.
  for (const Json& r : unranked) (r["dnf"].get<bool>() ? dnfs : finishers).push_back(r);
  // stable_sort keeps seated order among equal times, as compare_numbers returns 0 for them.
  std::stable_sort(finishers.begin(), finishers.end(), [](const Json& a, const Json& b) {
    return battle::compare_numbers(a["time_ms"], b["time_ms"]) < 0;
  });
  // A draw exists only when the two fastest times are equal. Times 9000, 9000 and 12000 give ranks
  // 1, 2 and 3 with DRAW, DRAW and LOSE.
  const bool draw =
      finishers.size() >= 2 && battle::compare_numbers(finishers[0]["time_ms"], finishers[1]["time_ms"]) == 0;
  Json ranked = Json::array();
  std::size_t i = 0;
  for (auto* group : {&finishers, &dnfs}) {
    // Each result is copied, so the unranked list is left unchanged.
    for (Json r : *group) {
      const bool dnf = r["dnf"].get<bool>();
      r["rank"] = i + 1;
      if (dnf) {
        r["status"] = "DNF";
      } else if (draw && battle::compare_numbers(r["time_ms"], finishers[0]["time_ms"]) == 0) {
        r["status"] = "DRAW";
      } else {
        // Without a draw only the first finisher wins; 8000, 9000 and a DNF give WIN, LOSE and DNF
        // with ranks 1 to 3.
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
  // Cancelling here stops a pending time-out or phase timer from acting on the finished battle.
  cancel_room_timers(room_id);

  std::vector<Json> unranked;
  Json replay_players = Json::array();
  // Results and replay players follow the seated set's order, and that order breaks ties in
  // rank_results.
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
  // The state is RESULT before the broadcast, and reset_room only acts on that state.
  r->state = RoomState::RESULT;

  Json replay_data = Json::object();
  replay_data["scramble"] = r->scramble;
  replay_data["scramble_source"] = r->scramble_source;
  replay_data["cube_size"] = r->cube_size;
  replay_data["players"] = std::move(replay_players);
  replay_data["events"] = r->battle.events.to_json();
  replay_data["room_name"] = r->room_name;
  // battle_t0 is in seconds and marks the countdown's start.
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

  // In a draw the first listed finisher is still the one logged.
  const bool has_winner = !results.empty() && !results[0]["dnf"].get<bool>();
  log::info("Battle finished in {}: Winner={}", r->room_name,
            has_winner ? results[0]["player"].get<std::string>() : std::string("N/A"));

  // The file is written and synced on the file lane.
  if (replay_enabled) {
    // The room's players, not just the seated ones, are the names told how the replay save went.
    std::vector<std::string> players(r->players.begin(), r->players.end());
    save_replay(prepare_replay(*r, results, replay_data), std::move(players));
  }

  const std::uint64_t n = r->battle.number;
  // After RESET_DELAY_S (5 s) the room returns to waiting, provided it still holds this battle's
  // result.
  timers.start(room_id + "_reset", battle::RESET_DELAY_S, [this, room_id, n] { reset_room(room_id, n); });
}

// Names with no session are skipped without error.
void ServerCore::tell_players(const std::vector<std::string>& players, const std::string& text) {
  for (const std::string& name : players) {
    if (const Session* session = sessions.by_name(name)) send_system_chat(session->fd, text);
  }
}

void ServerCore::save_replay(ReplayWrite w, std::vector<std::string> players) {
  struct Attempt {
    ReplayWrite write;
    std::vector<std::string> players;
    bool saved = false;
    std::string error;
  };
  // The Attempt is shared: the file-lane job fills saved and error, and the completion callback
  // reads them.
  auto attempt = std::make_shared<Attempt>(Attempt{std::move(w), std::move(players), false, {}});
  auto took = std::make_shared<StorageClock>();
  file_lane.submit(
      [attempt, took] {
        const StorageClock::Lap lap(*took);
        attempt->saved = write_replay(attempt->write, &attempt->error).has_value();
      },
      [this, attempt, took] {
        metrics.storage_done("replay_write", took->seconds);
        ++(attempt->saved ? metrics.replay_files_written : metrics.replay_write_failures);
        if (attempt->saved) return;
        const std::size_t size = attempt->write.text.size();
        // The cap is checked with this replay included: it is dropped when the queue already holds
        // MAX_PENDING_REPLAYS entries or its bytes would pass MAX_PENDING_REPLAY_BYTES.
        if (pending_replays.size() >= MAX_PENDING_REPLAYS || pending_replay_bytes + size > MAX_PENDING_REPLAY_BYTES) {
          log::error("Replay {}/{} dropped: {} unsaved replays ({} bytes) are already waiting", attempt->write.folder,
                     attempt->write.stem, pending_replays.size(), pending_replay_bytes);
          tell_players(attempt->players, battle::REPLAY_LOST_TEXT);
          return;
        }
        tell_players(attempt->players, battle::REPLAY_RETRY_TEXT);
        pending_replay_bytes += size;
        pending_replays.push_back(PendingReplay{std::move(attempt->write), std::move(attempt->players)});
        // A new retry is scheduled only when neither a retry timer is pending nor a retry write is
        // running, so at most one retry chain exists.
        if (!replay_retry_timer && !replay_retry_running) schedule_replay_retry(replay_retry_delay);
      });
}

void ServerCore::schedule_replay_retry(double delay_s) {
  // The handle is cleared before retrying so that the retry can schedule the next one.
  replay_retry_timer = scheduler.start(delay_s, [this] {
    replay_retry_timer.reset();
    retry_pending_replay();
  });
}

void ServerCore::retry_pending_replay() {
  if (pending_replays.empty() || !running) return;
  // One retry at a time, oldest first; the entry stays queued until it is on disk.
  replay_retry_running = true;
  auto saved = std::make_shared<bool>(false);
  // The front write is captured by copy, so the queued entry stays intact while the lane writes.
  file_lane.submit([w = pending_replays.front().write, saved] { *saved = write_replay(w).has_value(); },
                   [this, saved] {
                     replay_retry_running = false;
                     // When the queue was emptied during the write there is nothing to pop.
                     if (pending_replays.empty()) return;
                     if (!*saved) {
                       ++metrics.replay_write_failures;
                       // Each failure doubles the delay up to MAX_REPLAY_RETRY_S: 2 s becomes 4 s,
                       // then 8 s, until the cap.
                       replay_retry_delay = std::min(MAX_REPLAY_RETRY_S, replay_retry_delay * 2);
                       if (running) schedule_replay_retry(replay_retry_delay);
                       return;
                     }
                     ++metrics.replay_files_written;
                     PendingReplay done = std::move(pending_replays.front());
                     pending_replays.pop_front();
                     pending_replay_bytes -= done.write.text.size();
                     tell_players(done.players, battle::REPLAY_SAVED_LATE_TEXT);
                     replay_retry_delay = FIRST_REPLAY_RETRY_S;
                     // After a success the delay returns to its first value and the next entry is
                     // tried at once.
                     if (!pending_replays.empty() && running) schedule_replay_retry(0);
                   });
}

void ServerCore::reset_room(const std::string& room_id, std::uint64_t battle_number) {
  try {
    // Only the battle that scheduled this reset, still in RESULT, is reset; an abort or a newer
    // battle makes this do nothing.
    RoomInfo* r = battle::room_in_phase(*this, room_id, battle_number, RoomState::RESULT);
    if (!r) return;
    r->state = RoomState::WAITING;
    r->scramble.clear();
    r->scramble_source.clear();
    // Unlike abort_battle, the scramble and its source are cleared as well.
    battle::clear_battle_state(*r);
    broadcast_to_room(room_id, "ROOM_UPDATE", r->to_wire());
    broadcast_room_list();
    log::info("Room {} reset to WAITING", r->room_name);
  } catch (const std::exception& e) {
    log::error("Error in reset_room for {}: {}", room_id, e.what());
  }
}

}  // namespace vq
