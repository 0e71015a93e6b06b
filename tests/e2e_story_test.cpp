// End-to-end stories over TCP against the real binary: accounts, a battle with a replay file,
// a battle beside a crowd of registrations, matchmaking, and a ban that survives a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "base/json_text.h"
#include "support/peer.h"
#include "support/process.h"

namespace vq::test {
namespace {

struct Running {
  explicit Running(std::vector<std::string> extra = {}) : port(free_port()) {
    std::vector<std::string> args{"--port", std::to_string(port), "--host", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<RunningServer>(install, args);
    // If the log never shows "started on", this is false and each test stops at its
    // ASSERT_TRUE(r.started) before it opens any connection.
    started = server->wait_for_log("started on");
  }
  // Declared first, so it is destroyed last: members are destroyed in reverse order, so the server
  // process is torn down before its install.
  ServerInstall install;
  int port;
  std::unique_ptr<RunningServer> server;
  bool started = false;
};

TEST(EndToEndStory, AccountsFriendsAndDeletion) {
  Running r({"--scrambler", "random"});
  ASSERT_TRUE(r.started);
  Peer alice(r.port), bob(r.port);
  // account() registers and logs in, and its returned reply carries player_name; the LOBBY_STATE
  // that follows is consumed so that later next() calls meet the friend replies.
  EXPECT_EQ(alice.account("alice1", "Alice")["payload"]["player_name"], "Alice");
  alice.next("LOBBY_STATE");
  alice.send("FRIEND_ADD", {{"friend_user_id", "bob01"}});
  // bob01 does not exist yet, so the friend request fails before Bob registers.
  EXPECT_EQ(alice.next("ERROR")["payload"]["message"], "User not found");
  bob.send("REGISTER", {{"user_id", "bob01"}, {"password", "pw12"}, {"protocol_version", 1}});
  // A registration without a display name gets its user id as display name.
  EXPECT_EQ(bob.next("REGISTER_OK")["payload"]["display_name"], "bob01");
  alice.send("FRIEND_ADD", {{"friend_user_id", "bob01"}});
  // Bob is registered but not logged in, so his entry in Alice's list reads offline.
  EXPECT_EQ(alice.next("FRIEND_LIST")["payload"]["friends"][0]["status"], "offline");
  bob.send("LOGIN", {{"user_id", "bob01"}, {"password", "pw12"}, {"protocol_version", 1}});
  bob.next("LOGIN_OK");
  // Alice holds Bob as a friend, so his login is pushed to her as a notification.
  Json note = alice.next("FRIEND_NOTIFICATION");
  EXPECT_EQ(note["payload"]["user_id"], "bob01");
  bob.send("UPDATE_PROFILE", {{"display_name", "Bobby"}});
  EXPECT_EQ(bob.next("UPDATE_PROFILE_OK")["payload"]["display_name"], "Bobby");
  bob.send("CHANGE_PASSWORD", {{"old_password", "pw12"}, {"new_password", "pw3456"}});
  bob.next("CHANGE_PASSWORD_OK");
  // Deletion must be confirmed with the new password, which proves the change took effect.
  bob.send("DELETE_ACCOUNT", {{"password", "pw3456"}});
  bob.next("DELETE_ACCOUNT_OK");
  // After deleting the account the server closes Bob's connection itself.
  EXPECT_TRUE(bob.closed_by_peer());
  alice.send("FRIEND_LIST");
  // The deleted account disappears from Alice's friend list, leaving an empty array.
  EXPECT_EQ(alice.next("FRIEND_LIST")["payload"]["friends"], Json::array());
}

TEST(EndToEndStory, BattleWithSpectatorEndsInAReplayFile) {
  Running r({"--scrambler", "random", "--countdown", "200", "--inspection", "300"});
  ASSERT_TRUE(r.started);
  Peer alice(r.port), bob(r.port), carol(r.port);
  alice.account("alice1", "Alice");
  bob.account("bob001", "Bob");
  carol.account("carol1", "Carol");
  alice.send("ROOM_CREATE", {{"room_name", "Duel"}, {"cube_size", 2}});
  const std::string room = alice.next("ROOM_UPDATE")["room_id"];
  bob.send("ROOM_JOIN", Json::object(), room);
  bob.next("ROOM_UPDATE");
  // Role 1 joins as a spectator: Carol is listed under spectators, not seated.
  carol.send("ROOM_JOIN", {{"role", 1}}, room);
  EXPECT_EQ(carol.next("ROOM_UPDATE")["payload"]["spectators"], Json::array({"Carol"}));
  // Bob takes the second seat; once both seated players are ready the countdown and inspection
  // follow, and Carol, as a spectator, sees both.
  bob.send("SEAT_TAKE", Json::object(), room);
  alice.send("READY", Json::object(), room);
  bob.send("READY", Json::object(), room);
  EXPECT_FALSE(carol.next("BATTLE_COUNTDOWN").is_null());
  Json insp = carol.next("BATTLE_INSPECTION");
  EXPECT_FALSE(insp["payload"]["scramble"].get<std::string>().empty());
  // Alice's first move is announced to her opponent as SOLVE_START and relayed to the spectator as
  // MOVE.
  alice.send("MOVE", {{"action", "R"}, {"timestamp", 500}}, room);
  EXPECT_EQ(bob.next("SOLVE_START")["payload"]["player_name"], "Alice");
  EXPECT_EQ(carol.next("MOVE")["payload"]["player_name"], "Alice");
  alice.send("FINISH", {{"time_ms", 9000}, {"move_count", 30}}, room);
  // With Alice finished and Bob giving up, the battle ends and Alice ranks first.
  bob.send("DNF", Json::object(), room);
  Json result = carol.next("BATTLE_RESULT");
  ASSERT_FALSE(result.is_null());
  EXPECT_EQ(result["payload"]["results"][0]["player"], "Alice");
  // The replay folder is nested by room kind, spectator setting and cube size.
  const auto folder = r.install.data() / "saved_replays" / "custom_room" / "spectators_on" / "2x2";
  bool found = false;
  // The replay is written after the result is sent, so the folder is polled up to 100 times with
  // 20 ms sleeps, about two seconds in all.
  for (int i = 0; i < 100 && !found; ++i) {
    found = std::filesystem::is_directory(folder) && !std::filesystem::is_empty(folder);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found) << folder;
  // The return to waiting five seconds later is covered on the virtual clock.
}

TEST(EndToEndStory, FiftyRegistrationsAndLoginsBesideABattleLoseNothing) {
  // The store's answers come from its own thread while the battle goes on; here every account
  // and every move must still arrive, each in its order. (How long nobody waits is measured by
  // the login benchmark, and proven on the virtual clock.)
  Running r({"--scrambler", "random", "--countdown", "100", "--inspection", "100"});
  ASSERT_TRUE(r.started);
  Peer alice(r.port), bob(r.port);
  alice.account("alice1", "Alice");
  bob.account("bob001", "Bob");
  alice.send("ROOM_CREATE", {{"room_name", "Duel"}, {"cube_size", 3}});
  const std::string room = alice.next("ROOM_UPDATE")["room_id"];
  bob.send("ROOM_JOIN", Json::object(), room);
  bob.next("ROOM_UPDATE");
  bob.send("SEAT_TAKE", Json::object(), room);
  alice.send("READY", Json::object(), room);
  bob.send("READY", Json::object(), room);
  ASSERT_FALSE(bob.next("BATTLE_INSPECTION").is_null());

  // kMoves / kCrowd is 4, so a new peer joins before every fourth move: i = 0, 4, …, 196 gives
  // exactly 50 peers spread across the 200 moves.
  constexpr int kCrowd = 50;
  constexpr int kMoves = 200;
  std::vector<std::unique_ptr<Peer>> crowd;
  const char* faces[] = {"R", "U", "F", "L", "D", "B"};
  for (int i = 0; i < kMoves; ++i) {
    if (i % (kMoves / kCrowd) == 0 && static_cast<int>(crowd.size()) < kCrowd) {
      // Registration and login go out together: the connection's login waits for its registration.
      auto& p = crowd.emplace_back(std::make_unique<Peer>(r.port));
      // The id is built after emplace_back, so the peers are crowd1 to crowd50, matching the i + 1
      // used in the checks below.
      const std::string id = "crowd" + std::to_string(crowd.size());
      p->send("REGISTER", {{"user_id", id}, {"password", "secret1"}, {"protocol_version", 1}});
      p->send("LOGIN", {{"user_id", id}, {"password", "secret1"}, {"protocol_version", 1}});
    }
    alice.send("MOVE", {{"action", faces[i % 6]}, {"timestamp", 1000 + i}}, room);
  }
  // Bob must get all 200 moves in the order sent, with the same face and timestamp, despite the
  // registrations interleaved with them.
  for (int i = 0; i < kMoves; ++i) {
    Json move = bob.next("MOVE");
    ASSERT_FALSE(move.is_null()) << "move " << i;
    EXPECT_EQ(move["payload"]["action"], faces[i % 6]);
    EXPECT_EQ(move["payload"]["timestamp"], 1000 + i);
  }
  // Each crowd peer must see its REGISTER_OK before its LOGIN_OK, for its own id.
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    EXPECT_EQ(crowd[i]->next("REGISTER_OK")["payload"]["user_id"], "crowd" + std::to_string(i + 1));
    EXPECT_EQ(crowd[i]->next("LOGIN_OK")["payload"]["player_name"], "crowd" + std::to_string(i + 1));
  }
}

TEST(EndToEndStory, MatchmakingPairsTwoPlayersIntoAHiddenRoom) {
  Running r({"--scrambler", "random"});
  ASSERT_TRUE(r.started);
  Peer a(r.port), b(r.port);
  a.account("mm_a01", "Ann");
  b.account("mm_b01", "Ben");
  // Ann waits alone in the queue and gets only a status reply.
  a.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"avg_time_ms", 20000}});
  a.next("MATCHMAKING_STATUS");
  b.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"avg_time_ms", 21000}});
  // Ben's join with the same cube size pairs him with Ann; he is told first, then put into a room
  // marked hidden.
  Json found = b.next("MATCHMAKING_FOUND");
  EXPECT_EQ(found["payload"]["opponent"], "Ann");
  Json update = b.next("ROOM_UPDATE");
  EXPECT_TRUE(update["payload"]["is_hidden"].get<bool>());
  EXPECT_EQ(a.next("MATCHMAKING_FOUND")["payload"]["opponent"], "Ben");
}

TEST(EndToEndStory, BanSurvivesARestart) {
  // The install and the argument list live outside the block so that the second run reuses the
  // same data folder, port and admin password.
  ServerInstall install;
  const int port = free_port();
  const std::vector<std::string> args{"--port", std::to_string(port), "--host", "127.0.0.1", "--admin-pass", "s3cret"};
  {
    // The first server lives only inside this block, so it is stopped and destroyed before the
    // restart.
    RunningServer server(install, args);
    ASSERT_TRUE(server.wait_for_log("started on"));
    Peer admin(port);
    admin.account("admin1", "Admin");
    // The /login chat command with the admin password grants admin rights, confirmed by
    // ADMIN_STATUS.
    admin.send("CHAT", {{"channel", "Global"}, {"message", "/login s3cret"}});
    admin.next("ADMIN_STATUS");
    admin.send("CHAT", {{"channel", "Global"}, {"message", "/banip 127.0.0.1"}});
    EXPECT_TRUE(admin.closed_by_peer());
    // A SIGTERM stop with exit code 0 must leave the ban list written to disk.
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
  }
  EXPECT_NE(install.read_file("server_data/banlist.json").find("127.0.0.1"), std::string::npos);
  std::filesystem::remove(install.data() / "server.log");  // so that waiting below sees the second run only
  RunningServer again(install, args);
  ASSERT_TRUE(again.wait_for_log("started on"));
  EXPECT_NE(install.read_file("server_data/server.log").find("Loaded 1 banned IPs"), std::string::npos);
  // The TCP connection is accepted, then closed by the server as soon as it sees the banned
  // address.
  Peer refused(port);
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_by_peer());
  EXPECT_TRUE(again.wait_for_log("Rejected banned IP: 127.0.0.1"));
}

}  // namespace
}  // namespace vq::test
