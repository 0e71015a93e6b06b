// End-to-end: what the server confirmed survives SIGKILL, and SIGTERM says goodbye.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/peer.h"
#include "support/process.h"

namespace vq::test {
namespace {

// The admin logs in and bans an address, then the server is killed with SIGKILL; a second run on
// the same install must still list the ban, and SIGTERM on that run must send a notice before
// closing.
TEST(EndToEndFaults, AConfirmedBanSurvivesSigkillAndSigtermSaysGoodbye) {
  ServerInstall install;
  const int port = free_port();
  const std::vector<std::string> args{"--port", std::to_string(port), "--host", "127.0.0.1", "--admin-pass", "s3cret"};
  {
    RunningServer server(install, args);
    ASSERT_TRUE(server.wait_for_log("started on"));
    Peer admin(port);
    admin.account("admin1", "Admin");
    admin.send("CHAT", {{"channel", "Global"}, {"message", "/login s3cret"}});
    admin.next("ADMIN_STATUS");
    admin.send("CHAT", {{"channel", "Global"}, {"message", "/banip 10.9.9.9"}});
    Json reply;
    // Up to five CHAT replies are read, skipping the login confirmation, so the ban reply is found
    // whatever order the two replies arrive in.
    for (int i = 0; i < 5; ++i) {
      reply = admin.next("CHAT");
      if (reply["payload"]["message"] != "\u2705 Admin authentication successful.") break;
    }
    EXPECT_EQ(reply["payload"]["message"], "\U0001F528 Banned IP 10.9.9.9. Kicked: []");
    // SIGKILL ends the process with no chance to write anything more, so the ban is in the file
    // below only if it was written before the reply.
    server.signal_and_wait(SIGKILL);
  }
  // The reply came only once the file was on disk.
  EXPECT_NE(install.read_file("server_data/banlist.json").find("10.9.9.9"), std::string::npos);

  std::filesystem::remove(install.data() / "server.log");  // so that waiting below sees the second run only
  // Same install and arguments: the second run starts on the files the killed one left behind.
  RunningServer again(install, args);
  ASSERT_TRUE(again.wait_for_log("started on"));
  Peer player(port);
  player.account("player1", "Player");
  EXPECT_EQ(again.signal_and_wait(SIGTERM), 0);
  // This notice is read after the process has exited, so the server must have sent it before
  // closing the connection.
  EXPECT_EQ(player.next("CHAT")["payload"]["message"], "\u26A0\uFE0F The server is stopping. Please reconnect later.");
  EXPECT_TRUE(player.closed_by_peer());
  const std::string log = install.read_file("server_data/server.log");
  EXPECT_NE(log.find("INFO: Signal 15 received, shutting down..."), std::string::npos);
  EXPECT_NE(log.find("INFO: Server stopped."), std::string::npos);
}

}  // namespace
}  // namespace vq::test
