// Faults lose nothing that was confirmed: a full disk, a read-only file or a failed rename while
// the ban list or a replay is written, and data files that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/file_util.h"
#include "base/log.h"
#include "services/core.h"
#include "support/battle_room.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

// A chat payload on the Global channel, the channel through which slash commands are sent.
Json say(const std::string& text) { return Json{{"channel", "Global"}, {"message", text}}; }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The system replies a connection has received (other messages are skipped).
std::vector<std::string> system_lines(FakeClient& c) {
  // take() drains what the client has received, so messages skipped here are gone for later calls.
  std::vector<std::string> out;
  for (const Json& m : c.take()) {
    if (m["type"] == "CHAT" && m["payload"]["channel"] == "System") out.push_back(m["payload"]["message"]);
  }
  return out;
}

// Files in a directory tree whose names contain `part`.
std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir, const std::string& part) {
  std::vector<std::filesystem::path> out;
  // With an error_code the iterator does not throw; a missing directory simply yields no files.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
  }
  return out;
}

struct Faults : ::testing::Test {
  // Clears any injected faults even when an assertion ends a test early, so they do not leak into
  // later tests.
  ~Faults() override { clear_file_faults(); }
  static ServerConfig admin_config() {
    ServerConfig c;
    c.admin_pass = "s3cret pass";
    return c;
  }
  // The admin password contains a space, so the whole rest of the /login line must count as the
  // password.
  void make_admin(ServerHarness& h, FakeClient& root) {
    h.log_in(root, "root");
    root.send("CHAT", say("/login s3cret pass"));
    ASSERT_EQ(system_lines(root), std::vector<std::string>{"\u2705 Admin authentication successful."});
  }
};

TEST_F(Faults, BanIsConfirmedOnlyOnceTheListIsOnDisk) {
  ServerHarness h(admin_config());
  auto root = h.connect("127.0.0.1");
  make_admin(h, root);
  auto bob = h.connect("10.0.0.5");
  // Storage answers now take 0.5 on the harness clock, so writing the ban list is delayed.
  h.storage().set_latency(0.5);

  root.send("CHAT", say("/banip 10.0.0.5"));
  // The ban holds at once; the answer waits for the file, and so do later commands.
  EXPECT_TRUE(bob.closed());
  EXPECT_TRUE(h.connect("10.0.0.5").closed());
  root.send("CHAT", say("/listban"));
  EXPECT_TRUE(system_lines(root).empty());
  h.advance(0.5);
  // Halfway, the file already holds the new ban but no reply has been sent.
  EXPECT_EQ(read_file(h.paths().banlist_file), "{\n  \"banned_ips\": [\n    \"10.0.0.5\"\n  ]\n}");
  h.advance(0.5);
  // The ban reply and the /listban reply arrive together, in the order sent, only after the write
  // completed.
  EXPECT_EQ(system_lines(root),
            (std::vector<std::string>{"\U0001F528 Banned IP 10.0.0.5. Kicked: ['fd=" + std::to_string(bob.fd()) + "']",
                                      "\U0001F4CB Banned IPs (1):\n10.0.0.5"}));
}

TEST_F(Faults, BanListThatCannotBeWrittenIsReportedAndKeptAsItWas) {
  struct Case {
    const char* name;
    // A pointer to the FileFaults errno field this case sets, so one loop can fail each file step.
    int FileFaults::*failing;
    int err;
    const char* reason;
  };
  const Case cases[] = {
      {"full disk", &FileFaults::write_errno, ENOSPC, "No space left on device"},
      {"read-only file", &FileFaults::open_errno, EROFS, "Read-only file system"},
      {"failed rename", &FileFaults::rename_errno, EIO, "Input/output error"},
      {"directory sync", &FileFaults::dir_sync_errno, EIO, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness h(admin_config());
    auto root = h.connect("127.0.0.1");
    make_admin(h, root);
    root.send("CHAT", say("/banip 1.1.1.1"));
    // Discards the reply to the first ban, which was saved normally and serves as the baseline
    // file.
    root.take();
    const std::string before = read_file(h.paths().banlist_file);

    FileFaults f;
    // Sets the selected errno field; path_contains limits the fault to paths under server_data.
    f.*c.failing = c.err;
    f.path_contains = "server_data";
    inject_file_faults(f);
    root.send("CHAT", say("/banip 2.2.2.2"));
    const auto replies = system_lines(root);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("\u26A0\uFE0F Banned IP 2.2.2.2. Kicked: []. In effect until the server stops, but NOT "
                               "saved to the ban list file: ",
                               0),
              0u)
        << replies[0];
    EXPECT_NE(replies[0].find(c.reason), std::string::npos) << replies[0];
    EXPECT_TRUE(h.connect("2.2.2.2").closed());
    // A failed directory sync comes after the rename, so the file may already hold the new list
    // and its contents are not checked in that case.
    if (c.failing != &FileFaults::dir_sync_errno) {
      EXPECT_EQ(read_file(h.paths().banlist_file), before);
    }
    // A failed save must not leave a .tmp file beside the ban list.
    EXPECT_TRUE(files_named(h.paths().banlist_file.parent_path(), ".tmp").empty());

    root.send("CHAT", say("/unban 1.1.1.1"));
    const auto unban = system_lines(root);
    ASSERT_EQ(unban.size(), 1u);
    EXPECT_EQ(unban[0].rfind("\u26A0\uFE0F Unbanned IP: 1.1.1.1. In effect until the server stops, but NOT saved", 0),
              0u)
        << unban[0];

    // Once the disk is well again the next change saves everything in effect.
    clear_file_faults();
    root.send("CHAT", say("/banip 3.3.3.3"));
    EXPECT_EQ(system_lines(root), std::vector<std::string>{"\U0001F528 Banned IP 3.3.3.3. Kicked: []"});
    EXPECT_EQ(read_file(h.paths().banlist_file), "{\n  \"banned_ips\": [\n    \"2.2.2.2\",\n    \"3.3.3.3\"\n  ]\n}");
  }
}

TEST_F(Faults, UnreadableBanListIsMovedAsideNeverWrittenOver) {
  // The harness clock's local time is UTC: 2025-06-15 15:06:40.
  const std::string stamp = ".unreadable-20250615-150640";
  const std::string broken = "{\"banned_ips\": [\"5.5.5.5\"";
  std::filesystem::path file;
  // Writes the broken list and an earlier aside file with the same stamp, so the server must
  // choose the -2 suffix instead of overwriting it.
  auto leave = [&](const std::string& text) {
    return [&, text](const Paths& paths) {
      file = paths.banlist_file;
      write_file(file, text);
      write_file(file.string() + stamp, "an earlier one");
    };
  };
  {
    ServerHarness h(admin_config(), true, 0.0, {}, leave(broken));
    const std::filesystem::path aside = file.string() + stamp + "-2";
    EXPECT_EQ(read_file(aside), broken);
    EXPECT_EQ(read_file(file.string() + stamp), "an earlier one");
    EXPECT_TRUE(h.logged("ERROR: Unreadable ban list " + file.string() + " kept as " + aside.string() +
                         "; starting with no bans"));
    EXPECT_FALSE(h.connect("5.5.5.5").closed());
    // The next ban writes a fresh file; the kept one stays.
    auto root = h.connect("127.0.0.1");
    make_admin(h, root);
    root.send("CHAT", say("/banip 6.6.6.6"));
    EXPECT_EQ(system_lines(root), std::vector<std::string>{"\U0001F528 Banned IP 6.6.6.6. Kicked: []"});
    EXPECT_EQ(read_file(aside), broken);
  }
  {
    // When it cannot even be moved aside, it is not written over: bans hold but are not saved.
    FileFaults f;
    // Only the rename to an .unreadable- name fails, and the faults are cleared right after start,
    // so only moving aside is hit.
    f.rename_errno = EACCES;
    f.path_contains = ".unreadable-";
    inject_file_faults(f);
    ServerHarness h(admin_config(), true, 0.0, {}, leave(broken));
    clear_file_faults();
    auto root = h.connect("127.0.0.1");
    make_admin(h, root);
    root.send("CHAT", say("/banip 6.6.6.6"));
    const auto replies = system_lines(root);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("NOT saved to the ban list file: the unreadable ban list " + file.string() +
                              " could not be moved aside"),
              std::string::npos)
        << replies[0];
    EXPECT_TRUE(h.connect("6.6.6.6").closed());
    // The broken file remains as it was; the new ban lives in memory only.
    EXPECT_EQ(read_file(file), broken);
  }
}

// Unlike system_lines, keeps chat messages from every channel.
std::vector<std::string> chat_texts(FakeClient& c) {
  std::vector<std::string> out;
  for (const Json& m : c.take()) {
    if (m["type"] == "CHAT") out.push_back(m["payload"]["message"]);
  }
  return out;
}

TEST_F(Faults, ReplayThatCannotBeWrittenIsKeptAndRetriedUntilSaved) {
  ServerConfig config;
  config.scrambler_mode = scramble::RANDOM_MODE;
  ServerHarness h(config, /*start=*/true);
  BattleRoom room(h, {"alice", "bob"});
  FileFaults full;
  full.write_errno = ENOSPC;
  full.path_contains = "saved_replays";
  // With three failures, attempts run at 0, 1 and 3 on the harness clock, and the fourth, at 7,
  // succeeds.
  full.times = 3;  // the first write and two retries fail
  inject_file_faults(full);
  room.start();
  room.everybody_gives_up();
  const std::string retry = "\u26A0\uFE0F The replay of this battle could not be saved yet. The server keeps trying.";
  for (const char* name : {"alice", "bob"}) EXPECT_EQ(chat_texts(room[name]), std::vector<std::string>{retry});
  const auto replays = [&] { return files_named(h.paths().replay_dir, "battle_"); };
  EXPECT_TRUE(replays().empty());
  // Back-off: 1 s, then 2 s, then 4 s.
  h.advance(1.0 + 2.0);
  EXPECT_TRUE(replays().empty());
  h.advance(4.0);
  ASSERT_EQ(replays().size(), 1u);
  EXPECT_TRUE(files_named(h.paths().replay_dir, ".tmp").empty());
  for (const char* name : {"alice", "bob"}) {
    EXPECT_EQ(chat_texts(room[name]), std::vector<std::string>{"\u2705 The replay of this battle has now been saved."});
  }
  clear_file_faults();

  // A replay that is still unsaved when the server stops is named in the log.
  inject_file_faults(full);
  h.advance(10);
  room["alice"].send("READY", Json::object(), room.id());
  room.to_phase(RoomState::RESULT);
  h.logs();
  h->stop();
  const auto logs = h.logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.rfind("ERROR: Replay custom_room/", 0) == 0 &&
           l.find("could not be saved before the server stopped") != std::string::npos;
  }));
}

// Three stale .tmp files and one real replay are left before start: each .tmp is removed and
// logged, and the replay stays.
TEST_F(Faults, StaleTemporaryFilesAreRemovedAtStart) {
  std::vector<std::filesystem::path> stale;
  ServerHarness h({}, true, 0.0, {}, [&](const Paths& paths) {
    const auto folder = paths.replay_dir / "custom_room" / "spectators_on" / "3x3";
    std::filesystem::create_directories(folder);
    stale = {folder / ".replay_write.tmp", paths.replay_dir / ".replay_write.tmp",
             paths.banlist_file.string() + ".tmp"};
    for (const auto& f : stale) write_file(f, "half");
    write_file(folder / "battle_20250101_000000_x.json", "{}");
  });
  for (const auto& f : stale) {
    EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(h.logged("INFO: Removed stale temporary file " + f.string()));
  }
  EXPECT_EQ(files_named(h.paths().replay_dir, "battle_").size(), 1u);
}

TEST_F(Faults, StoppingAnswersWhatTheStorageHoldsBeforeTheLastMessage) {
  const std::string stopping = "\u26A0\uFE0F The server is stopping. Please reconnect later.";
  // With latency 1 the registration answer arrives before the drain limit; with 5 it does not, and
  // the stop goes ahead without it, logging a warning.
  for (const double latency : {1.0, 5.0}) {
    SCOPED_TRACE(latency);
    ServerHarness h;
    auto alice = h.connect();
    h.log_in(alice, "alice");
    auto newbie = h.connect();
    h.storage().set_latency(latency);
    newbie.send("REGISTER",
                Json{{"user_id", "newbie"}, {"password", kTestPassword}, {"protocol_version", PROTOCOL_VERSION}});
    bool stopped = false;
    h->drain([&] { stopped = true; });
    newbie.send("PING");  // taken after the stop began: not handled
    // The registration answer is still pending at 0.9, so the drain has not finished.
    h.advance(0.9);
    EXPECT_FALSE(stopped);
    h.advance(DRAIN_LIMIT_S);
    EXPECT_TRUE(stopped);
    if (latency < DRAIN_LIMIT_S) {
      EXPECT_EQ(types_of(newbie.take()), std::vector<std::string>{"REGISTER_OK"});
    } else {
      EXPECT_TRUE(h.logged("WARNING: Storage answers still pending after 3 s; stopping without them"));
    }
    // In both cases the logged-in user gets the stopping notice.
    EXPECT_EQ(chat_texts(alice), std::vector<std::string>{stopping});
  }
}

}  // namespace
}  // namespace vq::test
