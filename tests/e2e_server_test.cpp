// End-to-end: the real binary in a temporary directory, spoken to over TCP on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <thread>

#include <sys/wait.h>

#include <limits>
#include <stdexcept>

#include "app/cli.h"
#include "base/json_text.h"
#include "net/asio_shell.h"
#include "support/process.h"

namespace vq::test {
namespace {

// The help text is produced by the real binary, so its groups and closing part are checked as an
// operator sees them.
TEST(EndToEnd, HelpShowsGroupsAndEpilogAndPreparesTheDataDirectory) {
  ServerInstall install;
  RunResult r = run_to_end(install, {"--help"});
  EXPECT_EQ(r.exit_status, 0);
  for (const char* text :
       {"Velquar Online Battle Server - Speedcubing multiplayer battle server", "Game Rules",
        "Settings that directly affect gameplay and match rules", "Server System", "Feature Toggles",
        "Server Control", "Commands to manage running server instances", "Max players per room (default: 4)",
        "Solve timeout / DNF time in ms (default: 600000)",
        "Scramble library: cubing (default), kociemba (3x3 only), random (no library)",
        "(uses PID file)\n\nExamples:\n  velquar_server --port 8080                     # Start on port 8080\n",
        "\n\nAdmin Commands (type in chat after /login):\n", "  /listusers             List all registered users"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  // Even a --help run leaves the saved_replays directory in the data directory.
  EXPECT_TRUE(std::filesystem::is_directory(install.data() / "saved_replays"));
  // The scramble sources are not probed for a help text.
  const std::string log = install.read_file("server_data/server.log");
  // No line of either scramble probe may appear after a help run.
  EXPECT_EQ(log.find("INFO: kociemba: "), std::string::npos) << log;
  EXPECT_EQ(log.find("INFO: cubing: "), std::string::npos) << log;
}

// A non-integer player count, an unknown scrambler, an unknown option and a fractional countdown
// each end with status 2 and a usage line plus an error on stderr.
TEST(EndToEnd, MalformedCommandLinesExitWithStatusTwo) {
  ServerInstall install;
  for (std::vector<std::string> args : {std::vector<std::string>{"--players", "x"}, {"--scrambler", "fast"},
                                        {"--no-such-option"}, {"--countdown", "1.5"}}) {
    RunResult r = run_to_end(install, args);
    EXPECT_EQ(r.exit_status, 2) << args[0];
    EXPECT_NE(r.err.find("usage: velquar_server"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
  }
}

// -p and --port set the same value, so the later "2" wins; a flag given twice is the same as once.
TEST(CommandLine, RepeatedOptionsTakeTheLastValue) {
  ParseOutcome p = parse_command_line({"-p", "1", "--port", "2", "--scrambler", "kociemba", "--scrambler", "random",
                                       "--no-chat", "--no-chat"});
  ASSERT_TRUE(p.command_line) << p.err;
  EXPECT_EQ(p.command_line->config.port, 2);
  EXPECT_EQ(p.command_line->config.scrambler_mode, "random");
  EXPECT_FALSE(p.command_line->config.chat_enabled);
}

// The first timer throws at once; the second, 10 ms later, sets the flag and stops the loop, and
// run_for bounds the wait at five seconds.
TEST(AsioShell, AFailingTimerActionLeavesTheLoopRunning) {
  AsioShell shell;
  bool later_ran = false;
  shell.start(0, [] { throw std::runtime_error("broken timer"); });
  shell.start(0.01, [&] {
    later_ran = true;
    shell.io().stop();
  });
  // Had the exception left the loop, run_for would throw here and the second timer would never
  // run.
  EXPECT_NO_THROW(shell.io().run_for(std::chrono::seconds(5)));
  EXPECT_TRUE(later_ran);
}

// With no PID file, --shutdown exits with status 1 and names the path it looked for.
TEST(EndToEnd, ShutdownWithoutPidFileFails) {
  ServerInstall install;
  RunResult r = run_to_end(install, {"--shutdown"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Error: No running Velquar server found (PID file not found).\n  PID file location: " +
                       (install.data() / "velquar_server.pid").string() + "\n");
}

TEST(EndToEnd, ShutdownRefusesAProcessThatIsNotAServer) {
  ServerInstall install;
  std::filesystem::create_directories(install.data());
  {
    std::ofstream(install.data() / "velquar_server.pid") << ::getppid();  // the test runner's parent
  }
  const int parent = static_cast<int>(::getppid());
  std::ifstream cmd("/proc/" + std::to_string(parent) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
  // A parent whose command line mentions the server name could be taken for a server, so the test
  // is skipped then.
  if (cmdline.find("velquar") != std::string::npos || cmdline.find("Velquar") != std::string::npos) GTEST_SKIP();
  RunResult r = run_to_end(install, {"--shutdown"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error: Process " + std::to_string(parent) + " is NOT a Velquar server. Aborting shutdown."),
            std::string::npos);
  // The refused PID file is removed all the same.
  EXPECT_FALSE(std::filesystem::exists(install.data() / "velquar_server.pid"));
}

TEST(EndToEnd, ShutdownCleansUpAPidFileThatNamesNoProcess) {
  // The id of a child that has ended and been reaped.
  const pid_t child = ::fork();
  // The child exits at once; waitpid reaps it, so its id names no running process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // Twice the largest pid_t plus 3 does not fit in a pid_t: with a 32-bit pid_t, 2147483647 * 2 +
  // 3 = 4294967297.
  const std::string too_large = std::to_string(static_cast<long long>(std::numeric_limits<pid_t>::max()) * 2 + 3);
  // Each of these values must be reported as not running and its PID file removed.
  for (const std::string& pid : {std::to_string(child), std::string("0"), std::string("-1"), too_large}) {
    ServerInstall install;
    std::filesystem::create_directories(install.data());
    std::ofstream(install.data() / "velquar_server.pid") << pid;
    RunResult r = run_to_end(install, {"--shutdown"});
    EXPECT_EQ(r.exit_status, 1) << pid;
    EXPECT_EQ(r.out, "Error: Process " + pid + " is not running. Cleaning up stale PID file.\n") << pid;
    EXPECT_FALSE(std::filesystem::exists(install.data() / "velquar_server.pid")) << pid;
  }
}

TEST(EndToEnd, BannerPingAndShutdownCommand) {
  ServerInstall install;
  const int port = free_port();
  RunningServer server(install, {"--port", std::to_string(port), "--host", "127.0.0.1", "--ip-limit", "0",
                                 "--no-chat", "--countdown", "5000", "--scrambler", "random"});
  ASSERT_TRUE(server.wait_for_log("started on 127.0.0.1:" + std::to_string(port)));
  const std::string out = server.out();
  // The banner opens with a rule of 60 '=' characters and a newline, 61 characters in all.
  EXPECT_EQ(out.substr(0, 61), std::string(60, '=') + "\n");
  for (const std::string& line : std::vector<std::string>{"  Velquar Online Battle Server v6.0.0\n", "  Listening on 127.0.0.1:" + std::to_string(port) + "\n",
        "  Countdown:         5000ms\n", "  IP limit:          Unlimited\n", "  Chat:              Disabled\n",
        "  Admin auth:        Disabled (no --admin-pass)\n", "  Scrambler mode:    random\n",
        "  \u2500\u2500\u2500 Game Rules \u2500\u2500\u2500\n", "  Shutdown:          velquar_server --shutdown\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  // The banner has exactly 30 newlines, so an added or lost line fails here.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 30);
  // The PID file holds the server's id with nothing after it.
  EXPECT_EQ(install.read_file("server_data/velquar_server.pid"), std::to_string(server.pid()));

  TcpClient c(port);
  ASSERT_TRUE(c.connected());
  c.write("{\"type\":");
  // The pause lets the first fragment arrive on its own, so the server must keep it until the rest
  // of the line comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.write("\"PING\"}\n{\"type\": \"LOGOUT\"}\n");
  auto pong = c.read_line();
  ASSERT_TRUE(pong.has_value());
  // Only the prefix is compared, since server_time depends on the clock; rfind from position 0 is
  // a starts-with test.
  EXPECT_EQ(pong->rfind("{\"type\": \"PONG\", \"room_id\": null, \"payload\": {\"server_time\": ", 0), 0u) << *pong;
  auto err = c.read_line();
  ASSERT_TRUE(err.has_value());
  // LOGOUT before login is answered with this exact envelope.
  EXPECT_EQ(*err, "{\"type\": \"ERROR\", \"room_id\": null, \"payload\": {\"message\": \"Not authenticated\"}}");

  // The --shutdown run reads the PID file and signals the server named there.
  RunResult r = run_to_end(install, {"--shutdown"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Shutdown signal sent to Velquar server (PID=" + std::to_string(server.pid()) +
                       ").\nServer will shut down gracefully.\n");
  // The server must then exit by itself with status 0 within ten seconds.
  EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(c.closed_by_peer());
  const std::string log = install.read_file("server_data/server.log");
  EXPECT_NE(log.find("INFO: Signal 15 received, shutting down..."), std::string::npos);
  EXPECT_NE(log.find("INFO: Server stopped."), std::string::npos);
  // A graceful stop removes the PID file.
  EXPECT_FALSE(std::filesystem::exists(install.data() / "velquar_server.pid"));
}

TEST(EndToEnd, SigintStopsAHostNamedServerAndABusyPortFailsTheSecondStart) {
  ServerInstall install;
  const int port = free_port();
  // A host name is resolved to its address.
  RunningServer first(install, {"--port", std::to_string(port), "--host", "localhost"});
  // The log shows the host as given, not the address it was resolved to.
  ASSERT_TRUE(first.wait_for_log("started on localhost:" + std::to_string(port)));
  {
    // The block closes this client before the second start.
    TcpClient c(port);
    ASSERT_TRUE(c.connected());
    c.write("{\"type\": \"PING\"}\n");
    EXPECT_TRUE(c.read_line().has_value());
  }
  // The port is still held by the first server, so the second start fails with status 1.
  RunResult second = run_to_end(install, {"--port", std::to_string(port), "--host", "127.0.0.1"});
  EXPECT_EQ(second.exit_status, 1);
  // SIGINT is logged as signal 2 and stops the server with status 0, like SIGTERM.
  EXPECT_EQ(first.signal_and_wait(SIGINT), 0);
  const std::string log = install.read_file("server_data/server.log");
  EXPECT_NE(log.find("INFO: Signal 2 received, shutting down..."), std::string::npos);
  EXPECT_NE(log.find("INFO: Server stopped."), std::string::npos);
}

}  // namespace
}  // namespace vq::test

namespace vq::test {
namespace {

// The scramble sources start only for a server that is about to serve: a stand-in `node` on
// the search path leaves a mark when anything starts it.
TEST(EndToEnd, OnlyAServingServerStartsTheScrambleSources) {
  ServerInstall install;
  const std::filesystem::path bin = install.dir() / "fake_bin";
  std::filesystem::create_directory(bin);
  const std::filesystem::path mark = install.dir() / "node_started";
  {
    std::ofstream node(bin / "node");
    // The script named node only leaves the mark and exits with status 1.
    node << "#!/bin/sh\ntouch '" << mark.string() << "'\nexit 1\n";
  }
  // owner_all makes the script executable.
  std::filesystem::permissions(bin / "node", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  // The fake directory is put first, so a lookup of node on the search path finds the script.
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  EXPECT_EQ(run_to_end(install, {"--help"}).exit_status, 0);
  EXPECT_EQ(run_to_end(install, {"--shutdown"}).exit_status, 1);
  EXPECT_EQ(run_to_end(install, {"--players", "x"}).exit_status, 2);
  // Neither a help run, a shutdown run nor a rejected command line started node.
  EXPECT_FALSE(std::filesystem::exists(mark));
  {
    RunningServer server(install, {"--host", "127.0.0.1", "--port", std::to_string(free_port())});
    EXPECT_TRUE(server.wait_for_log("started on"));
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
  }
  setenv("PATH", saved.c_str(), 1);
  // The serving server started node at least once.
  EXPECT_TRUE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace vq::test
