// End-to-end through the web door of the real binary: a browser-style WebSocket player and a
// TCP player battle each other; health and metrics show the battle; the replay is served.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <thread>

#include "support/peer.h"
#include "support/process.h"
#include "support/web_client.h"

namespace vq::test {
namespace {

TEST(EndToEndWeb, AWebSocketPlayerBattlesATcpPlayerAndTheReplayIsServed) {
  ServerInstall install;
  const int port = free_port();
  // free_port can return the same port twice, so it is drawn again until the web port differs from
  // the TCP port.
  int web_port = free_port();
  while (web_port == port) web_port = free_port();
  RunningServer server(install, {"--port", std::to_string(port), "--host", "127.0.0.1", "--web-port",
                                 std::to_string(web_port), "--scrambler", "random", "--countdown", "200",
                                 "--inspection", "300"});
  ASSERT_TRUE(server.wait_for_log("started on"));
  EXPECT_TRUE(server.wait_for_log("Web door open on http://127.0.0.1:" + std::to_string(web_port)));

  // The second argument is the origin the WebSocket client presents: here the door's own address.
  WsClient alice(web_port, "http://127.0.0.1:" + std::to_string(web_port));
  ASSERT_TRUE(alice.open());
  Peer bob(port);
  // Alice plays through the WebSocket door and Bob over plain TCP; each sees the other's moves.
  alice.account("alice1", "Alice");
  bob.account("bob001", "Bob");
  alice.send("ROOM_CREATE", {{"room_name", "Door duel"}, {"cube_size", 2}});
  const Json update = alice.next("ROOM_UPDATE");
  ASSERT_FALSE(update.is_null());
  const std::string room = update["room_id"];
  bob.send("ROOM_JOIN", Json::object(), room);
  bob.next("ROOM_UPDATE");
  bob.send("SEAT_TAKE", Json::object(), room);
  alice.send("READY", Json::object(), room);
  bob.send("READY", Json::object(), room);
  EXPECT_FALSE(alice.next("BATTLE_COUNTDOWN").is_null());
  EXPECT_FALSE(alice.next("BATTLE_INSPECTION").is_null());
  alice.send("MOVE", {{"action", "R"}, {"timestamp", 500}}, room);
  EXPECT_EQ(bob.next("MOVE")["payload"]["player_name"], "Alice");
  bob.send("MOVE", {{"action", "U"}, {"timestamp", 600}}, room);
  EXPECT_EQ(alice.next("MOVE")["payload"]["player_name"], "Bob");

  // The battle is in progress: health and metrics say so.
  const HttpReply health = http_request(web_port, "/healthz");
  ASSERT_EQ(health.status, 200);
  const Json h = Json::parse(health.body);
  // Mid-battle the health report counts one battle, one connection of each kind and both users
  // logged in.
  EXPECT_EQ(h["battles_in_progress"], 1);
  EXPECT_EQ(h["connections"]["websocket"], 1);
  EXPECT_EQ(h["connections"]["tcp"], 1);
  EXPECT_EQ(h["logged_in_users"], 2);
  const auto samples = parse_prometheus(http_request(web_port, "/metrics").body);
  // The battle may be in any of these phases when sampled, so the three phase gauges are summed
  // and must total exactly one.
  double in_battle = 0;
  for (const char* phase : {"countdown", "inspection", "solving"})
    in_battle += prom_value(samples, "velquar_battles", {{"phase", phase}});
  EXPECT_EQ(in_battle, 1);
  // Exactly two MOVE messages came in, one from each player.
  EXPECT_EQ(prom_value(samples, "velquar_messages_in_total", {{"type", "MOVE"}}), 2);
  EXPECT_EQ(prom_value(samples, "velquar_scrambles_total", {{"source", "Simple Random Move"}}), 1);
  // Outgoing MOVE relays are at least two, each player's move having gone to the other.
  EXPECT_GE(prom_value(samples, "velquar_messages_out_total", {{"type", "MOVE"}}), 2);
  // The loop-stall gauge must be present with a number.
  EXPECT_FALSE(std::isnan(prom_value(samples, "velquar_loop_stall_seconds_max")));

  alice.send("FINISH", {{"time_ms", 9000}, {"move_count", 30}}, room);
  bob.send("DNF", Json::object(), room);
  const Json result = alice.next("BATTLE_RESULT");
  ASSERT_FALSE(result.is_null());
  EXPECT_EQ(result["payload"]["results"][0]["player"], "Alice");

  Json list;
  // The replay is written after the result, so the listing is polled up to 100 times, 20 ms apart.
  for (int i = 0; i < 100; ++i) {
    list = Json::parse(http_request(web_port, "/replays/").body);
    if (!list.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(list.size(), 1u);
  const std::string path = list[0]["path"];
  // rfind with position 0 checks a prefix: the path starts with the room kind, spectator and cube
  // size folders.
  EXPECT_EQ(path.rfind("custom_room/spectators_on/2x2/battle_", 0), 0u) << path;
  HttpReply replay = http_request(web_port, "/replays/" + path);
  ASSERT_EQ(replay.status, 200);
  EXPECT_EQ(replay.headers["content-type"], "application/json");
  // The served body must be byte-for-byte the file under server_data.
  EXPECT_EQ(replay.body, install.read_file("server_data/saved_replays/" + path));
  EXPECT_EQ(Json::parse(replay.body)["room_name"], "Door duel");
  // The listing's size field must equal the number of bytes served.
  EXPECT_EQ(list[0]["bytes"], replay.body.size());

  EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

// The help text lists both web options, and a server started without --web-port never logs that
// the door is open.
TEST(EndToEndWeb, TheDoorIsOffUnlessAskedForAndItsOptionsAreInTheHelp) {
  ServerInstall install;
  RunResult help = run_to_end(install, {"--help"});
  EXPECT_NE(help.out.find("--web-port PORT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--web-origin ORIGIN"), std::string::npos);
  const int port = free_port();
  RunningServer server(install, {"--port", std::to_string(port), "--host", "127.0.0.1"});
  ASSERT_TRUE(server.wait_for_log("started on"));
  EXPECT_EQ(install.read_file("server_data/server.log").find("Web door"), std::string::npos);
  EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

}  // namespace
}  // namespace vq::test
