// Storage off the loop: a request that waits for the store pauses only its own connection, its
// later lines follow the answer in order, and answers for sessions that changed or went are safe.
#include <gtest/gtest.h>

#include "support/battle_room.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

constexpr double kLatency = 0.05;  // virtual seconds the storage double takes per job

ServerConfig quick_battles() {
  ServerConfig c;
  c.scrambler_mode = "random";
  c.replay_enabled = false;
  c.countdown_ms = 0;
  c.inspection_ms = 600000;
  return c;
}

Json creds(const std::string& user_id) {
  return Json{{"user_id", user_id}, {"password", "secret"}, {"protocol_version", 1}};
}

// Registers and logs in through the protocol, waiting for the store's answers.
FakeClient sign_in(ServerHarness& h, const std::string& user_id) {
  FakeClient c = h.connect();
  c.send("REGISTER", creds(user_id));
  c.send("LOGIN", creds(user_id));
  h.advance(1.0);
  EXPECT_EQ(c.skip_to("LOGIN_OK").value("type", ""), "LOGIN_OK");
  c.take();
  return c;
}

TEST(Storage, LaterLinesOfAWaitingConnectionFollowItsAnswerInOrder) {
  ServerHarness h({}, true, kLatency);
  FakeClient c = h.connect();
  FakeClient other = h.connect();
  c.send_raw(dump_line(Json{{"type", "REGISTER"}, {"room_id", nullptr}, {"payload", creds("alice")}}) + "\n" +
             dump_line(Json{{"type", "PING"}, {"room_id", nullptr}, {"payload", Json::object()}}) + "\n");
  // Nothing for the waiting connection yet; another connection is served at once.
  EXPECT_TRUE(c.take().empty());
  other.send("PING");
  other.expect("PONG");
  h.advance(kLatency);
  EXPECT_EQ(types_of(c.take()), (std::vector<std::string>{"REGISTER_OK", "PONG"}));
}

TEST(Storage, FiftyLoginsDoNotHoldUpARelay) {
  ServerHarness h(quick_battles(), true, kLatency);
  FakeClient alice = sign_in(h, "alice");
  FakeClient bob = sign_in(h, "bobby");
  alice.send("ROOM_CREATE", Json{{"room_name", "Duel"}, {"max_players", 2}});
  const std::string room_id = alice.skip_to("ROOM_UPDATE")["room_id"];
  bob.send("ROOM_JOIN", Json{{"password", ""}}, room_id);
  bob.send("SEAT_TAKE", Json::object(), room_id);
  alice.send("READY", Json::object(), room_id);
  bob.send("READY", Json::object(), room_id);
  h.advance(0.001);
  ASSERT_FALSE(bob.skip_to("BATTLE_INSPECTION").is_null());
  alice.take();

  std::vector<FakeClient> crowd;
  for (int i = 0; i < 50; ++i) {
    crowd.push_back(h.connect());
    const std::string id = "user" + std::to_string(i);
    crowd.back().send("REGISTER", creds(id));
    crowd.back().send("LOGIN", creds(id));
  }
  const std::size_t jobs_before = h.storage().jobs();
  // While fifty requests wait for the store, every move is relayed at once.
  for (const char* action : {"R", "U", "R'", "U'"}) {
    alice.send("MOVE", Json{{"action", action}}, room_id);
    const Json relayed = bob.skip_to("MOVE");
    ASSERT_FALSE(relayed.is_null());
    EXPECT_EQ(relayed["payload"]["action"], action);
  }
  EXPECT_EQ(h.storage().jobs(), jobs_before);  // the registrations are still the only jobs out
  h.advance(1.0);
  for (auto& c : crowd) EXPECT_FALSE(c.skip_to("LOGIN_OK").is_null());
}

TEST(Storage, AnswersForSessionsThatChangedOrWentAreSafe) {
  ServerHarness h({}, true, kLatency);
  sign_in(h, "alice").send("LOGOUT");
  h.advance(1.0);

  // A login whose connection is gone before the answer: no session, no broadcast.
  FakeClient watcher = sign_in(h, "watch");
  FakeClient gone = h.connect();
  gone.send("LOGIN", creds("alice"));
  gone.hang_up();
  h.advance(1.0);
  EXPECT_TRUE(watcher.take().empty());
  watcher.send("FRIEND_ADD", {{"friend_user_id", "alice"}});
  h.advance(1.0);
  const Json friends = watcher.expect("FRIEND_LIST")["payload"]["friends"];
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends[0]["status"], "offline");

  // Two connections of one account log in at once: the later answer evicts the earlier session.
  FakeClient first = h.connect();
  FakeClient second = h.connect();
  first.send("LOGIN", creds("alice"));
  second.send("LOGIN", creds("alice"));
  h.advance(1.0);
  EXPECT_TRUE(first.closed());
  EXPECT_FALSE(second.closed());
  // The name is the later session's: what the room sends to alice reaches it.
  second.send("ROOM_CREATE");
  const std::string room_id = second.skip_to("ROOM_UPDATE")["room_id"];
  watcher.send("ROOM_JOIN", Json::object(), room_id);
  EXPECT_EQ(second.skip_to("ROOM_UPDATE")["payload"]["players"], Json::array({"alice", "watch"}));
  second.send("ROOM_LEAVE", Json::object(), room_id);

  // An account deleted while its owner's next request waits: that request never runs.
  second.take();
  second.send_raw(
      dump_line(Json{{"type", "DELETE_ACCOUNT"}, {"room_id", nullptr}, {"payload", {{"password", "secret"}}}}) +
      "\n" + dump_line(Json{{"type", "FRIEND_ADD"}, {"room_id", nullptr}, {"payload", {{"friend_user_id", "watch"}}}}) +
      "\n");
  const std::size_t jobs = h.storage().jobs();
  h.advance(1.0);
  EXPECT_EQ(types_of(second.take()), (std::vector<std::string>{"DELETE_ACCOUNT_OK"}));
  EXPECT_TRUE(second.closed());
  // The deletion's second trip (its password is checked between a read and the delete); the
  // waiting FRIEND_ADD adds none.
  EXPECT_EQ(h.storage().jobs(), jobs + 1);
  FakeClient again = h.connect();
  again.send("LOGIN", creds("alice"));
  h.advance(1.0);
  EXPECT_EQ(again.expect("LOGIN_FAIL")["type"], "LOGIN_FAIL");
}

TEST(Fairness, AFloodingConnectionLetsOthersRunBetweenItsTurns) {
  ServerHarness h;
  FakeClient flooder = h.connect();
  FakeClient bystander = h.connect();
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "{\"type\": \"PING\"}\n";
  h->on_data(flooder.fd(), flood);
  h->on_data(bystander.fd(), "{\"type\": \"PING\"}\n");
  // The bystander is answered after one turn of the flood, not after all of it.
  bystander.expect("PONG");
  EXPECT_EQ(flooder.take_raw().size(), static_cast<std::size_t>(LINES_PER_TURN));
  h.scheduler().run_posted();
  EXPECT_EQ(flooder.take_raw().size(), 1000u - LINES_PER_TURN);
}

}  // namespace
}  // namespace vq::test
