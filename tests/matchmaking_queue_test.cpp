// The matchmaking queues: joins, cancels, time-outs, pairing and the random-match rooms.
#include <gtest/gtest.h>

#include "support/battle_room.h"

namespace vq::test {
namespace {

// Stages with which a player accepts nobody, so that only the other side of a pair decides.
const Json PICKY = Json::parse(R"([{"until_sec": -1, "manual_min": 0.001, "manual_max": 0.001}])");

void join(FakeClient& c, Json cube_size, Json avg, Json stages = nullptr, bool mutual = false) {
  Json p = Json::object();
  p["cube_size"] = std::move(cube_size);
  p["avg_time_ms"] = std::move(avg);
  if (!stages.is_null()) p["stages"] = std::move(stages);
  if (mutual) p["require_mutual"] = true;
  c.send("MATCHMAKING_JOIN", p);
}

void expect_queued(FakeClient& c, int cube_size, int count, const Json& avg) {
  Json m = c.expect("MATCHMAKING_STATUS");
  ASSERT_FALSE(m.is_null());
  EXPECT_TRUE(m["room_id"].is_null());
  EXPECT_EQ(m["payload"], (Json{{"status", "queued"}, {"cube_size", cube_size}, {"queue_count", count}, {"avg_time_ms", avg}}));
}

// The MATCHMAKING_FOUND and ROOM_UPDATE of a match; returns the new room as the update shows it.
Json expect_found(FakeClient& c, const std::string& opponent, int cube_size) {
  Json found = c.expect("MATCHMAKING_FOUND");
  if (found.is_null()) return Json::object();
  EXPECT_TRUE(found["room_id"].is_null());
  const std::string room_id = found["payload"].value("room_id", "");
  EXPECT_EQ(found["payload"], (Json{{"room_id", room_id}, {"opponent", opponent}, {"cube_size", cube_size}}));
  Json update = c.expect("ROOM_UPDATE");
  if (update.is_null()) return Json::object();
  EXPECT_EQ(update["room_id"], room_id);
  EXPECT_EQ(update["payload"]["room_id"], room_id);
  return update["payload"];
}

// A further MATCHMAKING_JOIN is refused while the client sits in a room.
void expect_in_a_room(FakeClient& c) {
  join(c, 3, 20000);
  EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "Already in a room. Leave first.");
  c.expect_nothing();
}

struct Players {
  ServerHarness h;
  std::vector<FakeClient> c;
  explicit Players(int n, ServerConfig config = {}) : h(config) {
    const char* names[] = {"alice", "bob", "carol", "dave"};
    for (int i = 0; i < n; ++i) {
      c.push_back(h.connect());
      h.log_in(c.back(), names[i]);
    }
    for (auto& x : c) x.take();  // the later logins' online lists
    h.logs();
  }
};

TEST(MatchmakingQueue, FirstJoinOfANewSizeIsAnnouncedTwice) {
  Players p(1);
  auto& a = p.c[0];
  join(a, 3, 20000);
  auto raw = a.take_raw();
  ASSERT_EQ(raw.size(), 2u);
  const std::string queued =
      R"({"type": "MATCHMAKING_STATUS", "room_id": null, "payload": {"status": "queued", "cube_size": 3, "queue_count": 1, "avg_time_ms": 20000}})";
  EXPECT_EQ(raw[0], queued);
  EXPECT_EQ(raw[1], queued);
  EXPECT_TRUE(p.h.logged("INFO: alice joined matchmaking queue (cube_size=3, avg=20000ms, custom_stages=no, mutual=no)"));
  // Nothing changes afterwards: nobody is told again.
  p.h.advance(9);
  a.expect_nothing();
}

TEST(MatchmakingQueue, TwoCloseAveragesArePairedIntoAHiddenRoomEvenAtTheRoomLimit) {
  ServerConfig config;
  config.max_rooms = 1;
  Players p(3, config);
  auto &a = p.c[0], &b = p.c[1], &c = p.c[2];
  // carol's custom room fills the server.
  EXPECT_EQ(c.create_room(), "room_1_1750000000");
  for (auto* x : {&a, &b, &c}) x->take();
  a.send("ROOM_CREATE");
  EXPECT_EQ(a.expect("ERROR")["payload"]["message"], "Server room limit reached (1)");

  join(a, 3, 20000.0, Json::array(), false);
  join(b, 3, 21000, Json::parse(R"([{"until_sec": -1, "tolerance_pct": 10}])"), true);
  expect_queued(a, 3, 1, 20000.0);
  expect_queued(a, 3, 1, 20000.0);
  const Json room = expect_found(a, "bob", 3);
  a.expect_nothing();
  expect_queued(b, 3, 2, 21000);
  EXPECT_EQ(expect_found(b, "alice", 3), room);
  b.expect_nothing();
  c.expect_nothing();

  // Room ids and names share one counter with custom rooms.
  EXPECT_EQ(room["room_id"], "rm_2_1750000000");
  EXPECT_EQ(room["room_name"], "Random Match #2");
  EXPECT_EQ(room["host_name"], "alice");
  EXPECT_EQ(room["players"], Json::array({"alice", "bob"}));
  EXPECT_EQ(room["seated_list"], Json::array({"alice", "bob"}));
  EXPECT_EQ(room["ready_list"], Json::array());
  EXPECT_EQ(room["spectators"], Json::array());
  EXPECT_EQ(room["max_players"], 2);
  EXPECT_EQ(room["has_password"], false);
  EXPECT_EQ(room["comment"], "Random Match");
  EXPECT_EQ(room["allow_spectators"], false);
  EXPECT_EQ(room["is_hidden"], true);
  EXPECT_EQ(room["is_random_match"], true);
  EXPECT_EQ(room["state"], phase(RoomState::WAITING));
  EXPECT_EQ(p.h.metric_samples("velquar_rooms_hidden"), std::vector<std::string>{"velquar_rooms_hidden 1"});
  expect_in_a_room(a);
  expect_in_a_room(b);
  EXPECT_TRUE(p.h.logged("INFO: bob joined matchmaking queue (cube_size=3, avg=21000ms, custom_stages=yes, mutual=yes)"));
  EXPECT_TRUE(p.h.logged("INFO: Matchmaking: alice(20000ms) vs bob(21000ms)"));
  EXPECT_TRUE(p.h.logged("INFO: Random match created: alice vs bob (Random Match #2)"));

  p.h.advance(6);
  a.expect_nothing();
  b.expect_nothing();

  // The match took exactly one number: once both rooms are gone the next room is the third.
  a.send("ROOM_LEAVE", Json::object(), room["room_id"]);
  b.send("ROOM_LEAVE", Json::object(), room["room_id"]);
  c.send("ROOM_LEAVE", Json::object(), "room_1_1750000000");
  c.take();
  EXPECT_EQ(c.create_room(), "room_3_1750000006");
}

TEST(MatchmakingQueue, RejoiningTheSameSizeChangesNothingAndTimesOutAtTheFirstPassAfterAMinute) {
  Players p(1);
  auto& a = p.c[0];
  p.h.advance(1);  // passes fall at whole multiples of 3 s from start, the join at 1 s
  join(a, 3, 20000);
  a.take();
  p.h.advance(30);
  join(a, 3, 5000);
  a.expect_nothing();
  p.h.advance(29);  // the pass at 60 s: 59 s of waiting
  a.expect_nothing();
  p.h.advance(3);  // the pass at 63 s
  Json m = a.expect("MATCHMAKING_STATUS");
  EXPECT_EQ(m["payload"], (Json{{"status", "timeout"}, {"cube_size", 3}}));
  EXPECT_TRUE(p.h.logged("INFO: alice matchmaking timed out (cube_size=3)"));
  p.h.advance(9);
  a.expect_nothing();
}

TEST(MatchmakingQueue, JoiningAnotherSizeMovesThePlayerAndRestartsTheWait) {
  Players p(2);
  auto &a = p.c[0], &b = p.c[1];
  join(a, 3, 20000);
  join(b, 3, 90000, PICKY);
  a.take();
  b.take();
  p.h.advance(30);
  join(a, 4, 20000);
  expect_queued(a, 4, 1, 20000);
  expect_queued(a, 4, 1, 20000);
  // The 3x3 queue lost a player: its remaining player hears the new count.
  expect_queued(b, 3, 1, 90000);
  p.h.advance(57);
  a.expect_nothing();
  p.h.advance(3);  // 90 s after the first join, 60 s after the move
  EXPECT_EQ(a.expect("MATCHMAKING_STATUS")["payload"], (Json{{"status", "timeout"}, {"cube_size", 4}}));
}

TEST(MatchmakingQueue, FarApartAveragesArePairedOnceTheLongerWaitReachesFiftySeconds) {
  Players p(2);
  auto &a = p.c[0], &b = p.c[1];
  join(a, 3, 10000);
  p.h.advance(10);
  join(b, 3, 100000);
  a.take();
  b.take();
  p.h.advance(38);  // 48 s for alice, 38 s for bob
  a.expect_nothing();
  b.expect_nothing();
  p.h.advance(3);
  const Json room = expect_found(a, "bob", 3);
  EXPECT_EQ(room["host_name"], "alice");
  EXPECT_EQ(expect_found(b, "alice", 3), room);
}

TEST(MatchmakingQueue, AmongEquallyCloseAveragesTheLongestWaitingWins) {
  Players p(3);
  auto &a = p.c[0], &b = p.c[1], &c = p.c[2];
  join(a, 3, 20000);
  p.h.advance(1);
  join(b, 3, 30000, PICKY);
  p.h.advance(1);
  join(c, 3, 10000, PICKY);
  for (auto* x : {&a, &b, &c}) x->take();
  p.h.advance(16);  // the pass at 18 s: alice accepts 13000..27000, neither
  a.expect_nothing();
  p.h.advance(3);  // the pass at 21 s: 10000..30000, both 10000 ms away
  expect_found(a, "bob", 3);
  expect_found(b, "alice", 3);
  expect_queued(c, 3, 1, 10000);
}

TEST(MatchmakingQueue, PlayersWhoLeaveWithoutCancellingAreDroppedSilently) {
  Players p(4);
  auto &a = p.c[0], &b = p.c[1], &c = p.c[2], &d = p.c[3];
  for (auto* x : {&a, &b, &c, &d}) join(*x, 3, 20000, PICKY, true);
  for (auto* x : {&a, &b, &c, &d}) x->take();
  a.send("ROOM_CREATE", Json{{"room_name", "Mine"}});
  d.hang_up();
  for (auto* x : {&a, &b, &c}) x->take();  // room lists and the online list
  p.h.advance(3);
  a.expect_nothing();
  // Nobody was matched: the two left hear the new count, and only alice's room exists.
  for (auto* x : {&b, &c}) {
    expect_queued(*x, 3, 2, 20000);
    x->expect_nothing();
  }
  EXPECT_EQ(p.h.metric_samples("velquar_rooms_hidden"), std::vector<std::string>{"velquar_rooms_hidden 0"});
  const auto rooms = p.h.metric_samples("velquar_rooms");
  ASSERT_FALSE(rooms.empty());
  EXPECT_EQ(rooms[0], "velquar_rooms{state=\"waiting\"} 1");
}

TEST(MatchmakingQueue, CancelAnswersAlwaysAndTheNextPassAnnouncesTheNewCount) {
  Players p(3);
  auto &a = p.c[0], &b = p.c[1], &c = p.c[2];
  a.send("MATCHMAKING_CANCEL");
  EXPECT_EQ(a.expect("MATCHMAKING_STATUS")["payload"], (Json{{"status", "cancelled"}}));
  EXPECT_FALSE(p.h.logged("INFO: alice left matchmaking queue"));

  // The last player of a size leaves: the empty queue is skipped and keeps its announced 1.
  join(a, 3, 20000);
  a.take();
  a.send("MATCHMAKING_CANCEL");
  EXPECT_EQ(a.expect("MATCHMAKING_STATUS")["payload"], (Json{{"status", "cancelled"}}));
  EXPECT_TRUE(p.h.logged("INFO: alice left matchmaking queue"));
  p.h.advance(3);
  a.expect_nothing();
  join(b, 3, 20000, PICKY);
  expect_queued(b, 3, 1, 20000);
  b.expect_nothing();

  // With others left, they hear the new count at the next pass, not at the cancel.
  join(c, 3, 90000, PICKY);
  b.take();
  c.take();
  c.send("MATCHMAKING_CANCEL");
  c.take();
  b.expect_nothing();
  p.h.advance(3);
  expect_queued(b, 3, 1, 20000);
}

TEST(MatchmakingQueue, EqualCubeSizesShareAQueue) {
  Players p(2);
  auto &a = p.c[0], &b = p.c[1];
  join(a, 3, 20000);
  join(b, 3.0, 20000);
  a.take();
  expect_queued(b, 3, 2, 20000);
  EXPECT_EQ(expect_found(b, "alice", 3)["cube_size"], 3);
}

TEST(MatchmakingQueue, RefusedJoinsNeverEnterAQueue) {
  Players p(2);
  auto &a = p.c[0], &b = p.c[1];
  const char* payloads[] = {
      R"("not an object")",
      R"({"cube_size": "3"})",
      R"({"cube_size": null})",
      R"({"cube_size": 3.5})",
      R"({"cube_size": 1e20})",
      R"({"avg_time_ms": "20000"})",
      R"({"avg_time_ms": true})",
      R"({"stages": {}})",
      R"({"stages": [5]})",
      R"({"stages": [{"until_sec": "10", "tolerance_pct": 5}]})",
      R"({"stages": [{"manual_max": null}]})",
      R"({"require_mutual": 1})",
      R"({"require_mutual": null})",
  };
  for (const char* payload : payloads) {
    a.send("MATCHMAKING_JOIN", Json::parse(payload));
    Json m = a.expect("ERROR");
    EXPECT_EQ(m.is_null() ? Json() : m["payload"]["message"], "Server error: MATCHMAKING_JOIN") << payload;
    a.expect_nothing();
  }
  EXPECT_TRUE(p.h.metric_samples("velquar_matchmaking_queue_length").empty());

  ASSERT_FALSE(b.create_room().empty());
  b.take();
  a.take();  // the lobby's new room list
  expect_in_a_room(b);

  // Defaults: a 3x3 queue entry with no average.
  a.send("MATCHMAKING_JOIN", Json::object());
  expect_queued(a, 3, 1, 0.0);
  EXPECT_TRUE(p.h.logged("INFO: alice joined matchmaking queue (cube_size=3, avg=0ms, custom_stages=no, mutual=no)"));
}

TEST(MatchmakingQueue, MatchedPlayersBattleToASavedReplay) {
  ServerConfig config;
  config.scrambler_mode = "random";
  config.replay_enabled = true;
  Players p(2, config);
  auto &a = p.c[0], &b = p.c[1];
  join(a, 3, 20000);
  join(b, 3, 20500);
  const std::string room_id = a.skip_to("MATCHMAKING_FOUND")["payload"]["room_id"];
  b.skip_to("MATCHMAKING_FOUND");
  a.send("READY", Json::object(), room_id);
  b.send("READY", Json::object(), room_id);
  a.skip_to("BATTLE_COUNTDOWN");
  p.h.advance(3);
  a.skip_to("BATTLE_INSPECTION");
  p.h.advance(1);
  a.send("MOVE", Json{{"action", "R"}}, room_id);
  p.h.advance(5);
  a.send("FINISH", Json{{"time_ms", 5000}, {"move_count", 20}}, room_id);
  b.send("DNF", Json::object(), room_id);
  for (auto* x : {&a, &b}) {
    Json result = x->skip_to("BATTLE_RESULT");
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result["payload"]["results"][0]["player"], "alice");
  }
  const auto folder = p.h.paths().replay_dir / "random_match" / "spectators_off" / "3x3";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace vq::test
