// Rooms: creating, joining, leaving, kicking, seats, readiness, the forced start and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "support/battle_room.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

using Names = std::vector<std::string>;

// The types of the messages received since the last look.
std::vector<std::string> types(FakeClient& c) {
  std::vector<std::string> out;
  for (const Json& m : c.take()) out.push_back(m["type"]);
  return out;
}

std::string error_text(const Json& m) { return m.is_null() ? "" : m["payload"].value("message", ""); }

Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A server with logged-in clients by name.
struct Lobby {
  explicit Lobby(ServerConfig config = {}) : h(config) {}
  ServerHarness h;
  // A deque is used because push_back on a deque leaves references to existing elements valid, so
  // the raw pointers kept in by_name stay usable as more clients are added.
  std::deque<FakeClient> clients;
  // Maps each name to its client; adding a name a second time repoints it to the newer connection.
  std::map<std::string, FakeClient*> by_name;

  // Connects a new client and logs it in under the name before registering it, so the returned
  // client is ready to send room requests.
  FakeClient& add(const std::string& name) {
    clients.push_back(h.connect());
    h.log_in(clients.back(), name);
    by_name[name] = &clients.back();
    return clients.back();
  }
  // at() throws for a name that was never added, so a misspelt name in a test fails loudly instead
  // of creating an empty entry.
  FakeClient& operator[](const std::string& name) { return *by_name.at(name); }
  // Creates a room and returns its id.
  std::string create(const std::string& name, Json payload = Json::object()) {
    // The reply is searched only up to the first ROOM_UPDATE. The id is read from the envelope's
    // room_id rather than the payload. A refused create yields null there, so the result is an
    // empty string.
    FakeClient& c = (*this)[name];
    c.send("ROOM_CREATE", payload);
    Json m = c.skip_to("ROOM_UPDATE");
    return m.is_null() ? "" : m["room_id"].get<std::string>();
  }
  void join(const std::string& name, const std::string& room_id, Json payload = Json::object()) {
    (*this)[name].send("ROOM_JOIN", payload, room_id);
  }
  void drain() {
    // Discards every pending message of every client, including the bystander. It also calls
    // h.logs() and drops its result, so a test can begin a step with empty queues.
    for (auto& c : clients) c.take();
    h.logs();
  }
  // A room as a logged-in bystander in the lobby finds it in a fresh ROOM_LIST; null when unlisted.
  Json listed(const std::string& id) {
    // The bystander is created on first use. Its login can reach other clients, as the LOBBY_STATE
    // in the join-role test shows, so callers that later expect silence must list once before
    // draining.
    if (!by_name.count(kBystander)) add(kBystander);
    FakeClient& bystander = (*this)[kBystander];
    // Stale messages are cleared first, so skip_to finds the list answering this request rather
    // than an older broadcast.
    bystander.take();
    bystander.send("ROOM_LIST");
    const Json list = bystander.skip_to("ROOM_LIST");
    if (list.is_null()) return nullptr;
    for (const Json& room : list["payload"]["rooms"]) {
      // Rooms are matched by id only. Hidden rooms are absent from the list, so they come back
      // null like deleted ones.
      if (room["room_id"] == id) return room;
    }
    return nullptr;
  }
  int state(const std::string& id) {
    const Json room = listed(id);
    // -1 stands for a room the bystander cannot see.
    return room.is_null() ? -1 : room["state"].get<int>();
  }
  // Everybody in the room: players, then spectators.
  Names members(const std::string& id) {
    const Json room = listed(id);
    if (room.is_null()) return {};
    // The order is the server's own order within each group, so tests can assert who became a
    // player first.
    Names out = room["players"].get<Names>();
    for (const Json& n : room["spectators"]) out.push_back(n);
    return out;
  }
  // Pairs two more clients through the matchmaking queue; returns the hidden room they get.
  std::string random_match(const std::string& a, const std::string& b) {
    // Both names are new clients, each queued for a 3-sized cube. Only b's queue is searched for
    // the match, so a's messages stay pending until drained.
    for (const auto& name : {a, b}) add(name).send("MATCHMAKING_JOIN", {{"cube_size", 3}});
    const Json found = (*this)[b].skip_to("MATCHMAKING_FOUND");
    return found.is_null() ? "" : found["payload"]["room_id"].get<std::string>();
  }

 private:
  // A test that adds a client named "lobby" itself would have that client reused as the bystander.
  static constexpr const char* kBystander = "lobby";
};

TEST(RoomMembership, CreateTakesItsValuesFromThePayload) {
  // Each row is a ROOM_CREATE payload and the room it should yield. Missing fields default to the
  // name "<host>'s Room", two seats, cube size 3, no password and spectators allowed. A blank
  // name, even ideographic spaces, falls back to the default, and "  Fun  " is trimmed to "Fun".
  // max_players 8 comes back as 4, 2.5 as 3 and 0 as 0. cube_size -1 and 7.0 are kept as -1 and 7,
  // and a null password means no password.
  struct Case {
    Json payload;
    std::string room_name;
    int max_players;
    int cube_size;
    bool has_password;
    bool allow_spectators;
  } cases[] = {
      {Json::object(), "alice's Room", 2, 3, false, true},
      {{{"room_name", " \u3000 "}, {"max_players", 8}}, "alice's Room", 4, 3, false, true},
      {{{"room_name", "  Fun  "}, {"max_players", 3}, {"cube_size", -1}, {"password", "pw"}}, "Fun", 3, -1, true, true},
      {{{"password", nullptr}, {"allow_spectators", false}, {"cube_size", 7.0}}, "alice's Room", 2, 7, false, false},
      {{{"max_players", 0}, {"comment", "hi"}}, "alice's Room", 0, 3, false, true},
      {{{"max_players", 2.5}}, "alice's Room", 3, 3, false, true},
  };
  // Each case gets a fresh server, so room ids, counters and membership start anew and the
  // expected log line is unambiguous.
  for (const auto& k : cases) {
    Lobby l;
    l.add("alice");
    auto& bystander = l.add("bob");
    l.drain();
    // The envelope's room id here names no room; the create must still succeed and carry its own
    // new id.
    l["alice"].send("ROOM_CREATE", k.payload, "ignored");
    Json up = l["alice"].expect("ROOM_UPDATE");
    const Json& w = up["payload"];
    // The envelope and the payload carry the same room id.
    EXPECT_EQ(up["room_id"], w["room_id"]);
    EXPECT_EQ(w["room_name"], k.room_name) << dump_line(k.payload);
    EXPECT_EQ(w["max_players"], k.max_players) << dump_line(k.payload);
    EXPECT_EQ(w["cube_size"], k.cube_size);
    EXPECT_EQ(w["has_password"], k.has_password);
    EXPECT_EQ(w["allow_spectators"], k.allow_spectators);
    // A payload without a comment gives an empty comment.
    EXPECT_EQ(w["comment"], k.payload.value("comment", ""));
    EXPECT_EQ(w["host_name"], "alice");
    // The creator is its only player and is seated at once, but not ready.
    EXPECT_EQ(w["players"], Json::array({"alice"}));
    EXPECT_EQ(w["seated_list"], Json::array({"alice"}));
    EXPECT_EQ(w["ready_list"], Json::array());
    EXPECT_EQ(w["state"], 0);
    EXPECT_EQ(w["language"], "Global");
    // The create is followed by a lobby-wide ROOM_LIST with no room id on the envelope. Its only
    // room equals the update's payload exactly.
    Json list = l["alice"].expect("ROOM_LIST");
    EXPECT_TRUE(list["room_id"].is_null());
    EXPECT_EQ(list["payload"]["rooms"], Json::array({w}));
    // bob is in no room yet still receives the identical list, so the list is broadcast beyond the
    // room's members.
    EXPECT_EQ(bystander.expect("ROOM_LIST")["payload"], list["payload"]);
    l["alice"].expect_nothing();
    const std::string id = w["room_id"];
    // The log names the room by its final trimmed or defaulted name, followed by the id and the
    // creator.
    EXPECT_TRUE(l.h.logged("INFO: Room created: " + k.room_name + " (" + id + ") by alice"));
    // The creator is its member: leaving it by its id empties and deletes it.
    l["alice"].send("ROOM_LEAVE", Json::object(), id);
    EXPECT_EQ(l["alice"].expect("ROOM_LIST")["payload"]["rooms"], Json::array());
  }
}

TEST(RoomMembership, WireFormAndDerivedValues) {
  // A RoomInfo is built directly, without a server, to check its own derived values and wire form.
  RoomInfo r;
  r.room_id = "room_1_5";
  r.room_name = "Fun";
  r.host_name = "alice";
  r.password = "pw";
  r.max_players = 3;
  r.comment = "c";
  r.players = {"alice", "bob"};
  r.spectators = {"sam"};
  r.scramble = "R U";
  r.scramble_source = "random-move";
  // With nobody seated, all_finished is false rather than vacuously true.
  EXPECT_FALSE(r.all_finished());  // nobody seated
  r.seated_set.insert("alice");
  r.ready_set.insert("alice");
  EXPECT_FALSE(r.all_ready());  // one seated player is never enough
  EXPECT_FALSE(r.to_wire()["can_force_start"]);
  r.seated_set.insert("bob");
  r.ready_set.insert("bob");
  // The exact wire text shows the derived fields. The password appears only as has_password, and
  // the counts come from the two vectors. cube_size, language and state keep their defaults. The
  // scramble and its source are blank in WAITING although both are set. can_force_start is true
  // with two seated, both ready, and a third seat free.
  EXPECT_EQ(dump_line(r.to_wire()),
            R"({"room_id": "room_1_5", "room_name": "Fun", "host_name": "alice", "has_password": true, )"
            R"("max_players": 3, "player_count": 2, "spectator_count": 1, "cube_size": 3, "language": "Global", )"
            R"("comment": "c", "allow_spectators": true, "state": 0, "players": ["alice", "bob"], )"
            R"("spectators": ["sam"], "ready_list": ["alice", "bob"], "seated_list": ["alice", "bob"], )"
            R"("scramble": "", "scramble_source": "", "is_hidden": false, "is_random_match": false, )"
            R"("can_force_start": true})");
  r.max_players = 2;
  EXPECT_FALSE(r.to_wire()["can_force_start"]);  // every seat taken: readiness starts it alone
  // Outside WAITING, in the countdown and the result phase alike, the stored scramble and its
  // source are sent.
  for (RoomState s : {RoomState::COUNTDOWN, RoomState::RESULT}) {
    r.state = s;
    EXPECT_EQ(r.to_wire()["scramble"], "R U");
    EXPECT_EQ(r.to_wire()["scramble_source"], "random-move");
  }

  // A hidden room (the matchmaking queue's) is left out of every room list, but its members
  // still get its updates.
  Lobby l;
  // The matchmaking pair's room is the hidden one under test.
  const std::string id = l.random_match("alice", "bob");
  l.add("carol");
  l.drain();
  // carol joins by id although the room is unlisted; the hidden flag does not stop a join by id.
  l.join("carol", id);
  const Json update = l["alice"].expect("ROOM_UPDATE");
  EXPECT_EQ(update["room_id"], id);
  EXPECT_EQ(update["payload"]["is_hidden"], true);
  // The join's follow-up list to alice, a member, still leaves the hidden room out.
  EXPECT_EQ(l["alice"].expect("ROOM_LIST")["payload"]["rooms"], Json::array());
  l["carol"].send("ROOM_LIST");
  // A list carol asks for herself is empty as well, though she is now a member.
  EXPECT_EQ(l["carol"].skip_to("ROOM_LIST")["payload"]["rooms"], Json::array());
}

TEST(RoomMembership, RoomIdsCountUpWithinOneSecond) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  // The id takes the clock's whole seconds. 1750000123.9 gives 1750000123: the .9 is dropped, not
  // rounded up. The leading number counts rooms, 1 then 2.
  l.h.clock().t = 1750000123.9;
  EXPECT_EQ(l.create("alice"), "room_1_1750000123");
  EXPECT_EQ(l.create("bob"), "room_2_1750000123");
}

TEST(RoomMembership, CreateRefusals) {
  // Requests that cannot make a room change nothing: no room, no counter step, no membership.
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {{{"max_players", "4"}}, "Server error: ROOM_CREATE"},
      {{{"max_players", nullptr}}, "Server error: ROOM_CREATE"},
      {{{"cube_size", 3.5}}, "Server error: ROOM_CREATE"},
      {{{"cube_size", "3"}}, "Server error: ROOM_CREATE"},
      {{{"room_name", 5}}, "Server error: ROOM_CREATE"},
      {{{"password", 1234}}, "Server error: ROOM_CREATE"},
      {{{"allow_spectators", "yes"}}, "Server error: ROOM_CREATE"},
      {{{"comment", nullptr}}, "Server error: ROOM_CREATE"},
      {Json::array({1}), "Server error: ROOM_CREATE"},
  };
  // A fresh server per case, so the room counter can be checked from its first value.
  for (const auto& k : cases) {
    Lobby l;
    l.add("alice").send("ROOM_CREATE", k.payload);
    EXPECT_EQ(error_text(l["alice"].expect("ERROR")), k.error) << dump_line(k.payload);
    l["alice"].expect_nothing();
    // The id the first room would get must still be unlisted after the refusal.
    EXPECT_EQ(l.listed("room_1_1750000000"), nullptr);
    // alice is in no room, and the next room is still the first.
    EXPECT_EQ(l.create("alice"), "room_1_1750000000") << dump_line(k.payload);
  }

  // Already in a room; the room limit counts hidden rooms too.
  ServerConfig config;
  // alice's room and the hidden matchmaking room together reach this limit of two.
  config.max_rooms = 2;
  Lobby l(config);
  l.add("alice");
  l.add("bob");
  const std::string id = l.create("alice");
  l.random_match("carol", "dave");
  l.drain();
  l["alice"].send("ROOM_CREATE");
  // alice is both a member and over the limit; the membership error is the one reported.
  EXPECT_EQ(error_text(l["alice"].expect("ERROR")), "Already in a room");
  l["bob"].send("ROOM_CREATE");
  // The limit is counted with the hidden room included, and the number is put into the message.
  EXPECT_EQ(error_text(l["bob"].expect("ERROR")), "Server room limit reached (2)");
  l["bob"].expect_nothing();
  l["bob"].send("ROOM_LIST");
  const Json rooms = l["bob"].expect("ROOM_LIST")["payload"]["rooms"];
  // Only alice's room is listed, since the matchmaking room is hidden.
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["room_id"], id);
}

TEST(RoomMembership, JoinRoleFollowsPhaseAndRequest) {
  // A role of the number 1 asks to watch. An absent role, 0 or 2 asks to play, but only in
  // WAITING: in any later phase the joiner becomes a spectator. With spectators off, a joiner who
  // would become one is refused with the slots-full error, even when the phase forced it.
  struct Case {
    RoomState state;
    Json role;  // null: absent
    bool allow_spectators;
    std::string outcome;  // "player", "spectator" or an error text
  } cases[] = {
      {RoomState::WAITING, nullptr, true, "player"},
      {RoomState::WAITING, 0, true, "player"},
      {RoomState::WAITING, 2, true, "player"},
      {RoomState::WAITING, 1, true, "spectator"},
      {RoomState::COUNTDOWN, nullptr, true, "spectator"},
      {RoomState::SOLVING, 0, true, "spectator"},
      {RoomState::RESULT, nullptr, true, "spectator"},
      {RoomState::WAITING, nullptr, false, "player"},
      {RoomState::WAITING, 1, false, "Spectator slots full"},
      {RoomState::INSPECTION, nullptr, false, "Spectator slots full"},
  };
  for (const auto& k : cases) {
    // alice (host) and pat hold the two seats; the room is brought to the phase by their battle.
    ServerHarness h({}, /*start=*/false);
    // alice and pat are seated in a room whose allow_spectators comes from the case; the room is
    // then driven to the case's phase.
    BattleRoom room(h, {"alice", "pat"}, {}, {{"allow_spectators", k.allow_spectators}});
    if (k.state != RoomState::WAITING) room.to_phase(k.state);
    const std::string id = room.id();
    Json payload = Json::object();
    // The role key is left out entirely when the case's role is null, which is different from
    // sending a null role.
    if (!k.role.is_null()) payload["role"] = k.role;
    FakeClient& bob = room.join("bob", payload);
    const std::string where = "state " + std::to_string(static_cast<int>(k.state)) + " role " + dump_line(k.role);
    if (k.outcome == "player" || k.outcome == "spectator") {
      Json w = bob.expect("ROOM_UPDATE")["payload"];
      const bool player = k.outcome == "player";
      // A joining player is appended after the seated ones but not seated; the seated list below
      // stays the same.
      EXPECT_EQ(w["players"], player ? Json::array({"alice", "pat", "bob"}) : Json::array({"alice", "pat"})) << where;
      EXPECT_EQ(w["spectators"], player ? Json::array() : Json::array({"bob"})) << where;
      EXPECT_EQ(w["seated_list"], Json::array({"alice", "pat"})) << where;
      EXPECT_EQ(w["state"], phase(k.state)) << where;
      // bob is a member: leaving by the room's id is heard.
      bob.take();
      bob.send("ROOM_LEAVE", Json::object(), id);
      // A member who leaves gets only the room list. That single list is the evidence bob had been
      // let in.
      EXPECT_EQ(types_of(bob.take()), Names{"ROOM_LIST"}) << where;
    } else {
      EXPECT_EQ(error_text(bob.expect("ERROR")), k.outcome) << where;
      bob.expect_nothing();
      // alice hears of bob's login only.
      EXPECT_EQ(types_of(room["alice"].take()), Names{"LOBBY_STATE"}) << where;
      const Json w = room.listed();
      EXPECT_EQ(w["players"], Json::array({"alice", "pat"})) << where;
      EXPECT_EQ(w["spectators"], Json::array()) << where;
      // bob is in no room: he can make one.
      bob.send("ROOM_CREATE");
      // Creating a room succeeds only for someone in no room, so this shows the refusal left bob
      // unattached.
      EXPECT_EQ(bob.expect("ROOM_UPDATE")["payload"]["host_name"], "bob") << where;
    }
  }
}

TEST(RoomMembership, JoinRefusals) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  l.add("carol");
  const std::string open = l.create("carol");
  const std::string locked = l.create("alice", {{"password", "s3cret"}});
  l.drain();
  struct Case {
    // The room id is Json so that null and a number can be sent, not just strings.
    Json room_id;
    Json payload;
    std::string error;
  } cases[] = {
      {nullptr, Json::object(), "Room not found"},
      {"room_99_1", Json::object(), "Room not found"},
      {7, Json::object(), "Room not found"},
      {locked, Json::object(), "Wrong password"},
      {locked, {{"password", "S3CRET"}}, "Wrong password"},
      {locked, {{"password", "s3cret "}}, "Wrong password"},
      {locked, {{"password", 5}}, "Wrong password"},
      {locked, {{"password", nullptr}}, "Wrong password"},
  };
  // All refusals reuse bob in one lobby, so each must leave him outside every room for the next to
  // be judged on its own.
  for (const auto& k : cases) {
    l["bob"].send("ROOM_JOIN", k.payload, k.room_id);
    EXPECT_EQ(error_text(l["bob"].expect("ERROR")), k.error) << dump_line(k.room_id) << dump_line(k.payload);
    l["bob"].expect_nothing();
  }
  // None of those made bob a member anywhere. A room without a password ignores whatever
  // password comes along; a role other than the number 1 asks to play.
  l.join("bob", open, {{"password", 5}, {"role", "1"}});
  EXPECT_EQ(l["bob"].expect("ROOM_UPDATE")["payload"]["players"], Json::array({"carol", "bob"}));
  l["bob"].send("ROOM_LEAVE", Json::object(), open);
  l.drain();
  l.join("bob", locked, {{"password", "s3cret"}});
  l["bob"].expect("ROOM_UPDATE");
  // Joining the locked room also queues a ROOM_LIST and maybe more; these are cleared so the next
  // reply is the error.
  l["bob"].take();
  l.join("bob", open);
  EXPECT_EQ(error_text(l["bob"].expect("ERROR")), "Already in a room");
  // The refused join left the open room with carol alone.
  EXPECT_EQ(l.members(open), Names{"carol"});
}

TEST(RoomMembership, SpectatorPlacesAreLimited) {
  ServerConfig config;
  // At most two watchers per room.
  config.max_room_spectators = 2;
  Lobby l(config);
  l.add("host");
  const std::string id = l.create("host");
  for (const char* name : {"s1", "s2", "s3"}) {
    l.add(name);
    l.join(name, id, {{"role", 1}});
  }
  // These confirm s1 and s2 were admitted before s3's reply is checked.
  l["s1"].skip_to("ROOM_UPDATE");
  l["s2"].skip_to("ROOM_UPDATE");
  EXPECT_EQ(error_text(l["s3"].expect("ERROR")), "Spectator slots full");
  // Places are only for watchers: a player still gets in.
  l.join("s3", id);
  const Json w = l["s3"].expect("ROOM_UPDATE")["payload"];
  EXPECT_EQ(w["spectators"], Json::array({"s1", "s2"}));
  EXPECT_EQ(w["players"], Json::array({"host", "s3"}));
}

TEST(RoomMembership, JoinMessagesComeInOrderWithEarlierMembersSettings) {
  Lobby l;
  for (const char* n : {"alice", "bob", "carol", "dave"}) l.add(n);
  const std::string id = l.create("alice", {{"room_name", "Fun"}});
  // alice stores settings while in the room.
  l["alice"].send("PLAYER_SETTINGS", {{"cube_colors", {{"U", "white"}}}}, id);
  // Carol's settings come with her from an earlier room.
  const std::string other = l.create("carol");
  // carol's settings are stored, and then she leaves the room, which empties and deletes it; the
  // record outlives the room.
  l["carol"].send("PLAYER_SETTINGS", {{"shift_key_map", {{"a", "x"}}}}, other);
  l["carol"].send("ROOM_LEAVE", Json::object(), other);
  l.join("bob", id);
  // carol re-enters as a spectator after bob, which fixes the member order alice, bob, carol.
  l.join("carol", id, {{"role", 1}});
  l.drain();

  l.join("dave", id);
  // The joiner receives, in order, the room update, the room list, then one PLAYER_SETTINGS per
  // earlier member with stored settings. That means alice then carol, with none for bob, who never
  // sent any.
  Json up = l["dave"].expect("ROOM_UPDATE");
  EXPECT_EQ(up["room_id"], id);
  EXPECT_EQ(up["payload"]["players"], Json::array({"alice", "bob", "dave"}));
  l["dave"].expect("ROOM_LIST");
  Json s1 = l["dave"].expect("PLAYER_SETTINGS");
  Json s2 = l["dave"].expect("PLAYER_SETTINGS");
  l["dave"].expect_nothing();
  EXPECT_EQ(s1["room_id"], id);
  // Fields missing from what alice sent are filled with empty objects in the stored record.
  EXPECT_EQ(s1["payload"], Json::parse(R"({"player_name": "alice", "cube_colors": {"U": "white"},
      "key_maps_by_size": {}, "shift_key_map": {}})"));
  EXPECT_EQ(s2["room_id"], id);
  EXPECT_EQ(s2["payload"]["player_name"], "carol");
  EXPECT_EQ(s2["payload"]["shift_key_map"], Json({{"a", "x"}}));
  // Each earlier member gets the same update payload and then the list, and nothing about the
  // newcomer's settings.
  for (const char* n : {"alice", "bob", "carol"}) {
    Json m = l[n].expect("ROOM_UPDATE");
    EXPECT_EQ(m["room_id"], id);
    EXPECT_EQ(m["payload"], up["payload"]);
    l[n].expect("ROOM_LIST");
    l[n].expect_nothing();
  }
  EXPECT_TRUE(l.h.logged("INFO: dave joined Fun"));
}

TEST(RoomMembership, SeatsAndReadiness) {
  // alice: host, seated; bob: unseated player; carol: spectator. Two seats unless stated.
  struct Case {
    std::string what;
    std::string sender;
    std::string type;
    int max_players = 2;
    bool other_room = false;
    std::vector<std::string> sender_gets;  // message types the sender receives
    std::string error;
    Names players, spectators, seated, ready;
  } cases[] = {
      {"player takes a seat",
       "bob",
       "SEAT_TAKE",
       2,
       false,
       {"ROOM_UPDATE", "ROOM_LIST"},
       "",
       {"alice", "bob"},
       {"carol"},
       {"alice", "bob"},
       {}},
      {"seated player takes a seat again",
       "alice",
       "SEAT_TAKE",
       2,
       false,
       {},
       "",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"spectator takes a seat",
       "carol",
       "SEAT_TAKE",
       2,
       false,
       {"ROOM_UPDATE", "ROOM_LIST"},
       "",
       {"alice", "bob", "carol"},
       {},
       {"alice", "carol"},
       {}},
      {"player finds all seats taken",
       "bob",
       "SEAT_TAKE",
       1,
       false,
       {"ERROR"},
       "All seats taken",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"spectator finds all seats taken",
       "carol",
       "SEAT_TAKE",
       1,
       false,
       {"ERROR"},
       "All seats taken",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"seat naming another room", "bob", "SEAT_TAKE", 2, true, {}, "", {"alice", "bob"}, {"carol"}, {"alice"}, {}},
      {"seated player gives up the seat",
       "alice",
       "SEAT_LEAVE",
       2,
       false,
       {"ROOM_UPDATE", "ROOM_LIST"},
       "",
       {"alice", "bob"},
       {"carol"},
       {},
       {}},
      {"unseated player gives up no seat",
       "bob",
       "SEAT_LEAVE",
       2,
       false,
       {"ROOM_UPDATE", "ROOM_LIST"},
       "",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"seated player is ready",
       "alice",
       "READY",
       3,
       false,
       {"ROOM_UPDATE"},
       "",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {"alice"}},
      {"seated player is not ready",
       "alice",
       "UNREADY",
       2,
       false,
       {"ROOM_UPDATE"},
       "",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"unseated player is ready",
       "bob",
       "READY",
       2,
       false,
       {"ERROR"},
       "Take a seat first",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"unseated player is not ready",
       "bob",
       "UNREADY",
       2,
       false,
       {"ERROR"},
       "Take a seat first",
       {"alice", "bob"},
       {"carol"},
       {"alice"},
       {}},
      {"spectator is ready", "carol", "READY", 2, false, {}, "", {"alice", "bob"}, {"carol"}, {"alice"}, {}},
      {"ready naming another room", "alice", "READY", 2, true, {}, "", {"alice", "bob"}, {"carol"}, {"alice"}, {}},
  };
  for (const auto& k : cases) {
    // A fresh lobby per case. zed's room exists only so that other_room requests name a real room
    // the sender is not in.
    Lobby l;
    for (const char* n : {"alice", "bob", "carol", "zed"}) l.add(n);
    const std::string id = l.create("alice", {{"max_players", k.max_players}});
    const std::string elsewhere = l.create("zed");
    l.join("bob", id);
    l.join("carol", id, {{"role", 1}});
    l.drain();
    l[k.sender].send(k.type, Json::object(), k.other_room ? elsewhere : id);
    auto got = l[k.sender].take();
    std::vector<std::string> got_types;
    for (const Json& m : got) got_types.push_back(m["type"]);
    EXPECT_EQ(got_types, k.sender_gets) << k.what;
    // The error text is checked only when an error is expected and a message actually arrived, so
    // an empty reply fails on the types above instead.
    if (!k.error.empty() && !got.empty()) { EXPECT_EQ(error_text(got[0]), k.error) << k.what; }
    if (!got.empty() && got[0]["type"] == "ROOM_UPDATE") {
      // An update always names the sender's own room, even in the other_room cases that reach
      // here.
      EXPECT_EQ(got[0]["room_id"], id);
      // Every member sees the same change.
      for (const char* n : {"alice", "bob", "carol"})
        if (n != k.sender) { EXPECT_EQ(types(l[n]), k.sender_gets) << k.what << " " << n; }
    }
    // The final state is read through the bystander's list. The seated and ready lists are sorted
    // because their order is not part of the rule.
    const Json r = l.listed(id);
    EXPECT_EQ(r["players"].get<Names>(), k.players) << k.what;
    EXPECT_EQ(r["spectators"].get<Names>(), k.spectators) << k.what;
    EXPECT_EQ(sorted(r["seated_list"].get<Names>()), k.seated) << k.what;
    EXPECT_EQ(sorted(r["ready_list"].get<Names>()), k.ready) << k.what;
  }
}

// Once a battle has begun, seats and readiness stay as they are until the room waits again.
TEST(RoomMembership, SeatsAndReadinessAreFrozenOutsideWaiting) {
  // Every non-waiting phase is tried, each in a fresh server.
  const RoomState phases[] = {RoomState::COUNTDOWN, RoomState::INSPECTION, RoomState::SOLVING, RoomState::RESULT};
  for (RoomState p : phases) {
    SCOPED_TRACE(phase(p));
    // alice and bob battle in three seats; carol is an unseated player.
    ServerHarness h({}, /*start=*/false);
    // Three seats with two seated means readiness alone cannot start the battle; the host's force
    // start does.
    BattleRoom room(h, {"alice", "bob"}, {}, {{"max_players", 3}});
    FakeClient& carol = room.join("carol");
    room["bob"].send("READY", Json::object(), room.id());
    room["alice"].send("FORCE_START", Json::object(), room.id());
    // After the countdown, advancing the harness by 3.0 reaches inspection. A move then puts the
    // room into solving, and everybody giving up ends in the result phase.
    if (p != RoomState::COUNTDOWN) h.advance(3.0);
    if (p == RoomState::SOLVING) room["alice"].send("MOVE", {{"action", "R"}}, room.id());
    if (p == RoomState::RESULT) room.everybody_gives_up();
    const Json before = room.listed();
    ASSERT_EQ(before["state"], phase(p));
    room.drain();
    carol.send("SEAT_TAKE", Json::object(), room.id());
    carol.send("READY", Json::object(), room.id());
    room["bob"].send("SEAT_LEAVE", Json::object(), room.id());
    room["bob"].send("UNREADY", Json::object(), room.id());
    room["alice"].send("UNREADY", Json::object(), room.id());
    room["alice"].send("FORCE_START", Json::object(), room.id());
    // None of the six requests above gets any answer: no update and no error.
    for (FakeClient* c : {&room["alice"], &room["bob"], &carol}) c->expect_nothing();
    const Json after = room.listed();
    // State, players and both lists are identical before and after.
    for (const char* key : {"state", "players", "seated_list", "ready_list"}) EXPECT_EQ(after[key], before[key]) << key;
  }
}

TEST(RoomMembership, SeatChangesAreLogged) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  const std::string id = l.create("alice", {{"room_name", "Fun"}});
  l.join("bob", id);
  // Logs are read once here, discarding what the join produced, before the seat changes.
  l.h.logs();
  l["bob"].send("SEAT_TAKE", Json::object(), id);
  l["alice"].send("SEAT_LEAVE", Json::object(), id);
  // Taking and leaving a seat are logged with the room's name.
  EXPECT_TRUE(l.h.logged("INFO: bob took a seat in Fun"));
  EXPECT_TRUE(l.h.logged("INFO: alice left seat in Fun"));
}

TEST(RoomMembership, SeatLeaveDropsReadiness) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  // Three seats, so both being ready does not start a battle.
  const std::string id = l.create("alice", {{"max_players", 3}});
  l.join("bob", id);
  l["bob"].send("SEAT_TAKE", Json::object(), id);
  l["bob"].send("READY", Json::object(), id);
  l["alice"].send("READY", Json::object(), id);
  l.drain();
  l["bob"].send("SEAT_LEAVE", Json::object(), id);
  Json w = l["alice"].expect("ROOM_UPDATE")["payload"];
  // Leaving the seat takes bob out of both the ready and seated lists, yet he stays a player.
  EXPECT_EQ(w["ready_list"], Json::array({"alice"}));
  EXPECT_EQ(w["seated_list"], Json::array({"alice"}));
  EXPECT_EQ(w["players"], Json::array({"alice", "bob"}));
}

// A room of `seats` seats: alice (host) seated, bob seated and ready, carol an unseated player.
struct ReadyRoom {
  // alice is seated as creator; bob is seated and ready; carol stays an unseated player.
  explicit ReadyRoom(int seats) {
    for (const char* n : {"alice", "bob", "carol"}) l.add(n);
    id = l.create("alice", {{"max_players", seats}});
    l.join("bob", id);
    l.join("carol", id);
    l["bob"].send("SEAT_TAKE", Json::object(), id);
    l["bob"].send("READY", Json::object(), id);
    // Listing logs the bystander in, and its login reaches the others, so it happens before the
    // drain that later silence checks rely on.
    l.listed(id);  // the lobby bystander logs in now, not in the middle of a story
    l.drain();
  }
  Lobby l;
  std::string id;
};

TEST(RoomMembership, ReadinessStartsOnlyWithEverySeatTaken) {
  {
    // With two seats, alice's READY makes every seated player ready with no seat free, so the
    // battle starts by itself.
    ReadyRoom rr(2);
    rr.l["alice"].send("READY", Json::object(), rr.id);
    Json w = rr.l["alice"].expect("ROOM_UPDATE")["payload"];
    EXPECT_EQ(sorted(w["ready_list"].get<Names>()), (Names{"alice", "bob"}));
    // The update that completes readiness already shows can_force_start as false, because no seat
    // is free.
    EXPECT_FALSE(w["can_force_start"]);
    rr.l["alice"].expect("BATTLE_COUNTDOWN");
    EXPECT_EQ(rr.l.state(rr.id), phase(RoomState::COUNTDOWN));
  }
  {
    ReadyRoom rr(3);
    rr.l["alice"].send("READY", Json::object(), rr.id);
    // With a third seat free, readiness does not start the room; it only enables the host's force
    // start.
    Json w = rr.l["alice"].expect("ROOM_UPDATE")["payload"];
    EXPECT_TRUE(w["can_force_start"]);
    rr.l["alice"].expect_nothing();
    EXPECT_EQ(rr.l.state(rr.id), phase(RoomState::WAITING));
    // The room list is not re-sent for readiness.
    rr.l["carol"].expect("ROOM_UPDATE");
    rr.l["carol"].expect_nothing();
    // With seats free, the host starts it; free seats do not matter then.
    rr.l["alice"].send("FORCE_START", {{"ignored", 1}}, rr.id);
    rr.l["carol"].expect("BATTLE_COUNTDOWN");
    EXPECT_EQ(rr.l.state(rr.id), phase(RoomState::COUNTDOWN));
    rr.l.drain();
    // Once started, readiness and seats are frozen.
    rr.l["carol"].send("SEAT_TAKE", Json::object(), rr.id);
    rr.l["alice"].send("UNREADY", Json::object(), rr.id);
    rr.l["alice"].send("FORCE_START", Json::object(), rr.id);
    rr.l["alice"].expect_nothing();
    rr.l["carol"].expect_nothing();
  }
  {
    // A one-seat room never starts.
    Lobby l;
    l.add("solo");
    // With a single seat, only one player can ever be seated, and a lone ready player starts
    // nothing.
    const std::string id = l.create("solo", {{"max_players", 1}});
    l.drain();
    l["solo"].send("READY", Json::object(), id);
    l["solo"].expect("ROOM_UPDATE");
    l["solo"].expect_nothing();
    EXPECT_EQ(l.state(id), phase(RoomState::WAITING));
  }
}

TEST(RoomMembership, DepartureDuringABattle) {
  // The leaver either holds a seat or is a spectator. When a seated departure leaves one seat
  // filled, the battle is aborted: BATTLE_ABORT, two updates and a list, then WAITING. When
  // everyone still seated has an outcome, results are sent instead. Otherwise the battle goes on,
  // and the remaining members just see the leave.
  struct Case {
    std::string what;
    RoomState state;
    int seated;          // seated players besides the one who leaves
    int finished;        // of those, how many have an outcome
    bool leaver_seated;
    std::vector<std::string> members_get;
    RoomState after;
  } cases[] = {
      {"countdown left with one seated", RoomState::COUNTDOWN, 1, 0, true,
       {"BATTLE_ABORT", "ROOM_UPDATE", "ROOM_UPDATE", "ROOM_LIST"}, RoomState::WAITING},
      {"solving left with one seated", RoomState::SOLVING, 1, 1, true,
       {"BATTLE_ABORT", "ROOM_UPDATE", "ROOM_UPDATE", "ROOM_LIST"}, RoomState::WAITING},
      {"solving, the rest have finished", RoomState::SOLVING, 2, 2, true,
       {"BATTLE_RESULT", "ROOM_UPDATE", "ROOM_LIST"}, RoomState::RESULT},
      {"countdown, the rest have given up", RoomState::COUNTDOWN, 2, 2, true,
       {"BATTLE_RESULT", "ROOM_UPDATE", "ROOM_LIST"}, RoomState::RESULT},
      {"solving, one still solving", RoomState::SOLVING, 2, 1, true, {"ROOM_UPDATE", "ROOM_LIST"},
       RoomState::SOLVING},
      {"spectator leaves", RoomState::INSPECTION, 2, 0, false, {"ROOM_UPDATE", "ROOM_LIST"}, RoomState::INSPECTION},
      {"result phase", RoomState::RESULT, 1, 1, true, {"ROOM_UPDATE", "ROOM_LIST"}, RoomState::RESULT},
  };
  for (const auto& k : cases) {
    ServerHarness h({}, /*start=*/false);
    Names seated;
    // Seats p0, p1, ... come first, and the leaver, when seated, comes last, so finishing by index
    // never touches the leaver.
    for (int i = 0; i < k.seated; ++i) seated.push_back("p" + std::to_string(i));
    if (k.leaver_seated) seated.push_back("leaver");
    // A leaver who is not seated joins as a spectator.
    BattleRoom room(h, seated, k.leaver_seated ? Names{} : Names{"leaver"});
    room.to_phase(k.state);
    // A room already in RESULT has outcomes for everyone, so no further finishes are sent.
    if (k.state != RoomState::RESULT) {
      for (int i = 0; i < k.finished; ++i) {
        FakeClient& p = room.seat(static_cast<std::size_t>(i));
        // During the countdown, an outcome can only be a DNF. While solving, FINISH times of 1000
        // and 1001 ms keep the players distinct.
        if (k.state == RoomState::COUNTDOWN) {
          p.send("DNF", Json::object(), room.id());
        } else {
          p.send("FINISH", {{"time_ms", 1000 + i}}, room.id());
        }
      }
    }
    room.drain();
    room["leaver"].send("ROOM_LEAVE", Json::object(), room.id());
    // p0 remains in every case, so its queue shows what the members got.
    EXPECT_EQ(types_of(room["p0"].take()), k.members_get) << k.what;
    EXPECT_EQ(room.state(), phase(k.after)) << k.what;
    if (k.after == RoomState::WAITING) {
      // The log names the room in the "<host>'s Room" form seen in the create test.
      EXPECT_TRUE(h.logged("INFO: Battle aborted in p0's Room: Not enough players")) << k.what;
    }
  }
}

TEST(RoomMembership, ForceStartRefusals) {
  struct Case {
    // Each row checks a refused or ignored force start from a room with three seats, of which
    // bob's is ready. An unknown room id gets no reply. A room the sender is not host of,
    // including zed's room named by alice, gets the host error.
    std::string what;
    std::string sender;
    bool alice_ready;
    std::string room;  // "own", "none", "other"
    std::string error;  // "" for no answer
  } cases[] = {
      {"non-host", "bob", true, "own", "Only the host can force start"},
      {"not everybody ready", "alice", false, "own", "Not all seated players are ready"},
      {"unknown room", "alice", true, "none", ""},
      {"host naming a room it is not host of", "alice", true, "other", "Only the host can force start"},
  };
  for (const auto& k : cases) {
    ReadyRoom rr(3);
    rr.l.add("zed");
    const std::string other = rr.l.create("zed");
    // alice's readiness is set per case. When it is missing, the host gets the readiness error
    // instead.
    if (k.alice_ready) rr.l["alice"].send("READY", Json::object(), rr.id);
    rr.l.drain();
    // The room id names alice's room, zed's room or an id no room has.
    const Json target = k.room == "own" ? Json(rr.id) : k.room == "other" ? Json(other) : Json("room_77_1");
    rr.l[k.sender].send("FORCE_START", Json::object(), target);
    if (k.error.empty()) {
      rr.l[k.sender].expect_nothing();
    } else {
      EXPECT_EQ(error_text(rr.l[k.sender].expect("ERROR")), k.error) << k.what;
    }
    // In every case, alice's room stays in WAITING.
    EXPECT_EQ(rr.l.state(rr.id), phase(RoomState::WAITING)) << k.what;
  }
  // One seated player who is ready can never be forced to start.
  Lobby l;
  l.add("solo");
  const std::string id = l.create("solo", {{"max_players", 3}});
  l["solo"].send("READY", Json::object(), id);
  l.drain();
  l["solo"].send("FORCE_START", Json::object(), id);
  // One seated, ready player is reported with the same readiness error, not a separate message.
  EXPECT_EQ(error_text(l["solo"].expect("ERROR")), "Not all seated players are ready");
}

TEST(RoomMembership, HostHandsOverToTheEarliestPlayer) {
  Lobby l;
  for (const char* n : {"alice", "dave", "bob"}) l.add(n);
  const std::string id = l.create("alice", {{"max_players", 3}});
  // dave joins first, as a spectator, and bob joins after him as a player.
  l.join("dave", id, {{"role", 1}});
  l.join("bob", id);
  // Dave arrived before bob but became a player after him.
  l["dave"].send("SEAT_TAKE", Json::object(), id);
  l.drain();
  l["alice"].send("ROOM_LEAVE", Json::object(), id);
  const Json w = l["dave"].expect("ROOM_UPDATE")["payload"];
  // The host passes to bob, the earliest to have become a player, and the players list is ordered
  // the same way.
  EXPECT_EQ(w["host_name"], "bob");
  EXPECT_EQ(w["players"], Json::array({"bob", "dave"}));
  EXPECT_TRUE(l.h.logged("INFO: Host transferred to bob"));
  // Dave's seat did not make him host.
  l["dave"].send("FORCE_START", Json::object(), id);
  // skip_to is needed because dave's queue holds the room list ahead of the error.
  EXPECT_EQ(error_text(l["dave"].skip_to("ERROR")), "Only the host can force start");
}

TEST(RoomMembership, SpectatorsKeepTheDepartedHostsName) {
  Lobby l;
  l.add("alice");
  l.add("sam");
  const std::string id = l.create("alice");
  l.join("sam", id, {{"role", 1}});
  l.drain();
  l["alice"].send("ROOM_LEAVE", Json::object(), id);
  // When only spectators remain, the departed host's name stays in host_name.
  EXPECT_EQ(l["sam"].expect("ROOM_UPDATE")["payload"]["host_name"], "alice");
  l.drain();
  l["sam"].send("ROOM_KICK", {{"player_name", "sam"}}, id);
  // sam is not host even as the only member, so a kick, even of himself, is refused.
  EXPECT_EQ(error_text(l["sam"].expect("ERROR")), "Not host");
  l["sam"].send("FORCE_START", Json::object(), id);
  EXPECT_EQ(error_text(l["sam"].expect("ERROR")), "Only the host can force start");
  // A spectator who takes a seat becomes a player, not host.
  l["sam"].send("SEAT_TAKE", Json::object(), id);
  // Taking a seat makes sam the only player, yet host_name still names alice.
  const Json w = l["sam"].expect("ROOM_UPDATE")["payload"];
  EXPECT_EQ(w["players"], Json::array({"sam"}));
  EXPECT_EQ(w["host_name"], "alice");
  // Alice back as a member is host again.
  l.join("alice", id);
  l.drain();
  // After rejoining, alice has the host's powers again: her kick reaches sam.
  l["alice"].send("ROOM_KICK", {{"player_name", "sam"}}, id);
  l["sam"].expect("ROOM_KICK");
}

TEST(RoomMembership, LeaveTellsTheRestAndTheLastOneDeletesTheRoom) {
  Lobby l;
  for (const char* n : {"alice", "bob", "out"}) l.add(n);
  const std::string id = l.create("alice", {{"room_name", "Fun"}});
  l.join("bob", id);
  l["bob"].send("SEAT_TAKE", Json::object(), id);
  l["bob"].send("READY", Json::object(), id);
  l.drain();

  // A leave naming another room, or none, is ignored.
  for (const Json& other : {Json("room_5_5"), Json(nullptr), Json("")}) {
    l["bob"].send("ROOM_LEAVE", Json::object(), other);
    l["bob"].expect_nothing();
  }
  EXPECT_EQ(l.members(id), (Names{"alice", "bob"}));
  l.drain();

  l["bob"].send("ROOM_LEAVE", Json::object(), id);
  // The leaver gets only the room list; so does a client outside the room.
  EXPECT_EQ(types(l["bob"]), std::vector<std::string>{"ROOM_LIST"});
  EXPECT_EQ(types(l["out"]), std::vector<std::string>{"ROOM_LIST"});
  Json up = l["alice"].expect("ROOM_UPDATE");
  EXPECT_EQ(up["payload"]["players"], Json::array({"alice"}));
  // bob's readiness goes with him, and alice's seat is kept.
  EXPECT_EQ(up["payload"]["ready_list"], Json::array());
  EXPECT_EQ(up["payload"]["seated_list"], Json::array({"alice"}));
  l["alice"].expect("ROOM_LIST");

  // The last member's departure deletes the room.
  l["alice"].send("ROOM_LEAVE", Json::object(), id);
  // The list that the last leave triggers shows no rooms at all.
  EXPECT_EQ(l["out"].expect("ROOM_LIST")["payload"]["rooms"], Json::array());
  EXPECT_TRUE(l.h.logged("INFO: Room Fun deleted (empty)"));
  l.join("bob", id);
  // The deleted room's id is now unknown; skip_to passes over any messages ahead of the error.
  EXPECT_EQ(error_text(l["bob"].skip_to("ERROR")), "Room not found");
}

TEST(RoomMembership, DisconnectLeavesTheRoom) {
  Lobby l;
  l.add("alice");
  l.add("bob");
  const std::string id = l.create("alice");
  l.join("bob", id);
  l.drain();
  // Dropping the connection acts like leaving: bob becomes host and the only player.
  l["alice"].hang_up();
  auto got = l["bob"].take();
  // Checked as a precondition so that indexing got[1] below stays within the vector.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0]["type"], "ROOM_UPDATE");
  EXPECT_EQ(got[0]["payload"]["host_name"], "bob");
  EXPECT_EQ(got[0]["payload"]["players"], Json::array({"bob"}));
  EXPECT_EQ(got[0]["payload"]["spectators"], Json::array());
  EXPECT_EQ(got[1]["type"], "ROOM_LIST");
}

TEST(RoomMembership, KickRemovesAMember) {
  Lobby l;
  for (const char* n : {"alice", "bob", "carol", "zed", "loner"}) l.add(n);
  const std::string id = l.create("alice");
  l.join("bob", id);
  l.join("carol", id, {{"role", 1}});
  const std::string other = l.create("zed");
  l.drain();

  // Refusals and silent cases change nothing.
  struct Case {
    std::string sender;
    Json room;
    std::string target;
    std::string error;
  } cases[] = {
      {"bob", id, "carol", "Not host"},
      {"alice", "room_42_1", "bob", "Not host"},
      {"alice", nullptr, "bob", "Not host"},
      {"alice", id, "zed", ""},
      {"alice", id, "loner", ""},
      {"alice", id, "nobody", ""},
      {"zed", id, "bob", "Not host"},
  };
  for (const auto& k : cases) {
    l[k.sender].send("ROOM_KICK", {{"player_name", k.target}}, k.room);
    if (k.error.empty()) {
      l[k.sender].expect_nothing();
    } else {
      EXPECT_EQ(error_text(l[k.sender].expect("ERROR")), k.error) << k.sender << " " << k.target;
    }
    // No client at all receives anything from these cases: no updates or lists are broadcast.
    for (auto& c : l.clients) c.expect_nothing();
  }
  // The bystander is added only here, after the silence checks, so its login did not disturb them.
  EXPECT_EQ(l.members(id), (Names{"alice", "bob", "carol"}));
  EXPECT_EQ(l.members(other), Names{"zed"});
  l.drain();

  l["alice"].send("ROOM_KICK", {{"player_name", "carol"}}, id);
  Json kick = l["carol"].expect("ROOM_KICK");
  EXPECT_EQ(kick["room_id"], id);
  // The kicked member gets ROOM_KICK with a fixed reason, then the room list, and nothing else.
  EXPECT_EQ(kick["payload"], Json({{"reason", "Kicked by host"}}));
  l["carol"].expect("ROOM_LIST");
  l["carol"].expect_nothing();
  // The host gets the update and then the list.
  EXPECT_EQ(types(l["alice"]), (std::vector<std::string>{"ROOM_UPDATE", "ROOM_LIST"}));
  // carol is in no room any more: she can make one.
  l["carol"].send("ROOM_CREATE");
  EXPECT_EQ(l["carol"].expect("ROOM_UPDATE")["payload"]["host_name"], "carol");
  l.drain();

  // A host who kicks itself leaves, and the role passes on.
  l["alice"].send("ROOM_KICK", {{"player_name", "alice"}}, id);
  l["alice"].expect("ROOM_KICK");
  const Json w = l["bob"].expect("ROOM_UPDATE")["payload"];
  EXPECT_EQ(w["host_name"], "bob");
  EXPECT_EQ(w["players"], Json::array({"bob"}));
  EXPECT_EQ(w["spectators"], Json::array());
}

TEST(RoomMembership, PlayerSettingsAreStoredAndRelayed) {
  Lobby l;
  for (const char* n : {"alice", "bob", "carol"}) l.add(n);
  const std::string id = l.create("alice");
  l.join("bob", id);
  l.join("carol", id, {{"role", 1}});
  l.drain();

  // Not a member of the named room: nothing is kept or sent.
  l["alice"].send("PLAYER_SETTINGS", {{"cube_colors", 1}}, "room_8_8");
  l["alice"].expect_nothing();
  // A newcomer is sent the settings of members who have some: alice has none.
  l.add("dave");
  l.join("dave", id);
  // No member had settings, so the newcomer gets just the update and the list.
  EXPECT_EQ(types(l["dave"]), (std::vector<std::string>{"ROOM_UPDATE", "ROOM_LIST"}));
  l["dave"].send("ROOM_LEAVE", Json::object(), id);
  l.drain();

  // The unknown "extra" field is dropped, and the explicit null shift_key_map is kept as null. The
  // missing cube_colors is stored as an empty object.
  l["alice"].send("PLAYER_SETTINGS",
                  {{"extra", true}, {"shift_key_map", nullptr}, {"key_maps_by_size", {{"3", {{"j", "U"}}}}}}, id);
  const Json record = Json::parse(R"({"player_name": "alice", "cube_colors": {},
      "key_maps_by_size": {"3": {"j": "U"}}, "shift_key_map": null})");
  // The sender gets no copy of her own settings.
  l["alice"].expect_nothing();
  for (const char* n : {"bob", "carol"}) {
    Json m = l[n].expect("PLAYER_SETTINGS");
    EXPECT_EQ(m["room_id"], id);
    // Comparing dumped text checks key order and the null as well as the values.
    EXPECT_EQ(m["payload"].dump(), record.dump());
  }

  // Leaving keeps the record; a later room's joiners receive it.
  l["alice"].send("ROOM_LEAVE", Json::object(), id);
  // alice's new room is created after her settings were stored, so only her record can explain
  // what bob receives on joining it.
  const std::string next = l.create("alice");
  l.drain();
  l["bob"].send("ROOM_LEAVE", Json::object(), id);
  l.drain();
  // bob must first leave the old room, since a member of one room cannot join another.
  l.join("bob", next);
  l["bob"].skip_to("ROOM_LIST");
  // After the update and the list, alice's stored record arrives unchanged.
  EXPECT_EQ(l["bob"].expect("PLAYER_SETTINGS")["payload"].dump(), record.dump());
}

}  // namespace
}  // namespace vq::test
