// Display-name changes, password changes, account deletion, friend lists and friend statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture.h"

namespace vq::test {
namespace {

// Password handed to every login made through online_as; the password test later shows this same
// value being refused once it has been changed.
const std::string kPass = kTestPassword;
using Names = std::vector<std::string>;

// Config shared by the three battle tests: scrambles come from the "random" mode and replays are
// turned off.
ServerConfig battle_config() {
  ServerConfig c;
  c.scrambler_mode = "random";
  c.replay_enabled = false;
  return c;
}

// Signs up a user. The user id is what logins and friend requests use; the display name is what
// other players see.
void make_user(ServerHarness& h, const std::string& user_id, const std::string& display_name) {
  h.sign_up(user_id, display_name);
}

// Logs a connection in through LOGIN and returns the player name it got; drops what the login sent.
FakeClient online_as(ServerHarness& h, const std::string& user_id, bool stealth = false,
                     std::string* player_name = nullptr) {
  auto c = h.connect();
  const auto msgs = c.log_in_as(user_id, kPass, {{"stealth", stealth}});
  // EXPECT rather than ASSERT, so a failed login is recorded but the helper still returns the
  // connection. The empty check guards against indexing msgs[0] when nothing arrived.
  EXPECT_TRUE(!msgs.empty() && msgs[0]["type"] == "LOGIN_OK" && msgs[0]["payload"]["user_id"] == user_id) << user_id;
  // Written only when the caller passes a pointer and a reply came back. It falls back to "" if
  // the payload has no player_name.
  if (player_name && !msgs.empty()) *player_name = msgs[0]["payload"].value("player_name", "");
  return c;
}

// Requires the very next message to be ERROR and returns its text, or "" when the payload has no
// message.
std::string error_of(FakeClient& c) { return c.expect("ERROR")["payload"].value("message", ""); }

// skip_to passes over pushes already queued, such as lobby updates, so only the reply to this
// request is read.
Json friends_of(FakeClient& c) {
  c.send("FRIEND_LIST");
  return c.skip_to("FRIEND_LIST")["payload"]["friends"];
}

// Builds one friend entry exactly as the server must send it. room_name defaults to "" so that
// whole-array comparisons also check that friends outside a room carry an empty name.
Json entry(const std::string& id, const std::string& name, bool online, const std::string& status,
           const std::string& room_name = "") {
  Json e = Json::object();
  e["user_id"] = id;
  e["display_name"] = name;
  e["online"] = online;
  e["status"] = status;
  e["room_name"] = room_name;
  return e;
}

// Used for lists whose order the server does not fix, so comparisons are order-free.
Names sorted(const Json& names) {
  Names out = names.get<Names>();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Profile, RenameChecksTheNameAndBoundsItInCharacters) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  auto a = online_as(h, "alice");
  std::string twenty;
  // Twenty copies of a two-byte sequence, which is forty bytes. Cases below accept it, so the
  // twenty-limit is counted per sequence, not per byte.
  for (int i = 0; i < 20; ++i) twenty += "\xc3\xa9";
  // The cases cover a name that is blank once trimmed, twenty-one units (one over the limit), and
  // the twenty units padded with spaces, which must be accepted and stored trimmed to exactly
  // twenty.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\xe3\x80\x80", "Empty display name"},
      {twenty + "x", "Display name too long (max 20)"},
      {"  " + twenty + " ", ""},
  };
  // A non-string display_name gets the generic server error, not one of the validation messages.
  a.send("UPDATE_PROFILE", {{"display_name", 5}});
  EXPECT_EQ(error_of(a), "Server error: UPDATE_PROFILE");
  for (const auto& [name, error] : cases) {
    a.send("UPDATE_PROFILE", {{"display_name", name}});
    if (error.empty()) {
      // A successful rename answers with UPDATE_PROFILE_OK and then a LOBBY_STATE to the renamer.
      EXPECT_EQ(a.expect("UPDATE_PROFILE_OK")["payload"],
                Json({{"display_name", twenty}, {"message", "Display name updated"}}));
      a.expect("LOBBY_STATE");
    } else {
      EXPECT_EQ(error_of(a), error);
    }
  }
  // The account keeps the new name for later logins.
  auto later = h.connect();
  // A fresh login reports the stored name, so the rename outlives the connection.
  EXPECT_EQ(later.log_in_as("alice")[0]["payload"]["display_name"], twenty);
}

TEST(Profile, RenameDropsTheSuffixWhenTheNameIsFreeAndKeepsNamesUnique) {
  ServerHarness h;
  make_user(h, "bob1", "Bob");
  make_user(h, "bobby2", "Bob");
  make_user(h, "carol", "Carol");
  auto first = online_as(h, "bob1");
  std::string second_name;
  auto second = online_as(h, "bobby2", false, &second_name);
  auto carol = online_as(h, "carol");
  first.take();
  second.take();
  // Both accounts asked for "Bob". The second one online is shown with "#" plus the first four
  // characters of its user id, "bobby2" giving "bobb".
  ASSERT_EQ(second_name, "Bob#bobb");

  first.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  first.expect("UPDATE_PROFILE_OK");
  // Once the first connection leaves "Bob", the list holds "Robert" and still shows the second
  // connection under its suffixed name.
  EXPECT_EQ(first.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob#bobb", "Carol", "Robert"}));
  EXPECT_TRUE(h.logged("INFO: Display name changed: Bob -> Robert"));

  second.take();
  // "Bob" is now free, so asking for it gives the plain name with no suffix.
  second.send("UPDATE_PROFILE", {{"display_name", "Bob"}});
  second.expect("UPDATE_PROFILE_OK");
  Json lobby = second.expect("LOBBY_STATE")["payload"];
  EXPECT_EQ(lobby["online_users"], Json({"Bob", "Carol", "Robert"}));
  // online_user_details maps each shown name to its user id.
  EXPECT_EQ(lobby["online_user_details"]["Bob"], "bobby2");
  EXPECT_TRUE(second.answers_to("Bob"));
  // The old suffixed name stops resolving at once, so a direct message to it fails.
  second.send("CHAT", {{"channel", "DM"}, {"message", "hi"}, {"target", "Bob#bobb"}});
  EXPECT_EQ(error_of(second), "Player 'Bob#bobb' is not online");
  EXPECT_TRUE(h.logged("INFO: Display name changed: Bob#bobb -> Bob"));

  // A name another user's connection is shown under: stored as asked, shown with the suffix.
  carol.take();
  // "Robert" is shown for the first connection, so Carol's stored name is "Robert" but she is
  // shown as "Robert#caro", the first four characters of "carol".
  carol.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  EXPECT_EQ(carol.expect("UPDATE_PROFILE_OK")["payload"]["display_name"], "Robert");
  EXPECT_EQ(carol.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob", "Robert", "Robert#caro"}));
  EXPECT_TRUE(first.answers_to("Robert"));
  EXPECT_TRUE(carol.answers_to("Robert#caro"));
  carol.hang_up();
  auto again = h.connect();
  // After reconnecting, the stored display name is still the one asked for, and the suffix is
  // applied again because the first "Robert" is still online.
  const auto msgs = again.log_in_as("carol");
  EXPECT_EQ(msgs[0]["payload"]["display_name"], "Robert");
  EXPECT_EQ(msgs[0]["payload"]["player_name"], "Robert#caro");
}

TEST(Profile, RenameInARoomRenamesTheMemberEverywhereInIt) {
  ServerHarness h(battle_config());
  for (const auto& [id, name] : {std::pair{"alice", "Alice"}, {"bob", "Bob"}, {"carol", "Carol"}, {"dave", "Dave"}}) {
    make_user(h, id, name);
  }
  auto a = online_as(h, "alice");
  auto b = online_as(h, "bob");
  auto c = online_as(h, "carol");
  auto lobby = online_as(h, "dave");
  // start_duel returns the room id, with Alice as host and Bob as opponent.
  const std::string room = a.start_duel(b, {{"room_name", "Den"}});
  // Carol joins with role 1, and a later ROOM_UPDATE lists her among the spectators.
  c.send("ROOM_JOIN", {{"role", 1}}, room);
  h.advance(3.0);  // inspection
  // Both players move and Alice finishes, so her result is on record before she is renamed.
  a.send("MOVE", {{"action", "R"}}, room);
  b.send("MOVE", {{"action", "U"}}, room);
  a.send("FINISH", {{"time_ms", 1000}, {"move_count", 1}}, room);
  // Drains everything so far, so each expect below sees only what the rename causes.
  for (FakeClient* m : {&a, &b, &c, &lobby}) m->take();

  a.send("UPDATE_PROFILE", {{"display_name", "Alicia"}});
  EXPECT_EQ(a.expect("UPDATE_PROFILE_OK")["payload"]["display_name"], "Alicia");
  a.expect("LOBBY_STATE");
  // The room id sits beside the payload, not inside it.
  Json update = a.expect("ROOM_UPDATE");
  EXPECT_EQ(update["room_id"], room);
  EXPECT_EQ(update["payload"]["host_name"], "Alicia");
  EXPECT_EQ(update["payload"]["players"], Json({"Alicia", "Bob"}));
  // Seated and ready lists are sorted before comparison because their order is not fixed.
  EXPECT_EQ(sorted(update["payload"]["seated_list"]), Names({"Alicia", "Bob"}));
  EXPECT_EQ(sorted(update["payload"]["ready_list"]), Names({"Alicia", "Bob"}));
  // Bob and Carol each get their own LOBBY_STATE first, then a ROOM_UPDATE identical to Alice's.
  for (FakeClient* m : {&b, &c}) {
    m->expect("LOBBY_STATE");
    EXPECT_EQ(m->expect("ROOM_UPDATE")["payload"], update["payload"]);
  }
  // Those in the lobby see the new name in the room list.
  lobby.expect("LOBBY_STATE");
  // Dave is not in the room, so he is told through ROOM_LIST instead of ROOM_UPDATE.
  EXPECT_EQ(lobby.expect("ROOM_LIST")["payload"]["rooms"][0]["host_name"], "Alicia");

  // A spectator's name is renamed in its list too.
  c.send("UPDATE_PROFILE", {{"display_name", "Caroline"}});
  // skip_to passes over Carol's OK and lobby messages to the room update.
  EXPECT_EQ(c.skip_to("ROOM_UPDATE")["payload"]["spectators"], Json({"Caroline"}));

  // Alicia's finish still counts, so Bob's ends the battle; its events carry the new name.
  b.take();
  b.send("FINISH", {{"time_ms", 2000}, {"move_count", 1}}, room);
  const Json result = b.skip_to("BATTLE_RESULT")["payload"];
  ASSERT_FALSE(result.is_null());
  // Alicia's earlier 1000 ms finish is listed first, ahead of Bob's 2000 ms.
  EXPECT_EQ(result["results"][0]["player"], "Alicia");
  Names movers;
  for (const auto& e : result["replay_data"]["events"]) {
    if (e.contains("player")) movers.push_back(e["player"]);
  }
  // Events recorded before the rename carry the new name too, and the exact order checks that no
  // entry was duplicated or lost.
  EXPECT_EQ(movers, Names({"Alicia", "Alicia", "Bob", "Bob", "Alicia", "Bob"}));
}

// A player renamed in the middle of a solve keeps its part of the battle: the solve is not
// started twice, its outcome is taken once, and the result and the events show the new name.
TEST(Profile, RenameDuringASolveKeepsThePlayersProgress) {
  ServerHarness h(battle_config());
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  auto a = online_as(h, "alice");
  auto b = online_as(h, "bob");
  const std::string room = a.start_duel(b);
  h.advance(3.0);  // inspection
  // This move after inspection starts Alice's solve on its own; the replay below records a single
  // SOLVE_START before it.
  a.send("MOVE", {{"action", "R"}}, room);
  b.take();
  a.take();

  a.send("UPDATE_PROFILE", {{"display_name", "Alicia"}});
  // Waits until the rename has reached the room before the solve goes on.
  ASSERT_FALSE(a.skip_to("ROOM_UPDATE").is_null());
  a.take();
  b.take();
  a.send("SOLVE_START", Json::object(), room);
  a.send("MOVE", {{"action", "U"}}, room);
  // Bob's next message is the MOVE, so the explicit SOLVE_START sent while the solve was already
  // running was not relayed.
  const Json move = b.expect("MOVE");  // the solve is under way already: no second SOLVE_START
  EXPECT_EQ(move["payload"]["player_name"], "Alicia");
  a.send("FINISH", {{"time_ms", 1500}, {"move_count", 2}}, room);
  EXPECT_EQ(b.expect("FINISH")["payload"]["player_name"], "Alicia");
  // A second FINISH and a DNF after the first finish change nothing, and Bob receives nothing for
  // either.
  a.send("FINISH", {{"time_ms", 900}, {"move_count", 1}}, room);
  a.send("DNF", Json::object(), room);
  b.expect_nothing();

  b.send("DNF", Json::object(), room);
  const Json result = b.skip_to("BATTLE_RESULT")["payload"];
  ASSERT_FALSE(result.is_null());
  // The kept result is the first finish (1500 ms, 2 moves), not the later 900 ms one.
  EXPECT_EQ(result["results"][0], Json({{"player", "Alicia"},
                                        {"time_ms", 1500},
                                        {"move_count", 2},
                                        {"dnf", false},
                                        {"rank", 1},
                                        {"status", "WIN"}}));
  Names events;
  for (const auto& e : result["replay_data"]["events"]) {
    events.push_back(e["type"].get<std::string>() + (e.contains("player") ? ":" + e["player"].get<std::string>() : ""));
  }
  // Exactly one SOLVE_START, two moves, one FINISH for Alicia and Bob's DNF that ended the battle.
  EXPECT_EQ(events, Names({"COUNTDOWN_START", "INSPECTION_START", "SOLVE_START:Alicia", "MOVE:Alicia", "MOVE:Alicia",
                           "FINISH:Alicia", "DNF:Bob"}));
}

TEST(Password, ChangeChecksAndTakesEffectForLaterLogins) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  auto a = online_as(h, "alice");
  struct Case {
    Json payload;
    std::string error;  // "" for success
  } cases[] = {
      {{{"old_password", ""}, {"new_password", "newpass"}}, "Old and new password required"},
      {{{"old_password", kPass}}, "Old and new password required"},
      {{{"old_password", "wrong"}, {"new_password", "newpass"}}, "Wrong current password"},
      {{{"old_password", kPass}, {"new_password", "abc"}}, "New password too short (min 4)"},
      {{{"old_password", kPass}, {"new_password", "x"}, {"password_hashed", true}}, ""},
      {{{"old_password", "x"}, {"new_password", "newpass"}}, ""},
  };
  // Cases run in order on one connection, so each success changes the current password for the
  // cases after it.
  for (const auto& k : cases) {
    a.send("CHANGE_PASSWORD", k.payload);
    // In the fifth case a one-character new password is accepted because password_hashed is set.
    // The sixth case then passes "x" as the old password, so the value is compared as given.
    if (k.error.empty()) {
      EXPECT_EQ(a.expect("CHANGE_PASSWORD_OK")["payload"], Json({{"message", "Password changed"}}));
    } else {
      EXPECT_EQ(error_of(a), k.error) << k.payload.dump();
    }
  }
  // Failed changes answer with an error but do not close the connection.
  EXPECT_FALSE(a.closed());
  // The new password's text must appear in no log line.
  for (const auto& line : h.logs()) EXPECT_EQ(line.find("newpass"), std::string::npos) << line;
  auto later = h.connect();
  EXPECT_EQ(later.log_in_as("alice", kPass)[0]["payload"]["reason"], "Wrong password");
  EXPECT_EQ(later.log_in_as("alice", "newpass")[0]["type"], "LOGIN_OK");
}

TEST(Account, DeletionNeedsThePasswordThenClosesAndLeavesNoTrace) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  // Mutual friendship, so Bob's list is checked for traces of Alice.
  h.add_friends("bob", {"alice"});
  h.add_friends("alice", {"bob"});
  auto a = online_as(h, "alice");
  auto b = online_as(h, "bob");
  a.take();

  a.send("DELETE_ACCOUNT", {{"password", ""}});
  EXPECT_EQ(error_of(a), "Password required for account deletion");
  // Wrong even with password_hashed set. Neither failure closes the connection or touches the
  // friendship, as the next two checks show.
  a.send("DELETE_ACCOUNT", {{"password", "pass1234 "}, {"password_hashed", true}});
  EXPECT_EQ(error_of(a), "Wrong password");
  EXPECT_FALSE(a.closed());
  EXPECT_EQ(friends_of(b), Json::array({entry("alice", "Alice", true, "lobby")}));  // still there

  b.take();
  a.send("DELETE_ACCOUNT", {{"password", kPass}});
  EXPECT_EQ(a.expect("DELETE_ACCOUNT_OK")["payload"], Json({{"message", "Account deleted"}}));
  // Nothing follows the OK before the connection closes.
  a.expect_nothing();
  EXPECT_TRUE(a.closed());
  // The disconnect log names the display name and the client's fd.
  EXPECT_TRUE(h.logged("INFO: Client disconnected: Alice (fd=" + std::to_string(a.fd()) + ")"));
  EXPECT_EQ(b.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob"}));
  // Bob's list is empty afterwards, so the deleted user is removed from other users' friend lists
  // too.
  EXPECT_EQ(friends_of(b), Json::array());
  auto later = h.connect();
  // The account is gone, so a fresh login cannot find the user id.
  EXPECT_EQ(later.log_in_as("alice")[0]["payload"]["reason"], "User ID not found");
}

TEST(Friends, AddAndRemoveAnswerWithTheListInOrderOfAddition) {
  ServerHarness h;
  // Display names equal the ids here, so entries below read e.g. ("carol", "carol").
  for (const char* id : {"alice", "bob", "carol"}) make_user(h, id, id);
  auto a = online_as(h, "alice");
  // Whitespace-only counts as empty. Adding yourself and adding an unknown id are refused.
  const std::pair<std::string, std::string> refused[] = {
      {"  ", "Empty friend user ID"},
      {"alice", "Cannot add yourself as a friend"},
      {"nobody", "User not found"},
  };
  for (const auto& [id, error] : refused) {
    a.send("FRIEND_ADD", {{"friend_user_id", id}});
    EXPECT_EQ(error_of(a), error) << id;
  }
  // Surrounding spaces are trimmed before lookup, and a successful add answers with the whole
  // list.
  a.send("FRIEND_ADD", {{"friend_user_id", " carol "}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"], Json::array({entry("carol", "carol", false, "offline")}));
  a.send("FRIEND_ADD", {{"friend_user_id", "bob"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"],
            Json::array({entry("carol", "carol", false, "offline"), entry("bob", "bob", false, "offline")}));
  a.send("FRIEND_ADD", {{"friend_user_id", "bob"}});
  EXPECT_EQ(error_of(a), "Already friends");

  // Removing a user who is not a friend is no error; the unchanged list of two comes back.
  a.send("FRIEND_REMOVE", {{"friend_user_id", "nobody"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"].size(), 2u);
  a.send("FRIEND_REMOVE", {{"friend_user_id", ""}});
  EXPECT_EQ(error_of(a), "Empty friend user ID");
  a.send("FRIEND_REMOVE", {{"friend_user_id", "carol"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"], Json::array({entry("bob", "bob", false, "offline")}));
  // Each request got exactly one answer.
  a.expect_nothing();
}

TEST(Friends, StatusesFollowStealthRoomsAndBattlePhases) {
  ServerHarness h(battle_config());
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  make_user(h, "carol", "Carol");
  h.add_friends("alice", {"bob"});
  auto a = online_as(h, "alice");
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", false, "offline")}));

  auto b = online_as(h, "bob", /*stealth=*/true);
  // A stealth login still shows as offline to friends.
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", false, "offline")}));
  b.send("STEALTH_TOGGLE", {{"stealth", false}});
  // Turning stealth off shows Bob online in the lobby at once.
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "lobby")}));

  // Bob battles Carol in his room: each phase shows.
  auto c = online_as(h, "carol");
  const std::string room = b.create_room({{"room_name", "Den"}, {"max_players", 2}});
  // A room waiting for players shows as in_room with its name.
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "in_room", "Den")})) << "waiting";
  c.send("ROOM_JOIN", Json::object(), room);
  c.send("SEAT_TAKE", Json::object(), room);
  b.send("READY", Json::object(), room);
  // Carol joins and sits, then both ready up, which starts the battle.
  c.send("READY", Json::object(), room);
  // Each step runs and then Alice's view of Bob is checked: battling through countdown, inspection
  // and solving; back to in_room once both finish, and still in_room five seconds later.
  const std::pair<std::function<void()>, const char*> phases[] = {
      {[] {}, "battling"},                    // countdown
      {[&] { h.advance(3.0); }, "battling"},  // inspection
      {[&] {
         b.send("MOVE", {{"action", "R"}}, room);
       },
       "battling"},  // solving
      {[&] {
         for (FakeClient* p : {&b, &c}) p->send("FINISH", {{"time_ms", 1000}, {"move_count", 1}}, room);
       },
       "in_room"},                           // result
      {[&] { h.advance(5.0); }, "in_room"},  // waiting again
  };
  for (const auto& [step, status] : phases) {
    step();
    EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, status, "Den")})) << status;
  }
  b.send("ROOM_LEAVE", Json::object(), room);
  // Leaving the room returns Bob to lobby with an empty room name.
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "lobby")}));

  // A hidden room made by the matchmaking queue is named as well.
  c.send("ROOM_LEAVE", Json::object(), room);
  // Both queue for the same cube size, which places them in a hidden room whose name friends are
  // shown.
  for (FakeClient* p : {&b, &c}) p->send("MATCHMAKING_JOIN", {{"cube_size", 3}, {"avg_time_ms", 20000}});
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "in_room", "Random Match #2")}));

  // The friend's latest name is read anew for every list.
  b.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  // The friend list shows Bob's new display name straight after the rename.
  EXPECT_EQ(friends_of(a)[0]["display_name"], "Robert");
}

TEST(Friends, LoginNotificationGoesOnlyToThoseWhoListTheUser) {
  ServerHarness h;
  // Alice's display name is also "Bob", so bobby logs in second and gets the suffix.
  make_user(h, "alice", "Bob");  // a's display name collides with b's, so b logs in with a suffix
  make_user(h, "bobby", "Bob");
  h.add_friends("alice", {"bobby"});
  auto a = online_as(h, "alice", /*stealth=*/true);  // the recipient's own stealth does not matter
  std::string b_name;
  auto b = online_as(h, "bobby", false, &b_name);
  ASSERT_EQ(b_name, "Bob#bobb");
  auto note = a.skip_to("FRIEND_NOTIFICATION");
  // The notification carries the stored display name "Bob", not the suffixed player name, and a
  // null room_id. The raw dump also fixes key order and spacing.
  EXPECT_EQ(dump_line(note),
            R"({"type": "FRIEND_NOTIFICATION", "room_id": null, "payload": {"user_id": "bobby", "display_name": "Bob", )"
            R"("event": "login"}})");
  // Exactly one notification reaches Alice.
  a.expect_nothing();

  // Alice's login tells Bob nothing: Bob does not list Alice.
  a.send("LOGOUT");
  b.take();
  auto again = online_as(h, "alice");
  // Only those who list the user are told; Bob lists nobody.
  for (const auto& m : b.take()) EXPECT_NE(m["type"], "FRIEND_NOTIFICATION");

  // A stealthy login is announced to nobody.
  b.send("LOGOUT");
  again.take();
  // Alice lists bobby, yet a stealth login sends her no notification.
  online_as(h, "bobby", /*stealth=*/true);
  for (const auto& m : again.take()) EXPECT_NE(m["type"], "FRIEND_NOTIFICATION");
}

}  // namespace
}  // namespace vq::test
