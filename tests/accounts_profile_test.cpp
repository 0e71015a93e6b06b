// Display-name changes, password changes, account deletion, friend lists and friend statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"

namespace vq::test {
namespace {

const std::string kPass = "pass1234";
using Names = std::vector<std::string>;

void make_user(ServerHarness& h, const std::string& user_id, const std::string& display_name) {
  ASSERT_TRUE(h->users._register_user(user_id, kPass, display_name, false).ok) << user_id;
}

// Logs a connection in through LOGIN and drops what the login sent.
FakeClient online_as(ServerHarness& h, const std::string& user_id, bool stealth = false) {
  auto c = h.connect();
  c.send("LOGIN", {{"user_id", user_id}, {"password", kPass}, {"protocol_version", 1}, {"stealth", stealth}});
  EXPECT_EQ(h->client(c.fd())->user_id, user_id);
  c.take();
  return c;
}

std::string error_of(FakeClient& c) { return c.expect("ERROR")["payload"].value("message", ""); }

Json friends_of(FakeClient& c) {
  c.send("FRIEND_LIST");
  return c.skip_to("FRIEND_LIST")["payload"]["friends"];
}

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

RoomInfo& put_in_room(ServerHarness& h, FakeClient& c, const std::string& room_id, const std::string& room_name) {
  RoomInfo& r = h->rooms[room_id];
  r.room_id = room_id;
  r.room_name = room_name;
  const std::string name = c.info()->player_name;
  r.players.push_back(name);
  if (r.host_name.empty()) r.host_name = name;
  c.info()->room_id = room_id;
  return r;
}

TEST(Profile, RenameChecksTheNameAndBoundsItInCharacters) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  auto a = online_as(h, "alice");
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xc3\xa9";
  const std::pair<std::string, std::string> cases[] = {
      {" \t\xe3\x80\x80", "Empty display name"},
      {twenty + "x", "Display name too long (max 20)"},
      {"  " + twenty + " ", ""},
  };
  for (const auto& [name, error] : cases) {
    a.send("UPDATE_PROFILE", {{"display_name", name}});
    if (error.empty()) {
      EXPECT_EQ(a.expect("UPDATE_PROFILE_OK")["payload"],
                Json({{"display_name", twenty}, {"message", "Display name updated"}}));
      a.expect("LOBBY_STATE");
    } else {
      EXPECT_EQ(error_of(a), error);
    }
  }
  EXPECT_EQ(h->users._get_friend_display_name("alice"), twenty);
  a.send("UPDATE_PROFILE", {{"display_name", 5}});
  EXPECT_EQ(error_of(a), "Server error: UPDATE_PROFILE");
}

TEST(Profile, RenameDropsTheSuffixWhenTheNameIsFreeAndKeepsNamesUnique) {
  ServerHarness h;
  make_user(h, "bob1", "Bob");
  make_user(h, "bobby2", "Bob");
  make_user(h, "carol", "Carol");
  auto first = online_as(h, "bob1");
  auto second = online_as(h, "bobby2");
  auto carol = online_as(h, "carol");
  first.take();
  second.take();
  ASSERT_EQ(second.info()->player_name, "Bob#bobb");

  first.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  first.expect("UPDATE_PROFILE_OK");
  EXPECT_EQ(first.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob#bobb", "Carol", "Robert"}));
  EXPECT_TRUE(h.logged("INFO: Display name changed: Bob -> Robert"));

  second.take();
  second.send("UPDATE_PROFILE", {{"display_name", "Bob"}});
  second.expect("UPDATE_PROFILE_OK");
  Json lobby = second.expect("LOBBY_STATE")["payload"];
  EXPECT_EQ(lobby["online_users"], Json({"Bob", "Carol", "Robert"}));
  EXPECT_EQ(lobby["online_user_details"]["Bob"], "bobby2");
  EXPECT_EQ(h->name_to_fd.count("Bob#bobb"), 0u);
  EXPECT_EQ(h->name_to_fd.at("Bob"), second.fd());
  EXPECT_TRUE(h.logged("INFO: Display name changed: Bob#bobb -> Bob"));

  // A name another user's connection is shown under: stored as asked, shown with the suffix.
  carol.take();
  carol.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  EXPECT_EQ(carol.expect("UPDATE_PROFILE_OK")["payload"]["display_name"], "Robert");
  EXPECT_EQ(carol.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob", "Robert", "Robert#caro"}));
  EXPECT_EQ(h->users._get_friend_display_name("carol"), "Robert");
  EXPECT_EQ(h->name_to_fd.at("Robert"), first.fd());
  EXPECT_EQ(h->name_to_fd.at("Robert#caro"), carol.fd());
}

TEST(Profile, RenameInARoomRenamesTheMemberEverywhereInIt) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  auto a = online_as(h, "alice");
  auto b = online_as(h, "bob");
  RoomInfo& r = put_in_room(h, a, "room_1_1", "Den");
  put_in_room(h, b, "room_1_1", "Den");
  r.seated_set.insert("Bob");
  r.seated_set.insert("Alice");
  r.ready_set.insert("Alice");
  r.finished_set.insert("Alice");
  r.spectators.push_back("Alice");  // every list is renamed, whatever holds the name
  r.battle_events.add_solve_start("Alice", WireNumber(0));
  r.battle_events.add_move("Bob", WireNumber(5), "R");
  make_user(h, "carol", "Carol");
  auto lobby = online_as(h, "carol");
  a.take();
  b.take();

  a.send("UPDATE_PROFILE", {{"display_name", "Alicia"}});
  EXPECT_EQ(a.expect("UPDATE_PROFILE_OK")["payload"]["display_name"], "Alicia");
  a.expect("LOBBY_STATE");
  Json update = a.expect("ROOM_UPDATE");
  EXPECT_EQ(update["room_id"], "room_1_1");
  EXPECT_EQ(update["payload"]["host_name"], "Alicia");
  EXPECT_EQ(update["payload"]["players"], Json({"Alicia", "Bob"}));
  EXPECT_EQ(update["payload"]["seated_list"], Json({"Bob", "Alicia"}));
  EXPECT_EQ(update["payload"]["ready_list"], Json({"Alicia"}));
  EXPECT_TRUE(r.finished_set.contains("Alicia"));
  EXPECT_EQ(r.spectators, Names({"Alicia"}));
  EXPECT_EQ(r.battle_events.to_json()[0]["player"], "Alicia");
  EXPECT_EQ(r.battle_events.to_json()[1]["player"], "Bob");
  b.expect("LOBBY_STATE");
  EXPECT_EQ(b.expect("ROOM_UPDATE")["payload"], update["payload"]);
  // Those in the lobby see the new name in the room list.
  lobby.expect("LOBBY_STATE");
  EXPECT_EQ(lobby.expect("ROOM_LIST")["payload"]["rooms"][0]["host_name"], "Alicia");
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
  for (const auto& k : cases) {
    a.send("CHANGE_PASSWORD", k.payload);
    if (k.error.empty()) {
      EXPECT_EQ(a.expect("CHANGE_PASSWORD_OK")["payload"], Json({{"message", "Password changed"}}));
    } else {
      EXPECT_EQ(error_of(a), k.error) << k.payload.dump();
    }
  }
  EXPECT_FALSE(a.closed());
  EXPECT_FALSE(h->users._authenticate_user("alice", kPass).ok);
  EXPECT_TRUE(h->users._authenticate_user("alice", "newpass").ok);
  for (const auto& line : h.logs()) EXPECT_EQ(line.find("newpass"), std::string::npos) << line;
}

TEST(Account, DeletionNeedsThePasswordThenClosesAndLeavesNoTrace) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  ASSERT_TRUE(h->users._add_friend("bob", "alice").ok);
  ASSERT_TRUE(h->users._add_friend("alice", "bob").ok);
  auto a = online_as(h, "alice");
  auto b = online_as(h, "bob");
  a.take();

  a.send("DELETE_ACCOUNT", {{"password", ""}});
  EXPECT_EQ(error_of(a), "Password required for account deletion");
  a.send("DELETE_ACCOUNT", {{"password", "pass1234 "}, {"password_hashed", true}});
  EXPECT_EQ(error_of(a), "Wrong password");
  EXPECT_FALSE(a.closed());
  EXPECT_TRUE(h->users._get_password_hash("alice").has_value());

  b.take();
  a.send("DELETE_ACCOUNT", {{"password", kPass}});
  EXPECT_EQ(a.expect("DELETE_ACCOUNT_OK")["payload"], Json({{"message", "Account deleted"}}));
  a.expect_nothing();
  EXPECT_TRUE(a.closed());
  EXPECT_EQ(h->client(a.fd()), nullptr);
  EXPECT_EQ(b.expect("LOBBY_STATE")["payload"]["online_users"], Json({"Bob"}));
  EXPECT_EQ(friends_of(b), Json::array());
  EXPECT_FALSE(h->users._get_password_hash("alice").has_value());
}

TEST(Friends, AddAndRemoveAnswerWithTheListInOrderOfAddition) {
  ServerHarness h;
  for (const char* id : {"alice", "bob", "carol"}) make_user(h, id, id);
  auto a = online_as(h, "alice");
  const std::pair<std::string, std::string> refused[] = {
      {"  ", "Empty friend user ID"},
      {"alice", "Cannot add yourself as a friend"},
      {"nobody", "User not found"},
  };
  for (const auto& [id, error] : refused) {
    a.send("FRIEND_ADD", {{"friend_user_id", id}});
    EXPECT_EQ(error_of(a), error) << id;
  }
  a.send("FRIEND_ADD", {{"friend_user_id", " carol "}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"], Json::array({entry("carol", "carol", false, "offline")}));
  a.send("FRIEND_ADD", {{"friend_user_id", "bob"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"],
            Json::array({entry("carol", "carol", false, "offline"), entry("bob", "bob", false, "offline")}));
  a.send("FRIEND_ADD", {{"friend_user_id", "bob"}});
  EXPECT_EQ(error_of(a), "Already friends");

  a.send("FRIEND_REMOVE", {{"friend_user_id", "nobody"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"].size(), 2u);
  a.send("FRIEND_REMOVE", {{"friend_user_id", ""}});
  EXPECT_EQ(error_of(a), "Empty friend user ID");
  a.send("FRIEND_REMOVE", {{"friend_user_id", "carol"}});
  EXPECT_EQ(a.expect("FRIEND_LIST")["payload"]["friends"], Json::array({entry("bob", "bob", false, "offline")}));
  a.expect_nothing();
}

TEST(Friends, StatusesFollowStealthRoomsAndBattlePhases) {
  ServerHarness h;
  make_user(h, "alice", "Alice");
  make_user(h, "bob", "Bob");
  ASSERT_TRUE(h->users._add_friend("alice", "bob").ok);
  auto a = online_as(h, "alice");
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", false, "offline")}));

  auto b = online_as(h, "bob", /*stealth=*/true);
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", false, "offline")}));
  b.send("STEALTH_TOGGLE", {{"stealth", false}});
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "lobby")}));

  RoomInfo& r = put_in_room(h, b, "room_1_1", "Den");
  const std::pair<RoomState, const char*> phases[] = {
      {RoomState::WAITING, "in_room"}, {RoomState::COUNTDOWN, "battling"}, {RoomState::INSPECTION, "battling"},
      {RoomState::SOLVING, "battling"}, {RoomState::RESULT, "in_room"},
  };
  for (const auto& [state, status] : phases) {
    r.state = state;
    EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, status, "Den")})) << status;
  }
  r.is_hidden = true;
  EXPECT_EQ(friends_of(a)[0]["room_name"], "Den");
  h->rooms.erase("room_1_1");
  EXPECT_EQ(friends_of(a), Json::array({entry("bob", "Bob", true, "lobby")}));

  // The friend's latest name is read anew for every list.
  b.send("UPDATE_PROFILE", {{"display_name", "Robert"}});
  EXPECT_EQ(friends_of(a)[0]["display_name"], "Robert");
}

TEST(Friends, LoginNotificationGoesOnlyToThoseWhoListTheUser) {
  ServerHarness h;
  make_user(h, "alice", "Bob");  // a's display name collides with b's, so b logs in with a suffix
  make_user(h, "bobby", "Bob");
  ASSERT_TRUE(h->users._add_friend("alice", "bobby").ok);
  auto a = online_as(h, "alice", /*stealth=*/true);  // the recipient's own stealth does not matter
  auto b = online_as(h, "bobby");
  ASSERT_EQ(b.info()->player_name, "Bob#bobb");
  auto note = a.skip_to("FRIEND_NOTIFICATION");
  EXPECT_EQ(dump_line(note),
            R"({"type": "FRIEND_NOTIFICATION", "room_id": null, "payload": {"user_id": "bobby", "display_name": "Bob", )"
            R"("event": "login"}})");
  a.expect_nothing();

  // Alice's login tells Bob nothing: Bob does not list Alice.
  a.send("LOGOUT");
  b.take();
  auto again = online_as(h, "alice");
  for (const auto& m : b.take()) EXPECT_NE(m["type"], "FRIEND_NOTIFICATION");

  // A stealthy login is announced to nobody.
  b.send("LOGOUT");
  again.take();
  online_as(h, "bobby", /*stealth=*/true);
  for (const auto& m : again.take()) EXPECT_NE(m["type"], "FRIEND_NOTIFICATION");
}

}  // namespace
}  // namespace vq::test
