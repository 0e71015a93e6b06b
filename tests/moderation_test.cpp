// Administrator commands in the chat, the ban list file and its reload.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "storage/user_store.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

// Reply that every recognised administrator command gets from a connection that has not passed
// /login. Tests compare it verbatim, so any change to the server's wording must be mirrored here.
const std::string kAuthRequired = "\u274C Admin authentication required. Use /login <password> first.";

// Administrator commands travel as ordinary Global chat text, so every command in these tests is
// wrapped by this helper.
Json say(const std::string& text) { return Json{{"channel", "Global"}, {"message", text}}; }

// The next message apart from online-list updates must be a system reply; returns its text.
std::string reply(ServerHarness& h, FakeClient& c) {
  // Reads the lines the transport holds for the client's descriptor from the shared read_pos
  // cursor and skips LOBBY_STATE lines. The loop stops at the first other line. If the lines run
  // out, m is the last line read, or an empty Json when none were left, and the type check below
  // fails.
  auto& conn = h.transport().conn(c.fd());
  Json m;
  while (conn.read_pos < conn.lines.size()) {
    m = Json::parse(conn.lines[conn.read_pos++]);
    if (m["type"] != "LOBBY_STATE") break;
  }
  EXPECT_EQ(m.value("type", ""), "CHAT") << dump_line(m);
  // The failed expectation is already recorded. Returning an empty string keeps the caller's
  // comparison failing without reading payload members that may not exist.
  if (m.value("type", "") != "CHAT") return "";
  // A reply checked here must be addressed outside any room, come from the System channel under
  // the fixed server name, and carry an integer timestamp.
  EXPECT_TRUE(m["room_id"].is_null());
  const Json& p = m["payload"];
  EXPECT_EQ(p["channel"], "System");
  EXPECT_EQ(p["player_name"], "\U0001F6E1\uFE0F Server");
  EXPECT_TRUE(p["timestamp"].is_number_integer());
  return p.value("message", "");
}

// Drains every pending message of the client through take() and keeps only those of one type. The
// rest are discarded, so a later expect on the same client will not see them.
std::vector<Json> of_type(FakeClient& c, const std::string& type) {
  std::vector<Json> out;
  for (auto& m : c.take()) {
    if (m["type"] == type) out.push_back(m);
  }
  return out;
}

// Reads in binary so exact bytes, including line breaks, can be compared. A missing file yields an
// empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the exact bytes given, used to plant malformed ban lists before a restart. The temporary
// stream is flushed and closed at the end of the statement.
void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Sends LOGIN for an account and returns every message the connection received for it.
std::vector<Json> log_in_as(FakeClient& c, const std::string& user_id, const std::string& password,
                            bool stealth = false) {
  // The replies arrive before take() returns, so callers can check the front element for LOGIN_OK
  // or LOGIN_FAIL.
  c.send(
      "LOGIN",
      Json{{"user_id", user_id}, {"password", password}, {"protocol_version", PROTOCOL_VERSION}, {"stealth", stealth}});
  return c.take();
}

// Registers a new account over the protocol, then logs the connection in with it.
std::vector<Json> sign_up(FakeClient& c, const std::string& user_id) {
  // expect() fails the test unless REGISTER_OK is the next message, before the login is attempted.
  c.send("REGISTER", Json{{"user_id", user_id}, {"password", "pass1234"}, {"protocol_version", PROTOCOL_VERSION}});
  c.expect("REGISTER_OK");
  return log_in_as(c, user_id, "pass1234");
}

// Substring search over the harness logs. It backs negative checks such as a password never
// appearing in any log line.
bool any_log_contains(ServerHarness& h, const std::string& needle) {
  auto logs = h.logs();
  return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// A second server on the same data directory, as after a restart.
struct Restarted {
  // Members are initialised in declaration order, so clock exists before the scheduler that takes
  // it, and the server, declared last, receives all three. Only Paths is shared with the running
  // harness, so the constructor reads the files the first server wrote.
  FakeTransport transport;
  FakeClock clock;
  VirtualScheduler scheduler{clock};
  VelquarServer server;
  // A default ServerConfig, so this server has no admin password. It serves only to load files and
  // answer on_accept.
  explicit Restarted(const Paths& paths) : server(ServerConfig{}, paths, transport, scheduler, clock) {}
};

struct Moderation : ::testing::Test {
  // The password contains a space, which lets tests check that /login takes the rest of the line
  // rather than one word.
  ServerConfig config() {
    ServerConfig c;
    c.admin_pass = "s3cret pass";
    return c;
  }
  ServerHarness h{config()};
  FakeClient root = h.connect("127.0.0.1");
  FakeClient bob = h.connect("10.0.0.5");
  FakeClient guest = h.connect("10.0.0.9");  // connected, never logged in

  void SetUp() override {
    // A fixed epoch time makes the stored login times and the "ago" durations in AccountCommands
    // reproducible.
    h.clock().t = 1750000000.0;
    h.log_in(root, "root");
    h.log_in(bob, "bob");
  }
  // An ASSERT inside a void helper returns only from the helper. The ADMIN_STATUS push follows the
  // success reply, and expect() consumes it so later reads start clean.
  void make_admin() {
    root.send("CHAT", say("/login s3cret pass"));
    ASSERT_EQ(reply(h, root), "\u2705 Admin authentication successful.");
    root.expect("ADMIN_STATUS");
  }
};

// Each case either gets the authentication reply, with nothing relayed to bob, or is relayed to
// bob as plain chat with no reply to root. Recognised command words get the reply even with other
// casing or with non-ASCII characters in or after the word. /banip and /listban, which an
// administrator can use, pass through as chat from a non-administrator.
TEST_F(Moderation, CommandWordsForNonAdministrators) {
  struct Case {
    std::string text;
    bool auth_reply;  // else ordinary chat
  } cases[] = {
      {"/ban bob", true},         {"/kick bob", true},       {"/unban 1.2.3.4", true},  {"/announce hi", true},
      {"/deleteuser bob", true},  {"/resetpassword b pw", true}, {"/userinfo bob", true}, {"/listusers", true},
      {"/motd hi", true},         {"/setparam x 1", true},   {"/closeroom r", true},    {"/banlist", true},
      {"/BAN bob", true},         {"/Kick\u3000bob", true},  {"/banip 10.0.0.5", false}, {"/listban", false},
      {"/hello", false},          {"/bans", false},          {"/ban\u00a0", true},     {"/\u212Aick bob", true},
  };
  for (const auto& k : cases) {
    root.send("CHAT", say(k.text));
    if (k.auth_reply) {
      EXPECT_EQ(reply(h, root), kAuthRequired) << k.text;
      bob.expect_nothing();
    } else {
      EXPECT_EQ(bob.expect("CHAT")["payload"]["message"], k.text);
      root.expect_nothing();
    }
  }
  // No case may close bob or create the ban list file. Afterwards the same /listban that was
  // relayed as chat is answered once root is an administrator.
  EXPECT_FALSE(bob.closed());
  EXPECT_FALSE(std::filesystem::exists(h.paths().banlist_file));
  make_admin();
  root.send("CHAT", say("/listban"));
  EXPECT_EQ(reply(h, root), "\U0001F4CB No banned IPs.");
}

TEST_F(Moderation, CommandWordsForAdministrators) {
  make_admin();
  // For an administrator these words are relayed as ordinary chat, although the non-administrator
  // got the authentication reply for /motd, /setparam, /closeroom and /banlist.
  for (const std::string text : {"/motd hello", "/setparam x 1", "/closeroom r", "/banlist", "/hello"}) {
    root.send("CHAT", say(text));
    EXPECT_EQ(bob.expect("CHAT")["payload"]["message"], text);
    root.expect_nothing();
  }
  // Each of the ten commands answers root with exactly one System reply even with no argument, and
  // bob receives no CHAT.
  for (const std::string text : {"/ban", "/kick", "/banip", "/unban", "/listban", "/announce", "/deleteuser",
                                 "/resetpassword", "/userinfo", "/listusers"}) {
    root.send("CHAT", say(text));
    auto chats = of_type(root, "CHAT");
    ASSERT_EQ(chats.size(), 1u) << text;
    EXPECT_EQ(chats[0]["payload"]["channel"], "System") << text;
    EXPECT_TRUE(of_type(bob, "CHAT").empty()) << text;
  }
}

TEST_F(Moderation, AdministratorLogin) {
  {
    // With the default config there is no admin password. /login says so, and commands still
    // require authentication.
    ServerHarness plain;
    auto c = plain.connect();
    plain.log_in(c, "carl");
    c.send("CHAT", say("/login anything"));
    EXPECT_EQ(reply(plain, c), "Admin authentication is not configured on this server.");
    c.send("CHAT", say("/kick carl"));
    EXPECT_EQ(reply(plain, c), kAuthRequired);
  }
  // The password must match the whole rest of the line: a missing word, an extra word and a case
  // change each fail, and none of them grants rights.
  for (const std::string text : {"/login", "/login s3cret", "/login s3cret pass x", "/login S3cret pass"}) {
    root.send("CHAT", say(text));
    EXPECT_EQ(reply(h, root), "\u274C Wrong admin password.") << text;
    root.send("CHAT", say("/kick bob"));
    EXPECT_EQ(reply(h, root), kAuthRequired) << text;
  }
  // The failure is logged with account and address. The test below checks that the attempted text
  // never reaches a log.
  EXPECT_TRUE(h.logged("WARNING: Failed admin login attempt: root from 127.0.0.1"));

  // The command word is matched regardless of case, and whitespace before and after the password,
  // including a tab, is ignored.
  root.send("CHAT", say("/LOGIN \t s3cret pass  "));
  EXPECT_EQ(reply(h, root), "\u2705 Admin authentication successful.");
  // After the reply exactly one raw line remains, the ADMIN_STATUS push. Comparing raw text pins
  // its key order and spacing.
  auto raw = root.take_raw();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], "{\"type\": \"ADMIN_STATUS\", \"room_id\": null, \"payload\": {\"is_admin\": true}}");
  EXPECT_TRUE(h.logged("INFO: Admin login: root from 127.0.0.1"));

  // A wrong password after success does not revoke the administrator rights already granted.
  root.send("CHAT", say("/login wrong"));
  EXPECT_EQ(reply(h, root), "\u274C Wrong admin password.");
  root.send("CHAT", say("/listban"));  // still an administrator
  EXPECT_EQ(reply(h, root), "\U0001F4CB No banned IPs.");

  bob.expect_nothing();
  // The secret must reach neither the server logs nor the chat log file, so /login lines are kept
  // out of the chat log.
  EXPECT_FALSE(any_log_contains(h, "s3cret"));
  EXPECT_FALSE(read_file(h.paths().chat_log_file).find("s3cret") != std::string::npos);
}

// Failed logins are remembered per address while the guessing goes on, and forgotten once the
// address has been quiet for a while.
TEST_F(Moderation, FailedLoginsAreForgottenAfterAQuietSpell) {
  // Each round comes from a fresh connection of one address: the idle ones time out meanwhile.
  auto guesses = [&](const std::string& name, int tries) {
    // A fresh connection and account name from the same address each round shows that failures are
    // counted per address, not per connection or account.
    auto c = h.connect("10.4.4.4");
    h.log_in(c, name);
    std::vector<std::string> replies;
    for (int i = 0; i < tries; ++i) {
      c.send("CHAT", say("/login guess"));
      replies.push_back(reply(h, c));
    }
    return replies;
  };
  const std::string wrong = "\u274C Wrong admin password.";
  const std::string held = "\u26D4 Too many failed admin logins. Try again in 10 s.";
  using Replies = std::vector<std::string>;
  // Five wrong answers pass, and the sixth is held.
  EXPECT_EQ(guesses("g1", 6), (Replies{wrong, wrong, wrong, wrong, wrong, held}));
  // Halfway through the forget interval the count is still kept: one guess is answered as wrong,
  // and the next is held again.
  h.advance(ADMIN_LOGIN_FORGET_SECONDS / 2);
  EXPECT_EQ(guesses("g2", 2), (Replies{wrong, held}));
  // After the address has been quiet longer than the forget interval, its count is gone and five
  // free guesses are allowed again.
  h.advance(ADMIN_LOGIN_FORGET_SECONDS + PING_INTERVAL);
  EXPECT_EQ(guesses("g3", 6), (Replies{wrong, wrong, wrong, wrong, wrong, held}));
  // The throttle warning is logged once per run of failures, so the two runs above give exactly
  // two lines.
  const auto logs = h.logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       "WARNING: Admin logins from 10.4.4.4 throttled after 5 failures: one try per 10 s"),
            2);
}

TEST_F(Moderation, BanClosesEveryConnectionOfTheAddress) {
  make_admin();
  // bob2 shares the banned address but has no player. It is still closed and appears in the kicked
  // list as fd=<descriptor>.
  auto bob2 = h.connect("10.0.0.5");  // same address, not logged in
  auto carol = h.connect("10.0.0.6");
  auto quote = h.connect("10.0.0.7");
  h.log_in(carol, "carol");
  // The name holds a quote, a double quote and a backslash, to pin how the kicked list escapes
  // names.
  h.log_in(quote, "o'ne\"il\\");

  root.send("CHAT", say("/ban"));
  EXPECT_EQ(reply(h, root), "Usage: /ban <player_name>");
  root.send("CHAT", say("/ban ghost"));
  EXPECT_EQ(reply(h, root), "Player 'ghost' not found online.");
  // Spaces around the name are trimmed. The kicked list is printed as a bracketed, comma-separated
  // list of quoted entries.
  root.send("CHAT", say("/ban  bob "));
  const std::string kicked = "['bob', 'fd=" + std::to_string(bob2.fd()) + "']";
  EXPECT_EQ(reply(h, root), "\U0001F528 Banned IP 10.0.0.5 (player: bob). Kicked: " + kicked);
  // Each connection of the address gets the ban ERROR as its final message and is closed.
  for (FakeClient* c : {&bob, &bob2}) {
    EXPECT_EQ(c->skip_to("ERROR")["payload"]["message"], "You have been banned from this server.");
    c->expect_nothing();
    EXPECT_TRUE(c->closed());
  }
  EXPECT_FALSE(carol.closed());
  EXPECT_TRUE(h.logged("INFO: IP 10.0.0.5 banned by root. Kicked: " + kicked));
  // A new connection from the banned address is refused at accept.
  EXPECT_TRUE(h.connect("10.0.0.5").closed());
  // Nothing of the address is left: its player's name is free and another ban finds no one.
  root.send("CHAT", say("/kick bob"));
  EXPECT_EQ(reply(h, root), "Player 'bob' not found online.");
  // Banning an address that is already banned still answers "Banned", here with an empty kicked
  // list.
  root.send("CHAT", say("/banip 10.0.0.5"));
  EXPECT_EQ(reply(h, root), "\U0001F528 Banned IP 10.0.0.5. Kicked: []");

  // Inside the kicked list, quote, double quote and backslash are each preceded by a backslash.
  // The player part of the message shows the name as it is.
  root.send("CHAT", say("/ban o'ne\"il\\"));
  EXPECT_EQ(reply(h, root), "\U0001F528 Banned IP 10.0.0.7 (player: o'ne\"il\\). Kicked: ['o\\'ne\\\"il\\\\']");

  root.send("CHAT", say("/banip 192.168.1.1"));
  EXPECT_EQ(reply(h, root), "\U0001F528 Banned IP 192.168.1.1. Kicked: []");
  root.send("CHAT", say("/banip"));
  EXPECT_EQ(reply(h, root), "Usage: /banip <ip_address>");

  // Banning one's own address closes one's own connection; the reply is lost with it.
  root.send("CHAT", say("/banip 127.0.0.1"));
  // skip_to passes over any earlier messages. expect_nothing then confirms that no reply followed
  // the ERROR.
  EXPECT_EQ(root.skip_to("ERROR")["payload"]["message"], "You have been banned from this server.");
  root.expect_nothing();
  EXPECT_TRUE(root.closed());
}

TEST_F(Moderation, BanListFileListAndRestart) {
  make_admin();
  const auto file = h.paths().banlist_file;
  for (const std::string ip : {"9.0.0.1", "10.0.0.2", "fe80::\u00fc", "9.0.0.1"}) {
    root.send("CHAT", say("/banip " + ip));
    reply(h, root);
  }
  EXPECT_TRUE(h.logged("INFO: Saved 3 banned IPs to " + file.string()));
  const std::string three =
      "{\n  \"banned_ips\": [\n    \"10.0.0.2\",\n    \"9.0.0.1\",\n    \"fe80::\\u00fc\"\n  ]\n}";
  EXPECT_EQ(read_file(file), three);
  // Any temporary .tmp file used while saving must be gone once the save finishes.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // Extra arguments are ignored. The listing uses the same sorted order, with non-ASCII shown
  // unescaped.
  root.send("CHAT", say("/listban whatever"));
  EXPECT_EQ(reply(h, root), "\U0001F4CB Banned IPs (3):\n10.0.0.2\n9.0.0.1\nfe80::\u00fc");

  // Draining the collected logs first means the check for "Saved" sees only lines written by the
  // /unban commands.
  h.logs();
  root.send("CHAT", say("/unban 1.1.1.1"));
  EXPECT_EQ(reply(h, root), "IP 1.1.1.1 is not banned.");
  // Unbanning an address that is not listed does not rewrite the file.
  EXPECT_FALSE(any_log_contains(h, "Saved"));
  root.send("CHAT", say("/unban"));
  EXPECT_EQ(reply(h, root), "Usage: /unban <ip_address>");
  root.send("CHAT", say("/unban fe80::\u00fc"));
  EXPECT_EQ(reply(h, root), "\u2705 Unbanned IP: fe80::\u00fc");
  EXPECT_TRUE(h.logged("INFO: IP fe80::\u00fc unbanned by root"));
  EXPECT_EQ(read_file(file), "{\n  \"banned_ips\": [\n    \"10.0.0.2\",\n    \"9.0.0.1\"\n  ]\n}");

  {
    // The restarted server's load message appears in h's logs. on_accept returns false for the two
    // addresses still listed and true for the unbanned one.
    Restarted again(h.paths());
    EXPECT_TRUE(h.logged("INFO: Loaded 2 banned IPs from " + file.string()));
    EXPECT_FALSE(again.server.on_accept(50, "9.0.0.1", 1234));
    EXPECT_FALSE(again.server.on_accept(51, "10.0.0.2", 1234));
    EXPECT_TRUE(again.server.on_accept(52, "fe80::\u00fc", 1234));
  }

  for (const std::string ip : {"10.0.0.2", "9.0.0.1"}) {
    root.send("CHAT", say("/unban " + ip));
    reply(h, root);
  }
  // An emptied list is still written, as an empty JSON array, and the file is kept.
  EXPECT_EQ(read_file(file), "{\n  \"banned_ips\": []\n}");
}

TEST_F(Moderation, UnreadableBanListStartsEmptyAndIsKeptAside) {
  const auto file = h.paths().banlist_file;
  // The rejected shapes are text that is not JSON, a top-level array, banned_ips that is not an
  // array, an array holding a non-string, and a raw byte string.
  for (const std::string bad : {"not json", "[\"1.2.3.4\"]", "{\"banned_ips\": \"1.2.3.4\"}",
                                "{\"banned_ips\": [\"1.2.3.4\", 5]}", "\xff\xfe"}) {
    write_file(file, bad);
    h.logs();
    Restarted again(h.paths());
    EXPECT_TRUE(again.server.on_accept(50, "1.2.3.4", 1234)) << bad;
    auto logs = h.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
      return l.rfind("WARNING: Failed to load banlist: ", 0) == 0;
    })) << bad;
    // The unreadable file is moved aside under a name that says so, never written over.
    const std::string marker = " kept as ";
    const auto kept = std::find_if(logs.begin(), logs.end(), [&](const std::string& l) {
      return l.rfind("ERROR: Unreadable ban list " + file.string() + marker, 0) == 0;
    });
    ASSERT_NE(kept, logs.end()) << bad;
    // The aside path is the text after " kept as " up to the first ';' of the ERROR line.
    const std::string rest = kept->substr(kept->find(marker) + marker.size());
    const std::string aside = rest.substr(0, rest.find(';'));
    EXPECT_NE(aside.find("banlist.json.unreadable-"), std::string::npos);
    // The aside file holds the original bytes, and the list file itself is gone.
    EXPECT_EQ(read_file(aside), bad);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // An object without banned_ips loads as an empty list rather than as an error.
  write_file(file, "{}");
  { Restarted again(h.paths()); }
  EXPECT_TRUE(h.logged("INFO: Loaded 0 banned IPs from " + file.string()));

  // The running server's save replaces the garbage with only the new address, so saving writes the
  // in-memory list and does not merge with what is on disk.
  write_file(file, "garbage");
  make_admin();
  root.send("CHAT", say("/banip 1.2.3.4"));
  reply(h, root);
  EXPECT_EQ(read_file(file), "{\n  \"banned_ips\": [\n    \"1.2.3.4\"\n  ]\n}");
}

TEST_F(Moderation, KickAndAnnounce) {
  make_admin();
  root.send("CHAT", say("/kick"));
  EXPECT_EQ(reply(h, root), "Usage: /kick <player_name>");
  root.send("CHAT", say("/kick ghost"));
  EXPECT_EQ(reply(h, root), "Player 'ghost' not found online.");

  // The announcement is pushed to every logged-in connection before root's System reply. guest,
  // not logged in, gets none.
  root.send("CHAT", say("/announce Maintenance at 5"));
  for (FakeClient* c : {&root, &bob}) {
    Json m = c->expect("ANNOUNCEMENT");
    EXPECT_TRUE(m["room_id"].is_null());
    EXPECT_EQ(m["payload"], (Json{{"message", "Maintenance at 5"}}));
  }
  EXPECT_EQ(reply(h, root), "\U0001F4E2 Announcement set: Maintenance at 5");
  EXPECT_TRUE(h.logged("INFO: Announcement set by root: Maintenance at 5"));
  guest.expect_nothing();
  // A later login ends with it.
  auto late = sign_up(guest, "dora");
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late.front()["type"], "LOGIN_OK");
  // dump_line pins the exact serialisation, including the key order type, room_id, payload.
  EXPECT_EQ(dump_line(late.back()),
            R"({"type": "ANNOUNCEMENT", "room_id": null, "payload": {"message": "Maintenance at 5"}})");
  root.take();
  bob.take();

  // /announce without text clears it: an empty message is broadcast, and guest, now logged in as
  // dora, receives it too.
  root.send("CHAT", say("/announce"));
  EXPECT_EQ(root.expect("ANNOUNCEMENT")["payload"], (Json{{"message", ""}}));
  EXPECT_EQ(bob.expect("ANNOUNCEMENT")["payload"], (Json{{"message", ""}}));
  EXPECT_EQ(reply(h, root), "\U0001F4E2 Announcement cleared.");
  EXPECT_TRUE(h.logged("INFO: Announcement cleared by root"));
  EXPECT_EQ(guest.expect("ANNOUNCEMENT")["payload"], (Json{{"message", ""}}));
  auto later = h.connect("10.0.0.9");
  auto quiet = sign_up(later, "erin");
  ASSERT_FALSE(quiet.empty());
  // Once the announcement is cleared, a login sequence ends with FRIEND_LIST, showing that nothing
  // is appended.
  EXPECT_EQ(quiet.back()["type"], "FRIEND_LIST");
  root.take();
  bob.take();

  // A kick closes only the connection. Unlike a ban, a new connection from bob's address is
  // accepted afterwards.
  root.send("CHAT", say("/kick bob"));
  EXPECT_EQ(bob.expect("ERROR")["payload"]["message"], "You have been kicked by admin.");
  EXPECT_TRUE(bob.closed());
  EXPECT_EQ(reply(h, root), "\U0001F462 Kicked player: bob");
  EXPECT_TRUE(h.logged("INFO: Player bob kicked by admin root"));
  EXPECT_FALSE(h.connect("10.0.0.5").closed());

  // Kicking oneself closes one's own connection, so no reply arrives.
  root.send("CHAT", say("/kick root"));
  EXPECT_EQ(root.expect("ERROR")["payload"]["message"], "You have been kicked by admin.");
  root.expect_nothing();
  EXPECT_TRUE(root.closed());
}

// Writes a stored time of an account straight into the database file, as an older server would have.
void set_time(ServerHarness& h, const std::string& user_id, const std::string& column, const Json& value) {
  // Opens the users database directly while the server runs and writes raw text or NULL. This
  // bypasses the store's formatting, so unparseable values such as "yesterday" can be planted.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(h.paths().users_db_file.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "UPDATE users SET " + column + " = ? WHERE user_id = ?";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  if (value.is_null()) sqlite3_bind_null(st, 1);
  else sqlite3_bind_text(st, 1, value.get<std::string>().c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, user_id.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  // Exactly one row must change, so a mistyped user id fails the test.
  EXPECT_EQ(sqlite3_changes(db), 1) << user_id;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A stored time as the server's clock writes it.
std::string local_stamp(double t) { return format_timestamp(FakeClock().local(t)); }

TEST_F(Moderation, AccountCommands) {
  make_admin();
  // root and bob signed up as they logged in.
  for (const std::string id : {"carol", "dave", "erin", "frank"}) h.sign_up(id, id + "_d");
  h.add_friends("carol", {"bob", "dave"});
  auto carol = h.connect("10.0.0.6");
  ASSERT_EQ(log_in_as(carol, "carol", "pass1234", /*stealth=*/true).front()["type"], "LOGIN_OK");
  const double t = h.clock().t;
  const std::string created = "2024-01-02T03:04:05.678901";
  set_time(h, "carol", "created_at", created);
  // 26 h 59 s before now is 93659 s = 1 d 2 h 0 min 59 s, shown as "1d 2h ago" in /userinfo and
  // "1d ago" in /listusers.
  set_time(h, "carol", "last_login", local_stamp(t - 26 * 3600 - 59));
  set_time(h, "dave", "last_login", local_stamp(t - 3 * 86400));
  // An unparseable value is shown as it is, both as the time and as the "ago", and as "?" in
  // /listusers.
  set_time(h, "erin", "last_login", "yesterday");
  set_time(h, "frank", "last_login", nullptr);
  // 60 s ago rounds down to "0d ago". root's own login, made at t in SetUp, also shows 0d.
  set_time(h, "bob", "last_login", local_stamp(t - 60));

  root.send("CHAT", say("/userinfo"));
  EXPECT_EQ(reply(h, root), "Usage: /userinfo <user_id>");
  root.send("CHAT", say("/userinfo nobody"));
  EXPECT_EQ(reply(h, root), "\u274C User 'nobody' not found.");
  root.send("CHAT", say("/userinfo carol"));
  // carol logged in with stealth and still shows as Online with a stealth mark, and her two
  // friends are counted.
  EXPECT_EQ(reply(h, root), "\U0001F464 User Info: carol\n  Display Name: carol_d\n  Status: \U0001F7E2 Online (stealth)\n"
                         "  Created: " + created + "\n  Last Login: " + local_stamp(t - 26 * 3600 - 59) +
                         "\n  Last Login Ago: 1d 2h ago\n  Friends: 2");
  root.send("CHAT", say("/userinfo frank"));
  EXPECT_NE(reply(h, root).find("\n  Status: Offline\n  Created: "), std::string::npos);
  root.send("CHAT", say("/userinfo erin"));
  EXPECT_NE(reply(h, root).find("\n  Last Login: yesterday\n  Last Login Ago: yesterday\n"), std::string::npos);
  root.send("CHAT", say("/userinfo frank"));
  EXPECT_NE(reply(h, root).find("\n  Last Login: Never\n  Last Login Ago: N/A\n"), std::string::npos);

  // erin's unparseable time sorts first. The others follow newest login first (root at t, bob at
  // t-60, carol, dave), and frank, who never logged in, comes last. Online accounts carry a
  // different marker from offline ones.
  root.send("CHAT", say("/listusers"));
  EXPECT_EQ(reply(h, root),
            "\U0001F4CB Registered Users (6):\n"
            "  \u26AB erin (erin_d) - Last: ?\n"
            "  \U0001F7E2 root (root) - Last: 0d ago\n"
            "  \U0001F7E2 bob (bob) - Last: 0d ago\n"
            "  \U0001F7E2 carol (carol_d) - Last: 1d ago\n"
            "  \u26AB dave (dave_d) - Last: 3d ago\n"
            "  \u26AB frank (frank_d) - Last: Never");

  root.send("CHAT", say("/resetpassword carol"));
  EXPECT_EQ(reply(h, root), "Usage: /resetpassword <user_id> <new_password>");
  // Fewer than 4 characters is rejected as too short.
  root.send("CHAT", say("/resetpassword carol ab"));
  EXPECT_EQ(reply(h, root), "\u274C Failed: New password too short (min 4)");
  root.send("CHAT", say("/resetpassword ghost abcd"));
  EXPECT_EQ(reply(h, root), "\u274C Failed: User not found");
  // Leading spaces before the new password are dropped, but the spaces inside it are kept, as the
  // later login with "new pass word" shows.
  root.send("CHAT", say("/resetpassword carol  new pass word"));
  EXPECT_EQ(reply(h, root), "\U0001F511 Password reset for 'carol'.");
  // A reset leaves the account's open session alone, and the new password is never logged.
  EXPECT_FALSE(carol.closed());
  EXPECT_FALSE(any_log_contains(h, "new pass word"));
  auto carol2 = h.connect("10.0.0.7");
  EXPECT_EQ(log_in_as(carol2, "carol", "pass1234").front()["type"], "LOGIN_FAIL");
  EXPECT_EQ(log_in_as(carol2, "carol", "new pass word").front()["type"], "LOGIN_OK");

  // Sessions are found by account, not by the name they show.
  bob.send("UPDATE_PROFILE", {{"display_name", "Bobby"}});
  bob.skip_to("UPDATE_PROFILE_OK");
  root.send("CHAT", say("/deleteuser"));
  EXPECT_EQ(reply(h, root), "Usage: /deleteuser <user_id>");
  root.send("CHAT", say("/deleteuser ghost"));
  EXPECT_EQ(reply(h, root), "\u274C Failed: User not found");
  root.send("CHAT", say("/deleteuser bob"));
  EXPECT_EQ(bob.skip_to("ERROR")["payload"]["message"], "Your account has been deleted by admin.");
  EXPECT_TRUE(bob.closed());
  // skip_to passes over any other messages before the reply. The reply ends with the store's
  // result text, "Account deleted".
  EXPECT_EQ(root.skip_to("CHAT")["payload"]["message"], "\U0001F5D1\uFE0F User 'bob' deleted. Account deleted");
  root.send("CHAT", say("/userinfo bob"));
  EXPECT_EQ(reply(h, root), "\u274C User 'bob' not found.");
  root.send("CHAT", say("/userinfo carol"));  // its friend entry went with the account
  const std::string info = reply(h, root);
  // carol's friend count drops from 2 to 1.
  EXPECT_EQ(info.substr(info.rfind('\n')), "\n  Friends: 1");
}

}  // namespace
}  // namespace vq::test
