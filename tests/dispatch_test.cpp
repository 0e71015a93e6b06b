// The dispatcher's answers, the presence sweep and the phase timers of a battle.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace vq::test {
namespace {

std::string error_text(const Json& m) { return m.is_null() ? "" : m["payload"].value("message", ""); }

// A PING whose payload nests `depth` arrays inside the envelope object.
std::string nested_ping(int depth) {
  return "{\"type\": \"PING\", \"payload\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(Dispatch, AnswersBeforeLogin) {
  ServerHarness h;
  auto c = h.connect();
  struct Case {
    std::string line;
    std::string answer;  // type of the answer, or "" for none
    std::string message;
  } cases[] = {
      {"  {\"type\": \"PING\", \"room_id\": \"room_1_1\"}  \r", "PONG", ""},
      {"\r", "ERROR", "Invalid JSON"},
      {"{not json", "ERROR", "Invalid JSON"},
      {"{\"type\": \"LOGOUT\"}", "ERROR", "Not authenticated"},
      {"{\"type\": [\"LOGIN\"]}", "ERROR", "Not authenticated"},
      {"{\"type\": \"ROOM_LIST\"}", "ERROR", "Not authenticated"},
      {nested_ping(999), "PONG", ""},  // 1000 levels with the envelope
      {"{\"type\": \"PING\", \"payload\": {\"x\": \"" + std::string(5000, '[') + "\\\"{\"}}", "PONG", ""},
  };
  for (const auto& k : cases) {
    c.send_raw(k.line + "\n");
    auto msgs = c.take();
    ASSERT_EQ(msgs.size(), 1u) << k.line;
    EXPECT_EQ(msgs[0]["type"], k.answer) << k.line;
    EXPECT_TRUE(msgs[0]["room_id"].is_null());
    if (!k.message.empty()) { EXPECT_EQ(error_text(msgs[0]), k.message) << k.line; }
  }
  c.send_raw("\n\n");
  c.expect_nothing();
  EXPECT_FALSE(c.closed());
}

TEST(Dispatch, PongCarriesIntegerMillisecondsInExactEnvelope) {
  ServerHarness h;
  h.clock().t = 1750000000.1239;
  auto c = h.connect();
  c.send_raw("{\"type\":\"PING\"}\n");
  auto raw = c.take_raw();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], "{\"type\": \"PONG\", \"room_id\": null, \"payload\": {\"server_time\": 1750000000123}}");
}

TEST(Dispatch, NonObjectOrTooDeeplyNestedMessagesCloseTheConnection) {
  for (const std::string& line : {std::string("[1, 2]"), std::string("42"), std::string("\"text\""),
                                  std::string("null"), nested_ping(1000), nested_ping(200000)}) {
    ServerHarness h;
    auto c = h.connect();
    c.send_raw(line + "\n{\"type\": \"PING\"}\n");
    c.expect_nothing();
    EXPECT_TRUE(c.closed()) << line.substr(0, 40);
    EXPECT_TRUE(h.logged("INFO: Client disconnected: unknown (fd=" + std::to_string(c.fd()) + ")"));
    auto logs = h.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
      return l.rfind("ERROR: Read error fd=" + std::to_string(c.fd()) + ": ", 0) == 0;
    })) << line.substr(0, 40);
  }
}

TEST(Dispatch, AnswersAfterLogin) {
  ServerHarness h;
  auto c = h.connect();
  h.log_in(c, "alice");
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"{}", "Unknown type: "},
      {"{\"type\": \"PONG\"}", "Unknown type: PONG"},
      {"{\"type\": \"ping\"}", "Unknown type: ping"},
      {"{\"type\": 5}", "Unknown type: 5"},
      {"{\"type\": null}", "Unknown type: None"},
  };
  for (const auto& k : cases) {
    c.send_raw(k.line + "\n");
    EXPECT_EQ(error_text(c.expect("ERROR")), k.message) << k.line;
  }
  c.send("ROOM_LIST", nullptr);
  EXPECT_EQ(c.expect("ROOM_LIST")["payload"]["rooms"], Json::array());
  c.send_raw("{\"type\": {\"x\": 1}}\n");
  EXPECT_TRUE(c.closed());
}

TEST(Dispatch, HandlerFailureIsAnsweredAndLogged) {
  ServerHarness h;
  auto c = h.connect();
  h.log_in(c, "alice");
  c.send("UPDATE_PROFILE", nullptr);
  EXPECT_EQ(error_text(c.expect("ERROR")), "Server error: UPDATE_PROFILE");
  EXPECT_FALSE(c.closed());
  auto logs = h.logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.rfind("WARNING: Handler error UPDATE_PROFILE: ", 0) == 0;
  }));
}

TEST(Dispatch, LinesAfterLogoutInTheSameReadAreDropped) {
  ServerHarness h;
  auto c = h.connect();
  h.log_in(c, "alice");
  c.send_raw("{\"type\": \"LOGOUT\"}\n{\"type\": \"PING\"}\n");
  EXPECT_TRUE(c.closed());
  c.expect_nothing();
}

TEST(Connection, SplitAndJoinedLinesAreHandledInOrder) {
  ServerHarness h;
  auto c = h.connect();
  c.send_raw("{\"type\":");
  c.expect_nothing();
  c.send_raw("\"PING\"}\n{\"type\":\"LOGOUT\"}\n{\"ty");
  c.expect("PONG");
  EXPECT_EQ(error_text(c.expect("ERROR")), "Not authenticated");
  c.expect_nothing();
  // The unfinished tail is kept for the next read.
  c.send_raw("pe\": \"PING\"}\n");
  c.expect("PONG");
}

TEST(Connection, InvalidUtf8IsReplacedBeforeParsing) {
  ServerHarness h;
  auto c = h.connect();
  h.log_in(c, "alice");
  c.send_raw("{\"type\": \"X\xff\"}\n");
  EXPECT_EQ(error_text(c.expect("ERROR")), "Unknown type: X\xef\xbf\xbd");
}

TEST(Connection, UnterminatedLineIsBounded) {
  ServerHarness h;
  auto c = h.connect();
  std::string chunk(MAX_PACKET_SIZE, 'x');
  for (int i = 0; i < 16 && !c.closed(); ++i) c.send_raw(chunk);
  EXPECT_FALSE(c.closed());
  c.send_raw(chunk + chunk);
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(h.logged("INFO: Client disconnected: unknown (fd=" + std::to_string(c.fd()) + ")"));
}

TEST(Connection, PerAddressLimitAndBannedHosts) {
  ServerConfig cfg;
  cfg.ip_limit = 3;
  cfg.admin_pass = "s3cret";
  ServerHarness h(cfg);
  auto op = h.connect("10.0.0.3");
  h.log_in(op, "op");
  op.send("CHAT", {{"message", "/login s3cret"}});
  op.send("CHAT", {{"message", "/banip 10.0.0.9"}});
  [[maybe_unused]] auto a = h.connect("10.0.0.1");
  [[maybe_unused]] auto b = h.connect("10.0.0.1");
  auto c = h.connect("10.0.0.1");
  auto d = h.connect("10.0.0.1");
  auto other = h.connect("10.0.0.2");
  auto banned = h.connect("10.0.0.9");
  EXPECT_FALSE(c.closed());
  EXPECT_TRUE(d.closed());
  EXPECT_FALSE(other.closed());
  EXPECT_TRUE(banned.closed());
  EXPECT_TRUE(h.logged("WARNING: IP limit reached for 10.0.0.1 (3/3), rejecting"));
  EXPECT_TRUE(h.logged("WARNING: Rejected banned IP: 10.0.0.9"));
  EXPECT_TRUE(h.logged("INFO: New connection from ('10.0.0.1', " + std::to_string(40000 + a.fd()) +
                       ") (fd=" + std::to_string(a.fd()) + ")"));
}

TEST(Connection, PresenceSweepDropsSilentLoggedInClientsOnly) {
  ServerHarness h;
  auto silent = h.connect();
  auto pinger = h.connect();
  auto anonymous = h.connect();
  h.log_in(silent, "silent");
  h.log_in(pinger, "pinger");
  for (int i = 0; i < 3; ++i) {
    h.advance(30);
    pinger.send("PING");
  }
  // 90 s of silence is not yet more than 90 s.
  EXPECT_FALSE(silent.closed());
  h.advance(30);
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(h.logged("INFO: Client timeout: silent"));
  EXPECT_TRUE(h.logged("INFO: Client disconnected: silent (fd=" + std::to_string(silent.fd()) + ")"));
  h.advance(600);
  EXPECT_TRUE(pinger.closed());
  // A connection that never logged in and never spoke is closed as well.
  EXPECT_TRUE(anonymous.closed());
}

// Before login any received line counts as a sign of life; silence for the time-out closes the
// connection, as for a logged-in one.
TEST(Connection, PresenceSweepClosesSilentConnectionsBeforeLogin) {
  ServerHarness h;
  auto silent = h.connect();
  auto chatty = h.connect();
  auto partial = h.connect();
  for (int i = 0; i < 4; ++i) {
    h.advance(30);
    chatty.send_raw("not json\n");  // answered with an error, still a line
    partial.send_raw("{\"type\": ");  // never ends a line
  }
  EXPECT_TRUE(silent.closed());
  EXPECT_FALSE(chatty.closed());
  EXPECT_TRUE(partial.closed());
  EXPECT_TRUE(h.logged("INFO: Idle connection closed before login: ('127.0.0.1', " +
                       std::to_string(40000 + silent.fd()) + ") (fd=" + std::to_string(silent.fd()) + ")"));
  EXPECT_TRUE(h.logged("INFO: Client disconnected: unknown (fd=" + std::to_string(silent.fd()) + ")"));
  h.advance(120);
  EXPECT_TRUE(chatty.closed());
}

TEST(Connection, DisconnectTwiceActsOnce) {
  ServerHarness h;
  auto c = h.connect();
  auto other = h.connect();
  h.log_in(c, "alice");
  h.log_in(other, "bob");
  h.logs();
  c.hang_up();
  c.hang_up();
  auto logs = h.logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "INFO: Client disconnected: alice (fd=" + std::to_string(c.fd()) + ")"),
            1);
  EXPECT_EQ(other.take().size(), 1u);  // one new online list
  other.send("CHAT", {{"channel", "DM"}, {"message", "hi"}, {"target", "alice"}});
  EXPECT_EQ(error_text(other.expect("ERROR")), "Player 'alice' is not online");
}

// A duel between two logged-in players on a server without the presence sweep, so that battles
// may outlast its time-out.
struct Duel {
  static ServerConfig config() {
    ServerConfig c;
    c.scrambler_mode = "random";
    c.replay_enabled = false;
    return c;
  }
  ServerHarness h{config(), /*start=*/false};
  FakeClient alice = h.connect();
  FakeClient bob = h.connect();
  Duel() {
    h.log_in(alice, "alice");
    h.log_in(bob, "bob");
  }
  // Bob joins Alice's room again after leaving it, and both are ready: a new countdown.
  void restart(const std::string& room) {
    bob.send("ROOM_JOIN", Json::object(), room);
    bob.send("SEAT_TAKE", Json::object(), room);
    alice.send("READY", Json::object(), room);
    bob.send("READY", Json::object(), room);
  }
  std::vector<std::string> battle_messages(FakeClient& c) {
    std::vector<std::string> out;
    for (const auto& m : c.take()) {
      const std::string type = m["type"];
      if (type.starts_with("BATTLE_") || type == "DNF") out.push_back(type);
    }
    return out;
  }
};

using Types = std::vector<std::string>;

// A battle aborted during its countdown runs none of its phases later, also when the next
// battle of the room has started meanwhile: that one keeps its own times.
TEST(Timers, AnAbortedBattleLeavesNoPhaseBehind) {
  Duel d;
  const std::string room = d.alice.start_duel(d.bob);
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_COUNTDOWN"}));
  d.h.advance(1.0);
  d.bob.send("ROOM_LEAVE", Json::object(), room);
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_ABORT"}));
  d.h.advance(1.0);
  d.restart(room);
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_COUNTDOWN"}));
  d.h.advance(2.5);  // the aborted countdown would have ended here
  EXPECT_EQ(d.battle_messages(d.alice), Types{});
  d.h.advance(0.5);
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_INSPECTION"}));

  // Aborted during the inspection: no forced start, no time-out.
  d.bob.send("ROOM_LEAVE", Json::object(), room);
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_ABORT"}));
  d.h.advance(SOLVE_TIMEOUT_MS / 1000.0 + 60);
  EXPECT_EQ(d.battle_messages(d.alice), Types{});
  d.alice.send("ROOM_LEAVE", Json::object(), room);
  EXPECT_EQ(d.h.scheduler().pending(), 0u);
}

// Once every player has finished, the battle's own time-out is gone, while the return to
// waiting still comes; a room left empty meanwhile takes no harm from it.
TEST(Timers, AFinishedBattleReturnsToWaitingAndNeverTimesOut) {
  Duel d;
  const std::string room = d.alice.start_duel(d.bob);
  d.h.advance(3.0);
  for (FakeClient* p : {&d.alice, &d.bob}) {
    p->send("MOVE", {{"action", "R"}}, room);
    p->send("FINISH", {{"time_ms", 1500}, {"move_count", 1}}, room);
  }
  EXPECT_EQ(d.battle_messages(d.alice), Types({"BATTLE_COUNTDOWN", "BATTLE_INSPECTION", "BATTLE_RESULT"}));
  d.h.advance(5.0);
  d.bob.take();
  d.bob.send("ROOM_LIST");
  EXPECT_EQ(d.bob.expect("ROOM_LIST")["payload"]["rooms"][0]["state"], 0);
  d.h.advance(SOLVE_TIMEOUT_MS / 1000.0 + 60);
  EXPECT_EQ(d.battle_messages(d.alice), Types{});
  EXPECT_EQ(d.h.scheduler().pending(), 0u);

  // Both leave while the result is shown: the room goes, and its return to waiting finds nothing.
  d.alice.send("READY", Json::object(), room);
  d.bob.send("READY", Json::object(), room);
  d.h.advance(3.0);
  for (FakeClient* p : {&d.alice, &d.bob}) p->send("FINISH", {{"time_ms", 1500}, {"move_count", 1}}, room);
  EXPECT_EQ(d.battle_messages(d.bob), Types({"BATTLE_COUNTDOWN", "BATTLE_INSPECTION", "BATTLE_RESULT"}));
  for (FakeClient* p : {&d.alice, &d.bob}) p->send("ROOM_LEAVE", Json::object(), room);
  d.h.advance(5.0);
  for (FakeClient* p : {&d.alice, &d.bob}) {
    p->take();
    p->send("ROOM_LIST");
    EXPECT_EQ(p->expect("ROOM_LIST")["payload"]["rooms"], Json::array());
    p->expect_nothing();
  }
  EXPECT_EQ(d.h.scheduler().pending(), 0u);
}

}  // namespace
}  // namespace vq::test
