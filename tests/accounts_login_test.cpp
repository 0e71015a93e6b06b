// Registration, login, eviction, player names, stealth, logout and the online list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace vq::test {
namespace {

// The password every helper below signs up and logs in with, so an account made with another
// password cannot be logged into through login().
const std::string kPass = kTestPassword;

// Signs the account up through the harness, not through a client's REGISTER, so a test starts with
// users already on file.
void make_user(ServerHarness& h, const std::string& user_id, const std::string& display_name,
               const std::string& password = kPass) {
  h.sign_up(user_id, display_name, password);
}

// Sends LOGIN and returns every message the connection received for it.
std::vector<Json> login(FakeClient& c, const std::string& user_id, const Json& extra = Json::object()) {
  // Always sends kPass; `extra` adds fields such as server_password or stealth to the LOGIN
  // payload.
  return c.log_in_as(user_id, kPass, extra);
}

// Whether the connection is still outside: requests that need a login are refused.
bool refused_before_login(FakeClient& c) {
  // ROOM_LIST needs a login, so the connection counts as outside only when an ERROR with exactly
  // this message comes back; a null from expect() counts as not refused.
  c.send("ROOM_LIST");
  const Json m = c.expect("ERROR");
  return !m.is_null() && m["payload"]["message"] == "Not authenticated";
}

// An administrator sets the announcement from a passing connection.
void announce(ServerHarness& h, const std::string& text) {
  // Works only when the server's admin_pass is "s3cret": the /login chat command makes "op" an
  // administrator before /announce, and the connection hangs up once the announcement is set.
  auto op = h.connect("127.0.0.9");
  h.log_in(op, "op");
  op.send("CHAT", {{"message", "/login s3cret"}});
  op.send("CHAT", {{"message", "/announce " + text}});
  op.hang_up();
}

// The types in the order the messages arrived, so a test can compare a whole sequence at once.
std::vector<std::string> types_of(const std::vector<Json>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(m["type"]);
  return out;
}

// The payload of the last LOBBY_STATE among the messages not yet taken.
Json last_lobby(FakeClient& c) {
  // take() drains every pending message, so the messages before the last LOBBY_STATE are lost; the
  // result is null when none arrived.
  Json last;
  for (const auto& m : c.take()) {
    if (m["type"] == "LOBBY_STATE") last = m["payload"];
  }
  return last;
}

// Empty when no LOBBY_STATE arrived since the last take(), not only when nobody is online.
std::vector<std::string> online(FakeClient& c) {
  Json p = last_lobby(c);
  return p.is_null() ? std::vector<std::string>{} : p["online_users"].get<std::vector<std::string>>();
}

using Names = std::vector<std::string>;

// The cases run in order on one connection, and each refusal names only the first failing check.
// Example: the first case has a short id and an empty password but is refused for its missing
// protocol_version, reported as client=0. The server password guards LOGIN only, so REGISTER
// succeeds without it.
TEST(Register, ChecksRunInOrderAndBoundsCountCharacters) {
  ServerConfig cfg;
  cfg.server_password = "letmein";  // guards LOGIN only
  ServerHarness h(cfg);
  auto c = h.connect();
  std::string twenty_e, twenty_one_e;
  // Twenty two-byte characters: 40 bytes but 20 characters, so the display-name bound of 20
  // accepts twenty_e and refuses twenty_one_e (21 characters), showing that bounds count
  // characters, not bytes.
  for (int i = 0; i < 20; ++i) twenty_e += "\xc3\xa9";  // é
  twenty_one_e = twenty_e + "\xc3\xa9";
  struct Case {
    Json payload;
    std::string reason;  // "" for REGISTER_OK
  } cases[] = {
      {{{"user_id", "x"}, {"password", ""}}, "Protocol mismatch (server=1, client=0)"},
      {{{"user_id", "alice"}, {"password", kPass}, {"protocol_version", 2}}, "Protocol mismatch (server=1, client=2)"},
      {{{"user_id", "alice"}, {"password", kPass}, {"protocol_version", 1.5}},
       "Protocol mismatch (server=1, client=1.5)"},
      {{{"user_id", "\xe3\x80\x80\xc3\xa9\xc3\xa9 \t"}, {"password", ""}, {"protocol_version", 1}},
       "User ID too short (min 3)"},
      {{{"password", kPass}, {"protocol_version", 1}}, "User ID too short (min 3)"},
      {{{"user_id", std::string(21, 'a')}, {"password", ""}, {"protocol_version", 1}}, "User ID too long (max 20)"},
      {{{"user_id", "abc"}, {"password", "abc"}, {"protocol_version", 1}}, "Password too short (min 4)"},
      {{{"user_id", "abc"}, {"password", ""}, {"protocol_version", 1}, {"password_hashed", true}},
       "Password required"},
      {{{"user_id", "abc"}, {"password", kPass}, {"display_name", twenty_one_e}, {"protocol_version", 1}},
       "Display name too long (max 20)"},
      {{{"user_id", "abc"}, {"password", kPass}, {"display_name", twenty_e}, {"protocol_version", 1}}, ""},
      {{{"user_id", std::string(20, 'a')}, {"password", "a"}, {"protocol_version", 1.0}, {"password_hashed", true}},
       ""},
      {{{"user_id", "\xc3\xa9\xc3\xa9\xc3\xa9"}, {"password", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"protocol_version", 1}},
       ""},
      {{{"user_id", "abc"}, {"password", kPass}, {"protocol_version", 1}}, "User ID already exists"},
  };
  // Order matters: the last case is a duplicate only because the tenth case registered "abc".
  // Cases traced: the fourth id trims to two é, 2 characters, so too short; 1.0 passes as version
  // 1; a hashed password skips the minimum of 4 (the password "a" passes) but not the empty check.
  for (const auto& k : cases) {
    c.send("REGISTER", k.payload);
    auto m = c.expect(k.reason.empty() ? "REGISTER_OK" : "REGISTER_FAIL");
    if (!k.reason.empty()) { EXPECT_EQ(m["payload"], Json({{"reason", k.reason}})) << k.payload.dump(); }
    EXPECT_TRUE(m["room_id"].is_null());
    c.expect_nothing();
  }
  // A successful REGISTER does not log the connection in.
  EXPECT_TRUE(refused_before_login(c));
  // The account keeps the display name it was registered with.
  auto msgs = login(c, "abc", {{"server_password", "letmein"}});
  // LOGIN needs the server password that REGISTER did not; msgs[0] is LOGIN_OK.
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0]["payload"]["display_name"], twenty_e);
}

// The id loses its surrounding blanks, the three-byte sequence and the newline included; a blank
// display name falls back to the trimmed id.
TEST(Register, TrimsTheIdAndDefaultsTheDisplayName) {
  ServerHarness h;
  auto c = h.connect();
  c.send("REGISTER", {{"user_id", " \xe3\x80\x80newbie\n"}, {"password", " pw4 "}, {"display_name", "  "},
                      {"protocol_version", 1}});
  auto ok = c.expect("REGISTER_OK");
  // dump_line fixes the serialization, so the key order of the payload is checked too.
  EXPECT_EQ(dump_line(ok["payload"]),
            R"({"user_id": "newbie", "display_name": "newbie", "message": "Registration successful"})");
  EXPECT_TRUE(refused_before_login(c));
  // The password is kept as sent, blanks included.
  EXPECT_EQ(c.log_in_as("newbie", "pw4")[0]["payload"]["reason"], "Wrong password");
  EXPECT_EQ(c.log_in_as("newbie", " pw4 ")[0]["type"], "LOGIN_OK");
}

// LOGIN checks run in this order: server password (exact, "letmein " fails), empty user id after
// trimming, protocol version, password present, account lookup (case-sensitive: "Alice" is not
// found), password match. No refusal logs in or holds a name.
TEST(Login, ChecksRunInOrderAndRefusalsChangeNothing) {
  ServerConfig cfg;
  cfg.server_password = "letmein";
  ServerHarness h(cfg);
  make_user(h, "alice", "Alice");
  auto c = h.connect();
  // Kept as a Json so it fits directly into the payload initializers below.
  const Json spw = "letmein";
  struct Case {
    Json payload;
    std::string reason;
  } cases[] = {
      {{{"user_id", ""}, {"password", ""}, {"server_password", "nope"}},
       "Invalid server password. This server requires a password to join."},
      {{{"user_id", "alice"}, {"password", kPass}, {"protocol_version", 1}},
       "Invalid server password. This server requires a password to join."},
      {{{"user_id", "alice"}, {"password", kPass}, {"protocol_version", 1}, {"server_password", "letmein "}},
       "Invalid server password. This server requires a password to join."},
      {{{"user_id", " "}, {"player_name", "\t"}, {"server_password", spw}}, "Empty user ID"},
      {{{"user_id", "alice"}, {"password", ""}, {"server_password", spw}}, "Protocol mismatch (server=1, client=0)"},
      {{{"user_id", "alice"}, {"password", ""}, {"protocol_version", 1}, {"server_password", spw}},
       "Password required"},
      {{{"user_id", "Alice"}, {"password", kPass}, {"protocol_version", 1}, {"server_password", spw}},
       "User ID not found"},
      {{{"user_id", "alice"}, {"password", "pass1234 "}, {"protocol_version", 1}, {"server_password", spw}},
       "Wrong password"},
  };
  for (const auto& k : cases) {
    c.send("LOGIN", k.payload);
    EXPECT_EQ(c.expect("LOGIN_FAIL")["payload"], Json({{"reason", k.reason}})) << k.payload.dump();
    c.expect_nothing();
  }
  EXPECT_TRUE(refused_before_login(c));

  // An empty user id falls back to the player name. No refusal held a name: the plain one is
  // free and the login is alone online.
  auto msgs = login(c, "", {{"player_name", " alice "}, {"server_password", spw}});
  // The player name " alice " trims to "alice" and is used as the user id; the player name shown
  // comes from the account's display name, "Alice".
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0]["type"], "LOGIN_OK");
  EXPECT_EQ(msgs[0]["payload"]["user_id"], "alice");
  EXPECT_EQ(msgs[0]["payload"]["player_name"], "Alice");
  // msgs[2] is the LOBBY_STATE: the follow-ups arrive as LOGIN_OK, ROOM_LIST, LOBBY_STATE.
  EXPECT_EQ(msgs[2]["payload"]["online_users"], Json({"Alice"}));
}

// A field of the wrong JSON type (a number id, a string version, a string stealth flag) yields a
// generic ERROR naming the request, not a LOGIN_FAIL.
TEST(Login, MalformedFieldsFailTheRequestWithoutLoggingIn) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  auto c = h.connect();
  const Json bad[] = {
      {{"user_id", 7}, {"password", kPass}, {"protocol_version", 1}},
      {{"user_id", "alice"}, {"password", kPass}, {"protocol_version", "1"}},
      {{"user_id", "alice"}, {"password", kPass}, {"protocol_version", 1}, {"stealth", "yes"}},
  };
  for (const auto& p : bad) {
    c.send("LOGIN", p);
    EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "Server error: LOGIN") << p.dump();
  }
  // password_hashed must be a boolean: the number 1 fails the whole REGISTER.
  c.send("REGISTER", {{"user_id", "bobby"}, {"password", kPass}, {"protocol_version", 1}, {"password_hashed", 1}});
  EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "Server error: REGISTER");
  EXPECT_TRUE(refused_before_login(c));
  EXPECT_EQ(c.log_in_as("bobby")[0]["payload"]["reason"], "User ID not found");  // not created
}

// Bob and Alice are mutual friends and an announcement is set, so Alice's login produces every
// follow-up and Bob gets a notice.
TEST(Login, SetsTheSessionAndSendsFollowUpsInOrder) {
  ServerConfig cfg;
  cfg.admin_pass = "s3cret";
  ServerHarness h(cfg);
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  h.add_friends("bob", {"alice"});
  h.add_friends("alice", {"bob"});
  announce(h, "Maintenance at noon");
  // Seconds with a fraction: server_time becomes 1750000000987 ms, the 0.9876 s cut to 987 rather
  // than rounded to 988.
  h.clock().t = 1750000000.9876;

  auto b = h.connect();
  login(b, "bob");
  h.logs();
  auto a = h.connect();
  auto msgs = login(a, "alice");
  EXPECT_EQ(types_of(msgs),
            Names({"LOGIN_OK", "ROOM_LIST", "LOBBY_STATE", "FRIEND_LIST", "ANNOUNCEMENT"}));
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(dump_line(msgs[0]),
            R"({"type": "LOGIN_OK", "room_id": null, "payload": {"player_name": "Alice", "user_id": "alice", )"
            R"("display_name": "Alice", "is_stealth": false, "server_version": "6.0.0", )"
            R"("server_time": 1750000000987}})");
  // online_user_details maps each player name to its user id.
  EXPECT_EQ(msgs[2]["payload"], Json::parse(R"({"online_count": 2, "online_users": ["Alice", "Bob"],
                                                "online_user_details": {"Bob": "bob", "Alice": "alice"}})"));
  EXPECT_EQ(msgs[3]["payload"]["friends"][0]["user_id"], "bob");
  EXPECT_EQ(dump_line(msgs[4]), R"({"type": "ANNOUNCEMENT", "room_id": null, "payload": {"message": "Maintenance at noon"}})");

  // Bob, who has Alice as a friend, gets the new lobby and then a friend notification.
  EXPECT_EQ(types_of(b.take()), Names({"LOBBY_STATE", "FRIEND_NOTIFICATION"}));
  EXPECT_TRUE(h.logged("INFO: Player logged in: Alice (user_id=alice, stealth=False)"));

  a.send("ROOM_LIST");
  EXPECT_EQ(a.expect("ROOM_LIST")["payload"]["rooms"], Json::array());
  EXPECT_TRUE(a.answers_to("Alice"));

  // Without an announcement the friend list is the last message.
  announce(h, "");
  // Carol has no friends and the announcement was cleared with an empty text.
  make_user(h, "carol", "Carol");
  auto c = h.connect();
  EXPECT_EQ(types_of(login(c, "carol")).back(), "FRIEND_LIST");
}

// The login counts as a sign of life: the presence sweep measures the silence from it.
TEST(Login, TheSilenceBeforeATimeOutCountsFromTheLogin) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  auto a = h.connect();
  h.advance(45);
  a.send("PING");  // before the login, any line keeps the connection
  a.expect("PONG");
  h.advance(40);
  EXPECT_EQ(types_of(login(a, "alice")).front(), "LOGIN_OK");
  // One second short of three ping intervals after the login the connection is still open; one
  // interval and a second later it is closed.
  h.advance(PING_INTERVAL * 3 - 1);
  EXPECT_FALSE(a.closed());
  h.advance(PING_INTERVAL + 1);
  EXPECT_TRUE(a.closed());
  EXPECT_TRUE(h.logged("INFO: Client timeout: Alice"));
}

// Two accounts share the display name "Bob"; the second online gets "#" and the first four
// characters of its id.
TEST(Login, SameDisplayNamesGetTheIdSuffixUntilThePlainNameIsFree) {
  ServerHarness h;
  make_user(h, "bob1", "Bob");
  make_user(h, "bobby2", "Bob");
  auto first = h.connect();
  auto second = h.connect();
  EXPECT_EQ(login(first, "bob1")[0]["payload"]["player_name"], "Bob");
  auto msgs = login(second, "bobby2");
  // bobby2 gives "bobb" as its suffix; display_name stays the plain "Bob".
  EXPECT_EQ(msgs[0]["payload"]["player_name"], "Bob#bobb");
  EXPECT_EQ(msgs[0]["payload"]["display_name"], "Bob");
  EXPECT_TRUE(h.logged("INFO: Player logged in: Bob#bobb (user_id=bobby2, stealth=False)"));
  EXPECT_EQ(online(first), Names({"Bob", "Bob#bobb"}));

  // Once the plain name is free, the next login of bobby2 takes "Bob" and evicts the suffixed
  // session.
  first.send("LOGOUT");
  auto later = h.connect();
  EXPECT_EQ(login(later, "bobby2")[0]["payload"]["player_name"], "Bob");
  EXPECT_TRUE(second.closed());
}

// Trace: mallory's display name is literally "Bob#bobb", so bobby2 lengthens its suffix to
// "Bob#bobby"; bobb's id has no fifth character, so it gets "Bob#bobb-2".
TEST(Login, ATakenSuffixedNameIsExtendedSoEveryNameStaysWithOneConnection) {
  ServerHarness h;
  make_user(h, "bob1", "Bob");
  make_user(h, "mallory", "Bob#bobb");
  make_user(h, "bobby2", "Bob");
  make_user(h, "bobb", "Bob");
  const std::pair<const char*, const char*> logins[] = {
      {"bob1", "Bob"}, {"mallory", "Bob#bobb"}, {"bobby2", "Bob#bobby"}, {"bobb", "Bob#bobb-2"}};
  std::vector<FakeClient> cs;
  std::vector<Json> last_login;
  for (const auto& [id, expected] : logins) {
    cs.push_back(h.connect());
    last_login = login(cs.back(), id);
    EXPECT_EQ(last_login[0]["payload"]["player_name"], expected) << id;
  }
  // The online list holds each name once, and every connection is reached under its own name.
  EXPECT_EQ(last_login[2]["payload"]["online_users"], Json({"Bob", "Bob#bobb", "Bob#bobb-2", "Bob#bobby"}));
  for (std::size_t i = 0; i < cs.size(); ++i) EXPECT_TRUE(cs[i].answers_to(logins[i].second)) << logins[i].first;
}

// Eviction closes the old session without sending it anything and logs its fd.
TEST(Login, ASecondSessionOfTheSameUserEvictsTheFirst) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  auto old_session = h.connect();
  auto b = h.connect();
  login(old_session, "alice");
  login(b, "bob");
  old_session.take();
  b.take();

  auto fresh = h.connect();
  EXPECT_EQ(types_of(login(fresh, "alice")).front(), "LOGIN_OK");
  EXPECT_TRUE(old_session.closed());
  old_session.expect_nothing();
  EXPECT_TRUE(h.logged("INFO: Reconnect: disconnecting old session for user_id=alice (fd=" +
                       std::to_string(old_session.fd()) + ")"));
  // Bob sees Alice leave, then come back.
  std::vector<Names> seen;
  for (const auto& m : b.take()) {
    if (m["type"] == "LOBBY_STATE") seen.push_back(m["payload"]["online_users"].get<Names>());
  }
  // Two lobby updates: the eviction removes Alice, the new login adds her back.
  EXPECT_EQ(seen, (std::vector<Names>{{"Bob"}, {"Alice", "Bob"}}));
  EXPECT_TRUE(fresh.answers_to("Alice"));
}

// Alice hosts a room; logging in as Carol on the same connection releases Alice's name and her
// room.
TEST(Login, LoggingInAgainOnTheSameConnectionReleasesTheEarlierName) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "carol", "Carol");
  make_user(h, "alice2", "Alice");
  auto c = h.connect();
  login(c, "alice");
  ASSERT_FALSE(c.create_room({{"room_name", "Den"}}).empty());  // Alice hosts it, seated
  c.take();

  auto msgs = login(c, "carol");
  const Names types = types_of(msgs);
  // Only one LOGIN_OK even though the earlier session on this connection is ended.
  EXPECT_EQ(std::count(types.begin(), types.end(), "LOGIN_OK"), 1);
  // Searched from the end so the latest LOBBY_STATE is the one checked.
  auto lobby = std::find_if(msgs.rbegin(), msgs.rend(), [](const Json& m) { return m["type"] == "LOBBY_STATE"; });
  ASSERT_NE(lobby, msgs.rend());
  EXPECT_EQ((*lobby)["payload"]["online_users"], Json({"Carol"}));
  // Alice's room went with her: it is gone, and Carol is in no room.
  auto list = std::find_if(msgs.rbegin(), msgs.rend(), [](const Json& m) { return m["type"] == "ROOM_LIST"; });
  ASSERT_NE(list, msgs.rend());
  EXPECT_EQ((*list)["payload"]["rooms"], Json::array());
  // Creating a room succeeds, which requires that Carol sits in no room.
  EXPECT_FALSE(c.create_room().empty());
  EXPECT_FALSE(c.answers_to("Alice"));
  // The released name is free for another user.
  auto d = h.connect();
  EXPECT_EQ(login(d, "alice2")[0]["payload"]["player_name"], "Alice");
}

// A login to another account drops the queued entry; logging in again as the same user keeps it.
TEST(Login, LoggingInToAnotherAccountLeavesTheMatchmakingQueue) {
  struct Case {
    const char* second_login;
    bool still_queued;
  } cases[] = {{"carol", false}, {"alice", true}};
  for (const auto& k : cases) {
    ServerHarness h;
    make_user(h, "alice", "Alice");
    make_user(h, "carol", "Carol");
    auto c = h.connect();
    login(c, "alice");
    c.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"avg_time_ms", 12000}});
    c.skip_to("MATCHMAKING_STATUS");
    c.take();
    auto msgs = login(c, k.second_login);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0]["payload"]["user_id"], k.second_login);
    // Another player joining the same queue finds it holding the connection or not.
    auto d = h.connect();
    h.log_in(d, "Dave");
    d.send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"avg_time_ms", 12000}});
    // Two entries when the first connection stayed queued, one when only Dave is in.
    EXPECT_EQ(d.skip_to("MATCHMAKING_STATUS")["payload"]["queue_count"], k.still_queued ? 2 : 1) << k.second_login;
  }
}

// Stealth is reported to Alice herself and logged, but Bob gets no friend notification and an
// online list without her.
TEST(Presence, StealthHidesTheUserFromOthersOnly) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  h.add_friends("bob", {"alice"});
  auto b = h.connect();
  login(b, "bob");
  b.take();
  auto a = h.connect();
  auto msgs = login(a, "alice", {{"stealth", true}});
  EXPECT_EQ(msgs[0]["payload"]["is_stealth"], true);
  EXPECT_TRUE(h.logged("INFO: Player logged in: Alice (user_id=alice, stealth=True)"));
  auto own = std::find_if(msgs.begin(), msgs.end(), [](const Json& m) { return m["type"] == "LOBBY_STATE"; });
  ASSERT_NE(own, msgs.end());
  EXPECT_EQ((*own)["payload"], Json::parse(R"({"online_count": 2, "online_users": ["Alice", "Bob"],
                                              "online_user_details": {"Bob": "bob", "Alice": "alice"}})"));
  // Bob is told nothing of the login and does not see Alice.
  auto seen_by_bob = b.take();
  EXPECT_EQ(types_of(seen_by_bob), Names({"LOBBY_STATE"}));
  EXPECT_EQ(seen_by_bob[0]["payload"],
            Json::parse(R"({"online_count": 1, "online_users": ["Bob"], "online_user_details": {"Bob": "bob"}})"));

  struct Step {
    Json payload;
    bool expected;
  } steps[] = {{Json::object(), false}, {{{"stealth", true}}, true}, {{{"stealth", true}}, true}, {Json::object(), false}};
  for (const auto& s : steps) {
    a.send("STEALTH_TOGGLE", s.payload);
    EXPECT_EQ(a.expect("STEALTH_STATUS")["payload"], Json({{"stealth", s.expected}}));
    EXPECT_EQ(a.expect("LOBBY_STATE")["payload"]["online_count"], 2);
    // Alice always sees herself counted; Bob's count drops to 1 while she is stealthed.
    EXPECT_EQ(b.expect("LOBBY_STATE")["payload"]["online_count"], s.expected ? 1 : 2);
    EXPECT_TRUE(h.logged(std::string("INFO: Stealth toggle: Alice -> stealth=") + (s.expected ? "True" : "False")));
  }
  b.expect_nothing();  // leaving stealth notifies no friend
  // The flag must be a boolean: the number 1 gives a generic ERROR.
  a.send("STEALTH_TOGGLE", {{"stealth", 1}});
  EXPECT_EQ(a.expect("ERROR")["payload"]["message"], "Server error: STEALTH_TOGGLE");
}

// Sorting is by code point: "Zed" (upper case) first, "É" (a code point above every ASCII letter)
// last.
TEST(Presence, OnlineListIsSortedByCodePointAndSkipsAnonymousConnections) {
  ServerHarness h;
  make_user(h, "zed", "Zed");
  make_user(h, "emile", "\xc3\x89mile");
  make_user(h, "bob", "bob");
  make_user(h, "ann", "ann");
  auto anonymous = h.connect();
  std::vector<FakeClient> cs;
  for (const char* id : {"zed", "emile", "bob", "ann"}) {
    cs.push_back(h.connect());
    login(cs.back(), id);
  }
  Json p = last_lobby(cs[0]);
  EXPECT_EQ(p["online_users"], Json({"Zed", "ann", "bob", "\xc3\x89mile"}));
  EXPECT_EQ(p["online_count"], 4);
  // A connection that never logged in gets no lobby updates.
  anonymous.expect_nothing();

  // cs[2] is bob; LOGOUT closes the connection without a reply, and the others' list drops him.
  cs[2].take();
  cs[2].send("LOGOUT");
  cs[2].expect_nothing();
  EXPECT_TRUE(cs[2].closed());
  EXPECT_EQ(online(cs[0]), Names({"Zed", "ann", "\xc3\x89mile"}));
}

}  // namespace
}  // namespace vq::test
