// Hostile-client stories: each one tries a way in which one client could stall, flood or harm the
// others, and checks what the server does about it (answered or not, dropped or not), never how
// long it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/cli.h"
#include "base/json_parse.h"
#include "base/log.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

// A null message, as when none arrived, yields an empty text; otherwise the payload's message,
// empty if it has none.
std::string error_of(const Json& m) { return m.is_null() ? "" : m["payload"].value("message", ""); }

// A server with logged-in clients by name.
struct Lobby {
  // Clients live in a deque so that the pointers in by_name stay valid as more are added.
  explicit Lobby(ServerConfig config = {}, bool start = true) : h(config, start) {}
  ServerHarness h;
  std::deque<FakeClient> clients;
  std::map<std::string, FakeClient*> by_name;

  FakeClient& add(const std::string& name, const std::string& host = "127.0.0.1") {
    clients.push_back(h.connect(host));
    h.log_in(clients.back(), name);
    by_name[name] = &clients.back();
    return clients.back();
  }
  // at throws for a name that was never added.
  FakeClient& operator[](const std::string& name) { return *by_name.at(name); }
  // Discards every client's pending messages and the logs so far, so the next check starts from
  // silence.
  void drain() {
    for (auto& c : clients) c.take();
    h.logs();
  }
};

// An object of `keys` distinct members in one line.
std::string many_keys(std::size_t keys) {
  std::string line = "{\"type\": \"PING\", \"payload\": {";
  // The first key gets no leading comma; many_keys(2) gives {"type": "PING", "payload":
  // {"k0":0,"k1":0}}.
  for (std::size_t i = 0; i < keys; ++i) line += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return line + "}}";
}

// ---- parsing ----------------------------------------------------------------------------------

TEST(JsonParse, BuildsWhatTheLibraryBuilds) {
  // Each text must come out exactly as the library's own parser builds it, compared through the
  // same one-line dump.
  for (const std::string text : {
           R"({"b": 1, "a": [true, null, 2.5, -3, 18446744073709551615], "c": {"x": "\u00e9"}})",
           R"({"k": 1, "k": 2, "j": 3})",  // a repeated key keeps its place and takes the last value
           "  [1, {\"z\": {}, \"y\": []}]  ",
           "\"text\"",
           "0",
       }) {
    const ParsedLine p = parse_json_line(text);
    ASSERT_EQ(p.status, ParsedLine::ok) << text;
    EXPECT_EQ(dump_line(p.value), dump_line(Json::parse(text))) << text;
  }
  // Repeated keys in a large object, where the index finds them.
  std::string big = "{";
  // 40 members over 25 keys: k0 to k14 each appear twice, so later values must replace earlier
  // ones as the library does.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ",";
  big += "\"end\": 0}";
  EXPECT_EQ(dump_line(parse_json_line(big).value), dump_line(Json::parse(big)));

  // Empty input, an unclosed object, trailing text, a trailing comma, a missing colon, a cut-off
  // literal and two values on one line are all refused.
  for (const char* bad : {"", "{", "{\"a\": 1} x", "[1,]", "{\"a\" 1}", "nul", "{\"a\": 1}{}"}) {
    EXPECT_EQ(parse_json_line(bad).status, ParsedLine::invalid) << bad;
  }
  // The second argument bounds the count of values: a bound of 4 admits [1, 2, 3] but not [1, 2,
  // 3, 4].
  EXPECT_EQ(parse_json_line("[1, 2, 3]", 4).status, ParsedLine::ok);
  EXPECT_EQ(parse_json_line("[1, 2, 3, 4]", 4).status, ParsedLine::too_many_values);
}

// A 1 MiB line of distinct keys before login is refused with a clear error; the bystander's PING
// is answered in the same turn, and a large honest message still parses.
TEST(Hostile, LineWithManyKeysIsRefusedAndOthersAreServed) {
  ServerHarness h;
  auto attacker = h.connect();
  auto bystander = h.connect();
  // About a megabyte of distinct keys, yet below MAX_RECV_BUFFER, so the value count and not the
  // line size is what refuses it.
  std::string line = many_keys(90000);
  ASSERT_GT(line.size(), 950000u);
  ASSERT_LT(line.size(), MAX_RECV_BUFFER);
  attacker.send_raw(line + "\n");
  bystander.send("PING");
  // Refused with an error while the connection stays open.
  EXPECT_EQ(error_of(attacker.expect("ERROR")), "Message too large (max 10000 values)");
  EXPECT_FALSE(attacker.closed());
  // The other client is answered despite the huge line ahead of it.
  bystander.expect("PONG");
  // 9000 keys fit under the value bound and are served normally.
  attacker.send_raw(many_keys(9000) + "\n");
  attacker.expect("PONG");
}

// ---- text bounds ----------------------------------------------------------------------------------

TEST(Hostile, RoomTextsAreBounded) {
  Lobby l;
  l.add("alice");
  l.add("watcher");
  l.drain();
  struct Case {
    Json payload;
    std::string error;  // empty: accepted
  };
  // Each bound is tried one past its maximum, then all three at exactly their maximum in one room.
  const std::vector<Case> cases = {
      {{{"room_name", std::string(101, 'n')}}, "Room name too long (max 100)"},
      {{{"comment", std::string(501, 'c')}}, "Comment too long (max 500)"},
      {{{"password", std::string(129, 'p')}}, "Room password too long (max 128)"},
      {{{"room_name", std::string(100, 'n')}, {"comment", std::string(500, 'c')}, {"password", std::string(128, 'p')}},
       ""},
  };
  for (const Case& c : cases) {
    l["alice"].send("ROOM_CREATE", c.payload);
    Json m = l["alice"].take().at(0);
    if (c.error.empty()) {
      EXPECT_EQ(m["type"], "ROOM_UPDATE");
      // Only an accepted room is announced to the other client, as one room list message.
      EXPECT_EQ(l["watcher"].take().size(), 1u);  // the room list
    } else {
      EXPECT_EQ(m["type"], "ERROR");
      EXPECT_EQ(error_of(m), c.error);
      EXPECT_TRUE(l["watcher"].take().empty()) << c.error;
    }
  }
  l["watcher"].send("ROOM_LIST");
  // Of the four attempts only the last made a room.
  EXPECT_EQ(l["watcher"].expect("ROOM_LIST")["payload"]["rooms"].size(), 1u);
}

TEST(Hostile, ChatChannelMoveActionAndSettingsAreBounded) {
  ServerConfig config;
  config.scrambler_mode = "random";
  config.replay_enabled = false;
  Lobby l(config, /*start=*/false);
  auto& alice = l.add("alice");
  auto& bob = l.add("bob");
  auto& carol = l.add("carol");
  const std::string room = alice.start_duel(bob, {{"room_name", "Arena"}});
  l.h.advance(3.0);  // the players may turn the cube
  l.drain();

  // Channel names are bounded at 32: 33 characters are refused, 32 reach bob.
  alice.send("CHAT", {{"channel", std::string(33, 'c')}, {"message", "hi"}});
  EXPECT_EQ(error_of(alice.expect("ERROR")), "Channel name too long (max 32)");
  alice.send("CHAT", {{"channel", std::string(32, 'c')}, {"message", "hi"}});
  bob.expect("CHAT");

  alice.send("MOVE", {{"action", std::string(33, 'R')}}, room);
  EXPECT_EQ(error_of(alice.expect("ERROR")), "Move action too long (max 32)");
  // A refused move is not relayed to the opponent.
  bob.expect_nothing();
  alice.send("MOVE", {{"action", "R"}}, room);
  EXPECT_EQ(bob.skip_to("MOVE")["payload"]["action"], "R");

  alice.take();
  Json keys = Json::object();
  // 4000 key bindings for one size push the settings past 65536 bytes.
  for (int i = 0; i < 4000; ++i) keys["Key" + std::to_string(i)] = "R'";
  alice.send("PLAYER_SETTINGS", {{"key_maps_by_size", {{"3", keys}}}}, room);
  EXPECT_EQ(error_of(alice.expect("ERROR")), "Player settings too large (max 65536 bytes)");
  bob.expect_nothing();
  // Nothing was kept: a newcomer to the room is handed no settings of alice's.
  carol.take();
  carol.send("ROOM_JOIN", {{"role", 1}}, room);
  for (const auto& m : carol.take()) EXPECT_NE(m["type"], "PLAYER_SETTINGS");
  bob.take();
  alice.take();
  // Small settings are still relayed after the refusal.
  alice.send("PLAYER_SETTINGS", {{"cube_colors", {{"U", "#ffffff"}}}}, room);
  bob.expect("PLAYER_SETTINGS");
}

TEST(Hostile, AccountTextsAreBounded) {
  ServerHarness h;
  auto c = h.connect();
  const std::string long_password(257, 'p');
  // Passwords are bounded at 256 and user ids at 20, each tried one past and at the maximum.
  c.send("REGISTER", {{"user_id", "alice"}, {"password", long_password}, {"protocol_version", 1}});
  EXPECT_EQ(c.expect("REGISTER_FAIL")["payload"]["reason"], "Password too long (max 256)");
  c.send("REGISTER", {{"user_id", "alice"}, {"password", std::string(256, 'p')}, {"protocol_version", 1}});
  c.expect("REGISTER_OK");
  c.send("LOGIN", {{"user_id", std::string(21, 'u')}, {"password", "x"}, {"protocol_version", 1}});
  EXPECT_EQ(c.expect("LOGIN_FAIL")["payload"]["reason"], "User ID too long (max 20)");
  c.send("LOGIN", {{"user_id", "alice"}, {"password", long_password}, {"protocol_version", 1}});
  EXPECT_EQ(c.expect("LOGIN_FAIL")["payload"]["reason"], "Password too long (max 256)");
  c.send("LOGIN", {{"user_id", "alice"}, {"password", std::string(256, 'p')}, {"protocol_version", 1}});
  c.expect("LOGIN_OK");
  c.take();
  struct Case {
    std::string type;
    Json payload;
    std::string error;
  };
  // The old password here is wrong, yet the length error is what comes back, so the bound is
  // checked first.
  for (const Case& k : std::vector<Case>{
           {"CHANGE_PASSWORD",
            {{"old_password", "pppp"}, {"new_password", long_password}},
            "Password too long (max 256)"},
           {"DELETE_ACCOUNT", {{"password", long_password}}, "Password too long (max 256)"},
           {"FRIEND_ADD", {{"friend_user_id", std::string(21, 'f')}}, "User ID too long (max 20)"},
           {"FRIEND_REMOVE", {{"friend_user_id", std::string(21, 'f')}}, "User ID too long (max 20)"},
           {"UPDATE_PROFILE", {{"display_name", std::string(21, 'd')}}, "Display name too long (max 20)"},
       }) {
    c.send(k.type, k.payload);
    EXPECT_EQ(error_of(c.expect("ERROR")), k.error) << k.type;
  }
  // Each bound violation is answered with an error; the connection is not dropped.
  EXPECT_FALSE(c.closed());
}

// The chat history grows by one bounded line per message, however long the room name was meant
// to be.
TEST(Hostile, ChatHistoryGrowsByBoundedLines) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  // A room name of the full 100 characters, which each chat log line then carries.
  l["alice"].send("ROOM_CREATE", {{"room_name", std::string(100, 'n')}});
  const std::string room_id = l["alice"].skip_to("ROOM_UPDATE")["room_id"];
  l["bob"].send("ROOM_JOIN", Json::object(), room_id);
  const auto before = std::filesystem::file_size(l.h.paths().chat_log_file);
  for (int i = 0; i < 200; ++i) l["alice"].send("CHAT", {{"channel", "Room"}, {"message", "a"}}, room_id);
  // logs() lets the server handle the queued messages, and the flush makes the file size include
  // every line.
  l.h.logs();
  log::chat()->flush();
  const auto grown = std::filesystem::file_size(l.h.paths().chat_log_file) - before;
  // Between 100 and 250 bytes per message: lines carry the room name but stay bounded.
  EXPECT_GT(grown, 200u * 100u);
  EXPECT_LT(grown, 200u * 250u);
}

// ---- friends, matchmaking, administrator logins, logs -----------------------------------------------

TEST(Hostile, LongFriendListComesInOrderWithNames) {
  ServerHarness h;
  const int kFriends = 60;
  std::vector<std::string> ids;
  for (int i = 0; i < kFriends; ++i) h.sign_up("friend" + std::to_string(i), "F" + std::to_string(i), "pass");
  // Friends are added from friend59 down to friend0, and the list must come back in that same
  // order with each display name.
  for (int i = kFriends - 1; i >= 0; --i) ids.push_back("friend" + std::to_string(i));
  h.sign_up("owner", "Owner", "pass");
  h.add_friends("owner", ids, "pass");
  auto c = h.connect();
  c.send("LOGIN", {{"user_id", "owner"}, {"password", "pass"}, {"protocol_version", 1}});
  const Json list = c.skip_to("FRIEND_LIST")["payload"]["friends"];
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kFriends));
  for (int i = 0; i < kFriends; ++i) {
    const int n = kFriends - 1 - i;
    EXPECT_EQ(list[i]["user_id"], "friend" + std::to_string(n));
    EXPECT_EQ(list[i]["display_name"], "F" + std::to_string(n));
    EXPECT_EQ(list[i]["status"], "offline");
  }
}

TEST(Hostile, MatchmakingKeepsQueuesOnlyForKnownPuzzlesWithPlayers) {
  Lobby l;
  auto& a = l.add("alice");
  // The operators' view lists one queue length per puzzle somebody waits for.
  const auto queues = [&l] { return l.h.metric_samples("velquar_matchmaking_queue_length"); };
  // Sizes outside the known puzzles are refused and create no queue.
  for (int size : {8, 100000, 1, 0, -4}) {
    a.send("MATCHMAKING_JOIN", {{"cube_size", size}});
    EXPECT_EQ(error_of(a.expect("ERROR")), "Unsupported cube size: " + std::to_string(size));
  }
  EXPECT_TRUE(queues().empty());
  // Moving through every known puzzle leaves one queue, and cancelling leaves none.
  for (int size : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {
    a.send("MATCHMAKING_JOIN", {{"cube_size", size}});
    EXPECT_EQ(a.skip_to("MATCHMAKING_STATUS")["payload"]["status"], "queued");
    const auto samples = queues();
    ASSERT_EQ(samples.size(), 1u) << size;
    EXPECT_EQ(samples[0], "velquar_matchmaking_queue_length{puzzle=\"" + scramble::puzzle_name(size) + "\"} 1");
    a.take();
  }
  a.send("MATCHMAKING_CANCEL");
  EXPECT_EQ(a.skip_to("MATCHMAKING_STATUS")["payload"]["status"], "cancelled");
  EXPECT_TRUE(queues().empty());
  // A waiting player who goes away leaves no queue behind either.
  auto& b = l.add("bob");
  b.send("MATCHMAKING_JOIN", {{"cube_size", 4}});
  // Hanging up while queued removes the queue.
  b.hang_up();
  EXPECT_TRUE(queues().empty());
  // Too many stages is refused before anything changes.
  a.take();
  // An empty stage list is accepted; below, 33 stages exceed the bound of 32.
  a.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"stages", Json::array()}});
  a.skip_to("MATCHMAKING_STATUS");
  a.send("MATCHMAKING_CANCEL");
  a.take();
  Json stages = Json::array();
  for (int i = 0; i < 33; ++i) stages.push_back({{"until_sec", i}});
  a.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"stages", stages}});
  EXPECT_EQ(error_of(a.expect("ERROR")), "Too many matchmaking stages (max 32)");
  EXPECT_TRUE(queues().empty());
}

TEST(Hostile, AdminPasswordGuessingIsThrottledPerAddress) {
  ServerConfig config;
  config.admin_pass = "right one";
  Lobby l(config);
  auto& guesser = l.add("guesser", "10.1.1.1");
  auto& other = l.add("other", "10.2.2.2");
  l.drain();
  // Sends the login command as chat and returns the text of the first reply, or an empty text when
  // none comes.
  auto login = [](FakeClient& c, const std::string& pass) {
    c.send("CHAT", {{"message", "/login " + pass}});
    const auto msgs = c.take();
    return msgs.empty() ? std::string() : msgs.front()["payload"].value("message", "");
  };
  // Five wrong guesses from one address trip the throttle.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(guesser, "guess"), "\u274C Wrong admin password.");
  // Now even the right password is not checked until the interval has passed.
  EXPECT_EQ(login(guesser, "right one"), "\u26D4 Too many failed admin logins. Try again in 10 s.");
  guesser.send("CHAT", {{"message", "/kick other"}});  // still no administrator
  EXPECT_EQ(error_of(guesser.skip_to("CHAT")), "\u274C Admin authentication required. Use /login <password> first.");
  // Another address is not held up.
  EXPECT_EQ(login(other, "right one"), "\u2705 Admin authentication successful.");
  // After the 10 s interval one try is allowed again, and its failure throttles the address at
  // once.
  l.h.advance(10);
  EXPECT_EQ(login(guesser, "guess"), "\u274C Wrong admin password.");
  EXPECT_EQ(login(guesser, "guess"), "\u26D4 Too many failed admin logins. Try again in 10 s.");
  const auto logs = l.h.logs();
  // Six failures are logged, the first five and the one after the interval; throttled tries are
  // not, and the throttle itself is logged once.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "WARNING: Failed admin login attempt: guesser from 10.1.1.1"), 6);
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       "WARNING: Admin logins from 10.1.1.1 throttled after 5 failures: one try per 10 s"),
            1);
  l.h.advance(10);
  // Another interval later the right password is checked and accepted.
  EXPECT_EQ(login(guesser, "right one"), "\u2705 Admin authentication successful.");
}

// The administrator password need not be on the command line, where every local user sees it.
TEST(CommandLine, AdminPasswordFromFileOrEnvironment) {
  TempDir dir;
  const auto file = dir.path() / "admin.pass";
  // Only the first line of the file is used, with its CR LF removed.
  std::ofstream(file) << "from file\r\nsecond line\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string expected;
  };
  // The file wins over the environment, an explicit --admin-pass wins over it even when empty, and
  // with neither the password is empty.
  for (const Case& c : std::vector<Case>{
           {{"--admin-pass-file", file.string()}, std::nullopt, "from file"},
           {{"--admin-pass-file", file.string()}, "from env", "from file"},
           {{}, "from env", "from env"},
           {{"--admin-pass", "given"}, "from env", "given"},
           {{"--admin-pass", ""}, "from env", ""},
           {{}, std::nullopt, ""},
       }) {
    ParseOutcome p = parse_command_line(c.args, c.env);
    ASSERT_TRUE(p.command_line) << p.err;
    EXPECT_EQ(p.command_line->config.admin_pass, c.expected);
  }
  ParseOutcome both = parse_command_line({"--admin-pass", "x", "--admin-pass-file", file.string()}, std::nullopt);
  // Both options at once is a usage error with status 2; an unreadable file ends with status 1 and
  // a message.
  EXPECT_EQ(both.exit_status, 2);
  ParseOutcome missing = parse_command_line({"--admin-pass-file", (dir.path() / "none").string()}, std::nullopt);
  EXPECT_FALSE(missing.command_line);
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("cannot read the admin password file"), std::string::npos);
}

TEST(Hostile, UserTextCannotForgeLogLines) {
  Lobby l;
  l.add("alice");
  // The room name packs a newline, a carriage return, an escape byte and the line-breaking
  // characters U+0085 and U+2028.
  l["alice"].send("ROOM_CREATE", {{"room_name", "x\nINFO: forged\r\x1b[2J\u0085\u2028end"}});
  bool seen = false;
  for (const std::string& line : l.h.logs()) {
    // No logged line may hold a raw newline, carriage return, escape byte or U+2028; they appear
    // as backslash sequences instead.
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
    if (line.rfind("INFO: Room created: x\\nINFO: forged\\r\\x1b[2J\\u0085\\u2028end (", 0) == 0) seen = true;
  }
  EXPECT_TRUE(seen);
  // Printable non-ASCII text and backslashes are left alone, while NUL, DEL and tab are escaped.
  EXPECT_EQ(log::escape_controls("plain caf\u00e9 \\ text"), "plain caf\u00e9 \\ text");
  EXPECT_EQ(log::escape_controls(std::string("a\0b\x7f\t", 5)), "a\\x00b\\x7f\\t");
}

}  // namespace
}  // namespace vq::test
