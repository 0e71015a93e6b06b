// Battles: phases, the relay of moves and outcomes, results, abort and the return to waiting.
#include <gtest/gtest.h>

#include "models/battle_events.h"
#include "support/battle_room.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

ServerConfig battle_config() {
  ServerConfig c;
  c.scrambler_mode = "random";
  c.replay_enabled = false;
  return c;
}

// A room "Arena" with seated players and spectators, made by requests; the battle not yet started.
struct Arena {
  ServerHarness h{battle_config(), /*start=*/false};  // no presence sweep: battles outlast its time-out
  BattleRoom room;

  explicit Arena(const std::vector<std::string>& seated, const std::vector<std::string>& watchers = {"sam"})
      : room(h, seated, watchers, {{"room_name", "Arena"}}) {}
  const std::string& id() const { return room.id(); }
  FakeClient& p(std::size_t i) { return room.seat(i); }
  FakeClient& spectator() { return room.watcher(); }
  void drain() { room.drain(); }
  // Countdown over and inspection started; every mailbox emptied.
  void to_inspection() { room.to_phase(RoomState::INSPECTION); }
  void move(std::size_t i, const std::string& action, Json extra = Json::object()) {
    extra["action"] = action;
    p(i).send("MOVE", extra, id());
  }
};

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

using Strings = std::vector<std::string>;

// A battle's recorded events as "TYPE" or "TYPE:player", in order.
Strings event_kinds(const Json& events) {
  Strings out;
  for (const Json& e : events) {
    std::string kind = e["type"];
    if (e.contains("player")) kind += ":" + e["player"].get<std::string>();
    out.push_back(kind);
  }
  return out;
}

TEST(Battle, FullBattleFromCountdownToReset) {
  Arena a({"alice", "bob"});
  a.room.start();  // bob's readiness fills the last seat

  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) {
    EXPECT_EQ(c->expect("ROOM_UPDATE")["payload"]["ready_list"].size(), 2u);
    Json m = c->expect("BATTLE_COUNTDOWN");
    EXPECT_EQ(m["room_id"], a.id());
    EXPECT_EQ(keys_of(m["payload"]), (Strings{"countdown_ms", "players", "t0"}));
    EXPECT_EQ(m["payload"]["countdown_ms"], 3000);
    EXPECT_EQ(m["payload"]["players"], Json({"alice", "bob"}));
    EXPECT_EQ(m["payload"]["t0"], 1750000000000LL);
    c->expect_nothing();
  }
  EXPECT_EQ(a.room.state(), phase(RoomState::COUNTDOWN));
  EXPECT_TRUE(a.h.logged("INFO: Battle countdown in Arena"));

  a.h.advance(3.0);
  std::string scramble;
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) {
    Json m = c->expect("BATTLE_INSPECTION");
    if (scramble.empty()) scramble = m["payload"].value("scramble", "");
    EXPECT_EQ(m["payload"], Json({{"inspection_ms", 15000}, {"scramble", scramble},
                                  {"scramble_source", "Simple Random Move"}}));
  }
  EXPECT_FALSE(scramble.empty());
  EXPECT_TRUE(a.h.logged("INFO: Inspection started in Arena"));

  // alice's first turn: SOLVE_START to everybody, then MOVE to the others.
  a.h.advance(1.0);
  a.move(0, "R", {{"timestamp", 4100}, {"solve_start_timestamp", 4000}});
  EXPECT_EQ(a.p(0).expect("SOLVE_START")["payload"], Json({{"player_name", "alice"}, {"timestamp", 4000}}));
  a.p(0).expect_nothing();
  for (FakeClient* c : {&a.p(1), &a.spectator()}) {
    EXPECT_EQ(c->expect("SOLVE_START")["payload"], Json({{"player_name", "alice"}, {"timestamp", 4000}}));
    EXPECT_EQ(c->expect("MOVE")["payload"], Json({{"player_name", "alice"}, {"action", "R"}, {"timestamp", 4100}}));
  }
  EXPECT_EQ(a.room.state(), phase(RoomState::SOLVING));

  // bob announces his start without a turn: the others hear of it, he does not.
  a.h.advance(0.5);
  a.p(1).send("SOLVE_START", Json::object(), a.id());
  a.p(1).expect_nothing();
  for (FakeClient* c : {&a.p(0), &a.spectator()})
    EXPECT_EQ(c->expect("SOLVE_START")["payload"], Json({{"player_name", "bob"}, {"timestamp", 4500}}));

  a.h.advance(10.0);
  a.p(0).send("FINISH", {{"time_ms", 12000}, {"move_count", 40}, {"local_timestamp", 16000}}, a.id());
  for (FakeClient* c : {&a.p(1), &a.spectator()})
    EXPECT_EQ(c->expect("FINISH")["payload"],
              Json({{"player_name", "alice"}, {"time_ms", 12000}, {"move_count", 40}, {"timestamp", 16000}}));
  a.p(0).expect_nothing();

  a.h.advance(1.0);
  a.p(1).send("FINISH", {{"time_ms", 11000.5}, {"move_count", 35}}, a.id());
  EXPECT_EQ(a.p(0).expect("FINISH")["payload"]["timestamp"], 15500);
  a.spectator().expect("FINISH");
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) {
    Json m = c->expect("BATTLE_RESULT");
    ASSERT_FALSE(m.is_null());
    const Json& res = m["payload"]["results"];
    EXPECT_EQ(dump_line(res),
              "[{\"player\": \"bob\", \"time_ms\": 11000.5, \"move_count\": 35, \"dnf\": false, \"rank\": 1, "
              "\"status\": \"WIN\"}, {\"player\": \"alice\", \"time_ms\": 12000, \"move_count\": 40, \"dnf\": false, "
              "\"rank\": 2, \"status\": \"LOSE\"}]");
    const Json& rd = m["payload"]["replay_data"];
    EXPECT_EQ(keys_of(rd), (Strings{"scramble", "scramble_source", "cube_size", "players", "events", "room_name",
                                    "battle_date", "mode"}));
    EXPECT_EQ(rd["players"], Json::parse(R"([{"id":"alice","name":"alice"},{"id":"bob","name":"bob"}])"));
    EXPECT_EQ(dump_line(rd["events"]),
              "[{\"t\": 0, \"type\": \"COUNTDOWN_START\"}, {\"t\": 3000, \"type\": \"INSPECTION_START\"}, "
              "{\"t\": 4000, \"type\": \"SOLVE_START\", \"player\": \"alice\"}, "
              "{\"t\": 4100, \"type\": \"MOVE\", \"player\": \"alice\", \"val\": \"R\"}, "
              "{\"t\": 4500, \"type\": \"SOLVE_START\", \"player\": \"bob\"}, "
              "{\"t\": 16000, \"type\": \"FINISH\", \"player\": \"alice\", \"time\": 12000}, "
              "{\"t\": 15500, \"type\": \"FINISH\", \"player\": \"bob\", \"time\": 11000.5}]");
    EXPECT_EQ(rd["mode"], "online_battle");
    c->expect_nothing();
  }
  EXPECT_EQ(a.room.state(), phase(RoomState::RESULT));
  EXPECT_TRUE(a.h.logged("INFO: Battle finished in Arena: Winner=bob"));

  a.h.advance(4.9);
  a.p(0).expect_nothing();
  a.h.advance(0.1);
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) {
    const Json w = c->expect("ROOM_UPDATE")["payload"];
    EXPECT_EQ(w["state"], 0);
    EXPECT_EQ(w["ready_list"], Json::array());
    EXPECT_EQ(w["seated_list"], Json({"alice", "bob"}));
    EXPECT_EQ(w["scramble"], "");
    c->expect("ROOM_LIST");
    c->expect_nothing();
  }
  EXPECT_TRUE(a.h.logged("INFO: Room Arena reset to WAITING"));

  // The same seats battle again: a fresh record, and outcomes are taken anew.
  a.p(0).send("READY", Json::object(), a.id());
  a.room.start();
  a.h.advance(3.0);
  a.p(0).send("FINISH", {{"time_ms", 9000}}, a.id());
  a.p(1).send("DNF", Json::object(), a.id());
  const Json again = a.spectator().skip_to("BATTLE_RESULT")["payload"];
  EXPECT_EQ(event_kinds(again["replay_data"]["events"]),
            (Strings{"COUNTDOWN_START", "INSPECTION_START", "FINISH:alice", "DNF:bob"}));
  EXPECT_EQ(again["results"][0]["time_ms"], 9000);
  EXPECT_EQ(again["results"][0]["status"], "WIN");
}

TEST(Battle, InspectionEndsAtFirstTurnOrByItsTimer) {
  {  // A first turn ends it: the time-out runs from that moment and no BATTLE_START comes.
    Arena a({"alice", "bob"});
    a.to_inspection();
    a.h.advance(2.0);
    a.move(0, "U");
    EXPECT_EQ(a.p(0).expect("SOLVE_START")["payload"]["timestamp"], 5000);  // server elapsed
    a.drain();
    a.h.advance(20.0);  // well past the inspection's end
    a.p(1).expect_nothing();
    a.move(1, "F");  // bob's first turn while solving changes no timer
    EXPECT_EQ(a.p(1).expect("SOLVE_START")["payload"]["player_name"], "bob");
    a.h.advance(579.5);
    a.p(1).expect_nothing();
    a.h.advance(0.5);
    EXPECT_EQ(a.p(1).skip_to("BATTLE_RESULT")["payload"]["results"][0]["status"], "DNF");
  }
  {  // Nobody turns: the inspection runs out, and each player's first turn still starts his solve.
    Arena a({"alice", "bob"});
    a.to_inspection();
    a.h.advance(15.0);
    for (FakeClient* c : {&a.p(0), &a.spectator()}) {
      EXPECT_EQ(c->expect("BATTLE_START")["payload"], Json({{"forced", true}}));
    }
    EXPECT_EQ(a.room.state(), phase(RoomState::SOLVING));
    EXPECT_TRUE(a.h.logged("INFO: Solve phase (forced) in Arena"));
    a.drain();
    a.h.advance(1.0);
    a.move(0, "R", {{"timestamp", 19100}});
    EXPECT_EQ(a.p(0).expect("SOLVE_START")["payload"]["timestamp"], 19000);
    a.h.advance(598.5);  // the time-out counts from the forced start, not from alice's turn
    a.p(0).expect_nothing();
    a.h.advance(0.5);
    const Json events = a.p(0).skip_to("BATTLE_RESULT")["payload"]["replay_data"]["events"];
    ASSERT_EQ(events.size(), 6u);  // both phase starts, alice's start and turn, two DNFs
    EXPECT_EQ(events[3], Json({{"t", 19100}, {"type", "MOVE"}, {"player", "alice"}, {"val", "R"}}));
  }
}

TEST(Battle, RotationsDuringInspectionDoNotStartTheSolve) {
  struct Case {
    std::string action;
    Json extra;
    bool starts;
    Json solve_t;  // the SOLVE_START event's t when the solve starts
    Json move_t;   // the MOVE event's t
  } cases[] = {
      {"x", {}, false, nullptr, 0},
      {"X", {{"timestamp", 3100}}, false, nullptr, 3100},
      {"y'", {}, false, nullptr, 0},
      {"z2", {}, false, nullptr, 0},
      {"x2'", {}, false, nullptr, 0},
      {"x''", {}, false, nullptr, 0},
      {"R", {{"solve_start_timestamp", 1600}, {"timestamp", 1500}}, true, 1600, 1601},
      {"R", {{"solve_start_timestamp", 1600}, {"timestamp", 1700}}, true, 1600, 1700},
      {"R", {{"solve_start_timestamp", 1600.5}, {"timestamp", 1600}}, true, 1600.5, 1601.5},
      {"Rw", {{"timestamp", 100}}, true, 3250, 3251},
      {"M", {}, true, 3250, 3251},
      {"2x", {}, true, 3250, 3251},
      {"x3", {}, true, 3250, 3251},
      {"", {}, true, 3250, 3251},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.action + " " + dump_line(k.extra));
    Arena a({"alice", "bob"});
    a.to_inspection();
    a.h.advance(0.25);
    a.move(0, k.action, k.extra.is_null() ? Json::object() : k.extra);
    const auto to_bob = a.p(1).take();
    const auto to_alice = a.p(0).take();
    const Json move_event = {{"t", k.move_t}, {"type", "MOVE"}, {"player", "alice"}, {"val", k.action}};
    if (k.starts) {
      ASSERT_EQ(types_of(to_bob), (Strings{"SOLVE_START", "MOVE"}));
      EXPECT_EQ(types_of(to_alice), (Strings{"SOLVE_START"}));
      EXPECT_EQ(dump_line(to_bob[0]["payload"]["timestamp"]), dump_line(k.solve_t));
      EXPECT_EQ(a.room.state(), phase(RoomState::SOLVING));
    } else {
      ASSERT_EQ(types_of(to_bob), (Strings{"MOVE"}));
      EXPECT_TRUE(to_alice.empty());
      EXPECT_EQ(a.room.state(), phase(RoomState::INSPECTION));
      a.move(0, "R");  // her solve is still to start
      EXPECT_EQ(types_of(a.p(0).take()), (Strings{"SOLVE_START"}));
    }
    EXPECT_EQ(dump_line(to_bob.back()["payload"]),
              dump_line(Json{{"player_name", "alice"}, {"action", k.action}, {"timestamp", k.move_t}}));
    a.room.everybody_gives_up();
    const Json events = a.spectator().skip_to("BATTLE_RESULT")["payload"]["replay_data"]["events"];
    if (k.starts) {
      ASSERT_EQ(event_kinds(events), (Strings{"COUNTDOWN_START", "INSPECTION_START", "SOLVE_START:alice", "MOVE:alice",
                                              "DNF:alice", "DNF:bob"}));
      EXPECT_EQ(dump_line(events[2]), dump_line(Json{{"t", k.solve_t}, {"type", "SOLVE_START"}, {"player", "alice"}}));
      EXPECT_EQ(dump_line(events[3]), dump_line(move_event));
    } else {
      ASSERT_EQ(event_kinds(events), (Strings{"COUNTDOWN_START", "INSPECTION_START", "MOVE:alice", "SOLVE_START:alice",
                                              "MOVE:alice", "DNF:alice", "DNF:bob"}));
      EXPECT_EQ(dump_line(events[2]), dump_line(move_event));
    }
  }
}

TEST(Battle, TimeOutGivesDnfsBeforeTheResult) {
  Arena a({"alice", "bob", "carol"});
  a.to_inspection();
  a.move(0, "R");
  a.p(0).send("FINISH", {{"time_ms", 9000}, {"move_count", 30}}, a.id());
  a.drain();
  a.h.advance(600.0);
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.p(2), &a.spectator()}) {
    auto msgs = c->take();
    ASSERT_EQ(types_of(msgs), (Strings{"DNF", "DNF", "BATTLE_RESULT"}));
    EXPECT_EQ(msgs[0]["payload"], Json({{"player_name", "bob"}, {"timestamp", 603000}}));
    EXPECT_EQ(msgs[1]["payload"]["player_name"], "carol");
    EXPECT_EQ(dump_line(msgs[2]["payload"]["results"][1]),
              "{\"player\": \"bob\", \"time_ms\": -1, \"move_count\": 0, \"dnf\": true, \"rank\": 2, "
              "\"status\": \"DNF\"}");
    EXPECT_EQ(msgs[2]["payload"]["replay_data"]["events"].back(),
              Json({{"t", 603000}, {"type", "DNF"}, {"player", "carol"}}));
  }
  EXPECT_TRUE(a.h.logged("INFO: Battle finished in Arena: Winner=alice"));
}

// Past the per-player bound a player's moves are still relayed but no longer recorded; the
// replay data then ends with the count of moves left out, by player.
TEST(Battle, MovesPastTheRecordingBoundAreRelayedAndCounted) {
  Arena a({"alice", "bob"});
  a.to_inspection();
  const std::uint32_t total = BattleEvents::MAX_MOVES_PER_PLAYER + 3;
  for (std::uint32_t i = 0; i < total; ++i) {
    a.move(0, "R", {{"timestamp", 5000 + i}});
    if (i % 5000 == 4999) a.h.advance(1.0);  // keeps alice within the request rate
  }
  a.move(1, "U", {{"timestamp", 6000}});
  std::size_t relayed = 0;
  for (const Json& m : a.p(1).take()) relayed += m["type"] == "MOVE" ? 1 : 0;
  EXPECT_EQ(relayed, total);
  a.p(0).send("FINISH", {{"time_ms", 9000}, {"move_count", 30}}, a.id());
  a.p(1).send("DNF", Json::object(), a.id());
  const Json rd = a.spectator().skip_to("BATTLE_RESULT")["payload"]["replay_data"];
  EXPECT_EQ(keys_of(rd), (Strings{"scramble", "scramble_source", "cube_size", "players", "events", "room_name",
                                  "battle_date", "mode", "unrecorded_moves"}));
  EXPECT_EQ(rd["unrecorded_moves"], Json({{"alice", 3}}));
  // Both phase starts, alice's solve start and bound of moves, bob's solve start and move, the outcomes.
  ASSERT_EQ(rd["events"].size(), BattleEvents::MAX_MOVES_PER_PLAYER + 7);
  EXPECT_EQ(rd["events"][BattleEvents::MAX_MOVES_PER_PLAYER + 2]["t"], 5000 + BattleEvents::MAX_MOVES_PER_PLAYER - 1);
  EXPECT_EQ(rd["events"].back()["type"], "DNF");
}

TEST(Battle, DepartureDuringCountdownAbortsTheBattle) {
  Arena a({"alice", "bob"});
  a.room.start();
  a.drain();
  a.p(1).send("ROOM_LEAVE", Json::object(), a.id());
  for (FakeClient* c : {&a.p(0), &a.spectator()}) {
    EXPECT_EQ(c->expect("BATTLE_ABORT")["payload"], Json({{"reason", "Not enough players"}}));
    const Json w = c->expect("ROOM_UPDATE")["payload"];
    EXPECT_EQ(w["state"], 0);
    EXPECT_EQ(w["ready_list"], Json::array());
    EXPECT_EQ(w["seated_list"], Json({"alice"}));
    c->skip_to("ROOM_LIST");
  }
  EXPECT_TRUE(a.h.logged("INFO: Battle aborted in Arena: Not enough players"));
  a.h.advance(60.0);  // no phase timer is left to fire
  a.p(0).expect_nothing();

  // bob comes back: the next battle's record starts afresh.
  a.p(1).send("ROOM_JOIN", Json::object(), a.id());
  a.p(1).send("SEAT_TAKE", Json::object(), a.id());
  a.p(0).send("READY", Json::object(), a.id());
  a.room.start();
  a.room.everybody_gives_up();
  EXPECT_EQ(event_kinds(a.spectator().skip_to("BATTLE_RESULT")["payload"]["replay_data"]["events"]),
            (Strings{"COUNTDOWN_START", "DNF:alice", "DNF:bob"}));
}

// A battle is aborted while one of its phase timers runs, and the next battle begins at once:
// the earlier timer falls due while the later battle is in the same phase and changes nothing.
TEST(Battle, TimerOfAnAbortedBattleDoesNothing) {
  struct Case {
    RoomState phase;
    double due;        // seconds from a battle's start to the timer's end
    std::string next;  // what the later battle's own timer sends
  } cases[] = {
      {RoomState::COUNTDOWN, 3.0, "BATTLE_INSPECTION"},
      {RoomState::INSPECTION, 18.0, "BATTLE_START"},
      {RoomState::SOLVING, 603.0, "DNF"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(phase(k.phase));
    Arena a({"alice", "bob"});
    const double first = a.h.clock().t;
    a.room.to_phase(k.phase);
    a.h.advance(1.0);
    a.p(1).send("ROOM_LEAVE", Json::object(), a.id());
    a.p(1).send("ROOM_JOIN", Json::object(), a.id());
    a.p(1).send("SEAT_TAKE", Json::object(), a.id());
    a.p(0).send("READY", Json::object(), a.id());
    const double second = a.h.clock().t;
    a.room.to_phase(k.phase);
    a.h.advance(first + k.due - a.h.clock().t);
    a.p(0).expect_nothing();
    a.spectator().expect_nothing();
    EXPECT_EQ(a.room.state(), phase(k.phase));
    a.h.advance(second + k.due - a.h.clock().t);
    EXPECT_EQ(a.spectator().skip_to(k.next)["type"], k.next);
  }

  // A room deleted while its reset is pending: the reset finds nothing to do.
  Arena a({"alice", "bob"});
  a.room.to_phase(RoomState::RESULT);
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) c->send("ROOM_LEAVE", Json::object(), a.id());
  EXPECT_TRUE(a.h.logged("INFO: Room Arena deleted (empty)"));
  a.room.lobby().take();
  a.h.advance(10.0);
  a.room.lobby().expect_nothing();
  for (const auto& line : a.h.logs()) EXPECT_EQ(line.find("reset to WAITING"), std::string::npos) << line;
}

TEST(Battle, RequestsThatDoNotFitAreIgnored) {
  Arena a({"alice", "bob"}, {"sam"});
  FakeClient& loner = a.room.join("lou");  // a member without a seat
  auto quiet = [&] {
    for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator(), &loner}) c->expect_nothing();
  };
  // Countdown: moves and solve starts are not accepted yet.
  a.room.start();
  a.drain();
  a.move(0, "R");
  a.p(0).send("SOLVE_START", Json::object(), a.id());
  quiet();
  a.h.advance(3.0);
  a.drain();
  // Spectators, unseated members and a wrong room id.
  for (FakeClient* c : {&a.spectator(), &loner}) {
    c->send("MOVE", {{"action", "R"}}, a.id());
    c->send("SOLVE_START", Json::object(), a.id());
    c->send("FINISH", {{"time_ms", 1}}, a.id());
    c->send("DNF", Json::object(), a.id());
  }
  a.p(0).send("MOVE", {{"action", "R"}}, "room_9_9");
  a.p(0).send("FINISH", {{"time_ms", 1}}, nullptr);
  quiet();
  // Members of the wrong JSON type change nothing and get the dispatcher's answer.
  struct Bad {
    std::string type;
    Json payload;
  } bad[] = {
      {"MOVE", {{"action", 5}}},
      {"MOVE", {{"action", "R"}, {"timestamp", "1"}}},
      {"MOVE", {{"action", "R"}, {"solve_start_timestamp", nullptr}}},
      {"MOVE", Json::array({1})},
      {"FINISH", {{"time_ms", "1000"}}},
      {"FINISH", {{"time_ms", 1000}, {"move_count", true}}},
      {"FINISH", {{"local_timestamp", Json::object()}}},
  };
  for (const auto& b : bad) {
    a.p(0).send(b.type, b.payload, a.id());
    EXPECT_EQ(a.p(0).expect("ERROR")["payload"]["message"], "Server error: " + b.type) << dump_line(b.payload);
  }
  quiet();
  EXPECT_EQ(a.room.state(), phase(RoomState::INSPECTION));
  // A solve start request during the inspection starts the solving phase; the sender hears nothing.
  a.p(0).send("SOLVE_START", Json::object(), a.id());
  a.p(0).expect_nothing();
  EXPECT_EQ(types_of(a.p(1).take()), Strings{"SOLVE_START"});
  EXPECT_EQ(a.room.state(), phase(RoomState::SOLVING));
  a.drain();
  a.h.advance(20.0);  // past the inspection's end: no forced start follows
  quiet();
  // A solve start that is already known, and a second outcome.
  a.p(0).send("SOLVE_START", Json::object(), a.id());
  a.move(0, "R");  // after the start, a turn is only a move
  EXPECT_EQ(types_of(a.p(1).take()), Strings{"MOVE"});
  a.p(0).send("FINISH", {{"time_ms", 5000}}, a.id());
  a.drain();
  a.p(0).send("FINISH", {{"time_ms", 4000}}, a.id());
  a.p(0).send("DNF", Json::object(), a.id());
  quiet();
  // Moves of a player who has an outcome are still relayed.
  a.move(0, "U");
  EXPECT_EQ(types_of(a.p(1).take()), Strings{"MOVE"});
  // The solve start began the time-out; the record holds only what was accepted.
  a.h.advance(579.5);
  a.p(1).expect_nothing();
  a.h.advance(0.5);
  const Json result = a.spectator().skip_to("BATTLE_RESULT")["payload"];
  EXPECT_EQ(event_kinds(result["replay_data"]["events"]),
            (Strings{"COUNTDOWN_START", "INSPECTION_START", "SOLVE_START:alice", "MOVE:alice", "FINISH:alice",
                     "MOVE:alice", "DNF:bob"}));
  EXPECT_EQ(result["results"][0], Json::parse(R"({"player": "alice", "time_ms": 5000, "move_count": 0,
      "dnf": false, "rank": 1, "status": "WIN"})"));
}

TEST(Battle, DnfDuringCountdownCanEndTheBattle) {
  Arena a({"alice", "bob"});
  a.room.start();
  a.drain();
  a.p(0).send("DNF", Json::object(), a.id());
  EXPECT_EQ(a.p(1).expect("DNF")["payload"], Json({{"player_name", "alice"}, {"timestamp", 0}}));
  a.p(0).expect_nothing();
  a.p(1).send("DNF", Json::object(), a.id());
  a.p(0).expect("DNF");
  a.p(0).expect("BATTLE_RESULT");
  a.h.advance(3.0);  // no inspection follows
  a.p(0).expect_nothing();
  EXPECT_TRUE(a.h.logged("INFO: Battle finished in Arena: Winner=N/A"));
  a.h.advance(2.0);
  a.p(0).expect("ROOM_UPDATE");
  // Back in waiting, outcomes are not accepted.
  a.drain();
  a.p(0).send("FINISH", {{"time_ms", 1000}}, a.id());
  a.p(1).send("DNF", Json::object(), a.id());
  for (FakeClient* c : {&a.p(0), &a.p(1), &a.spectator()}) c->expect_nothing();
  // Nor are they carried into the next battle: both outcomes are taken there anew.
  a.p(0).send("READY", Json::object(), a.id());
  a.room.start();
  a.p(0).send("FINISH", {{"time_ms", 3000}}, a.id());
  EXPECT_EQ(a.p(1).skip_to("FINISH")["payload"]["time_ms"], 3000);
  a.p(1).send("FINISH", {{"time_ms", 2000}}, a.id());
  const Json results = a.spectator().skip_to("BATTLE_RESULT")["payload"]["results"];
  EXPECT_EQ(results[0]["player"], "bob");
  EXPECT_EQ(results[1]["time_ms"], 3000);
}

TEST(Battle, RankingAndDraws) {
  // Each outcome: a time as reported (a JSON number) or "DNF".
  struct Case {
    std::vector<Json> outcomes;  // for alice, bob, carol, ... in seated order
    std::string expected;        // "name:rank:status" in rank order
    std::string winner;
  } cases[] = {
      {{12000, "DNF", 11000}, "carol:1:WIN alice:2:LOSE bob:3:DNF", "carol"},
      {{10000, 10000}, "alice:1:DRAW bob:2:DRAW", "alice"},
      {{10000, 10000.0}, "alice:1:DRAW bob:2:DRAW", "alice"},
      {{10000, 10000, 9000}, "carol:1:WIN alice:2:LOSE bob:3:LOSE", "carol"},
      {{9000, 9000, 9500}, "alice:1:DRAW bob:2:DRAW carol:3:LOSE", "alice"},
      {{"DNF", "DNF", "DNF"}, "alice:1:DNF bob:2:DNF carol:3:DNF", "N/A"},
      {{-5, 0}, "bob:1:WIN alice:2:DNF", "bob"},
      {{8000, "DNF"}, "alice:1:WIN bob:2:DNF", "alice"},
  };
  const Strings names = {"alice", "bob", "carol"};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    Arena a(Strings(names.begin(), names.begin() + static_cast<long>(k.outcomes.size())));
    a.to_inspection();
    for (std::size_t i = 0; i < k.outcomes.size(); ++i) {
      const Json& o = k.outcomes[i];
      if (o == "DNF") {
        a.p(i).send("DNF", Json::object(), a.id());
      } else {
        a.p(i).send("FINISH", {{"time_ms", o}, {"move_count", 20}}, a.id());
      }
    }
    Json result = a.spectator().skip_to("BATTLE_RESULT");
    ASSERT_FALSE(result.is_null());
    std::string got;
    for (const Json& r : result["payload"]["results"]) {
      if (!got.empty()) got += " ";
      got += r["player"].get<std::string>() + ":" + std::to_string(r["rank"].get<int>()) + ":" +
             r["status"].get<std::string>();
    }
    EXPECT_EQ(got, k.expected);
    EXPECT_TRUE(a.h.logged("INFO: Battle finished in Arena: Winner=" + k.winner));
  }
}

}  // namespace
}  // namespace vq::test
