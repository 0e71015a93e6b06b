// End to end over TCP: a 4x4x4 battle gets its scramble from the `cubing` worker beside the
// binary; with no Node.js on PATH the probe says so and battles use the built-in scramblers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/node.h"
#include "support/peer.h"
#include "support/process.h"

namespace vq::test {
namespace {

namespace fs = std::filesystem;


// Two players start a battle in a new 4x4x4 room; the BATTLE_INSPECTION payload.
Json battle_on_four(int port, const std::string& tag) {
  // The tag keeps the account and room names of one call apart from those of another.
  Peer a(port), b(port);
  a.account("a_" + tag);
  b.account("b_" + tag);
  a.send("ROOM_CREATE", {{"room_name", "Big " + tag}, {"cube_size", 4}});
  const Json update = a.next("ROOM_UPDATE");
  // A null update means no ROOM_UPDATE was read; returning null lets the caller's ASSERT_FALSE
  // report it instead of indexing into null.
  if (update.is_null()) return nullptr;
  const std::string room = update["room_id"];
  b.send("ROOM_JOIN", Json::object(), room);
  b.next("ROOM_UPDATE");
  b.send("SEAT_TAKE", Json::object(), room);
  a.send("READY", Json::object(), room);
  b.send("READY", Json::object(), room);
  // The 100 ms countdown from serving_args passes before inspection begins.
  const Json inspection = a.next("BATTLE_INSPECTION");
  return inspection.is_null() ? Json(nullptr) : inspection["payload"];
}

// A server installed with the worker script beside it and the `cubing` package in reach.
struct ScrambleInstall {
  ServerInstall install;
  explicit ScrambleInstall(const std::optional<fs::path>& modules) {
    // VELQUAR_BUILD_DIR comes from the build; the worker script is copied into the install
    // directory so that it sits beside the binary.
    fs::copy_file(fs::path(VELQUAR_BUILD_DIR) / "cubing_worker.mjs", install.dir() / "cubing_worker.mjs");
    // With no module directory, no node_modules link is made.
    if (modules) fs::create_directory_symlink(*modules, install.dir() / "node_modules");
  }
};

// A 100 ms countdown keeps each battle's wait for inspection short.
std::vector<std::string> serving_args(int port) {
  return {"--host", "127.0.0.1", "--countdown", "100", "--port", std::to_string(port)};
}

TEST(EndToEndScramble, CubingServesBigCubes) {
  // A non-empty reason from worker_skip_reason skips the test rather than failing it.
  if (const std::string why = worker_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  ScrambleInstall s(cubing_modules());
  const int port = free_port();
  RunningServer server(s.install, serving_args(port));
  ASSERT_TRUE(server.wait_for_log("started on"));
  EXPECT_TRUE(
      server.wait_for_log("INFO: cubing: Available (WCA-compliant scrambles enabled)", std::chrono::seconds(1)));
  // The battle is started only once the pools are reported filled.
  ASSERT_TRUE(server.wait_for_log("INFO: cubing: scramble pools filled", std::chrono::seconds(120)));
  const Json inspection = battle_on_four(port, "one");
  ASSERT_FALSE(inspection.is_null());
  EXPECT_EQ(inspection["scramble_source"], "cubing");
  const std::string scramble = inspection["scramble"];
  std::istringstream in(scramble);
  // A face letter, an optional w, then an optional ' or 2: "Rw2" and "F'" match, "x" and "R3" do
  // not.
  const std::regex move("[RULFDB]w?['2]?");
  int count = 0;
  for (std::string m; in >> m; ++count) EXPECT_TRUE(std::regex_match(m, move)) << scramble;
  EXPECT_GE(count, 30) << scramble;
  EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

TEST(EndToEndScramble, WithoutNodeBattlesUseTheBuiltInScramblers) {
  // The modules are still linked, so the missing node on the search path is the only thing that
  // can turn cubing off.
  ScrambleInstall s(cubing_modules());
  const int port = free_port();
  const fs::path empty_bin = s.install.dir() / "empty_bin";
  fs::create_directory(empty_bin);
  // PATH names only an empty directory, so no node can be found.
  RunningServer server(s.install, serving_args(port), {{"PATH", empty_bin.string()}});
  ASSERT_TRUE(server.wait_for_log("started on"));
  // The log is read straight after start; the test relies on the probe result being logged by
  // then.
  EXPECT_NE(s.install.read_file("server_data/server.log")
                .find("INFO: cubing: Not available (node not found on the executable search path), "
                      "using simple random-move scrambler"),
            std::string::npos);
  const Json inspection = battle_on_four(port, "two");
  ASSERT_FALSE(inspection.is_null());
  EXPECT_EQ(inspection["scramble_source"], "Simple Random Move");
  std::istringstream in(inspection["scramble"].get<std::string>());
  int count = 0;
  for (std::string m; in >> m;) ++count;
  // The built-in random-move scrambler gives exactly 40 moves here.
  EXPECT_EQ(count, 40);
  EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

}  // namespace
}  // namespace vq::test
