// Replay files: the safe room name, the folders, the exact document and names that never collide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "battle/replay_file.h"
#include "server/framing.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}


// A finished battle of alice (10000.5 ms, 25 moves) and bob (DNF), ready for its result.
struct FinishedBattle {
  ServerHarness h;
  FakeClient alice, bob;
  RoomInfo* r;

  explicit FinishedBattle(ServerConfig config = {}, const std::string& name = "Caf\u00e9 \u2615 \"#1\"")
      : h(config, /*start=*/false), alice(h.connect()), bob(h.connect()) {
    h.log_in(alice, "alice");
    h.log_in(bob, "bob");
    r = &h->rooms["room_3_7"];
    r->room_id = "room_3_7";
    r->room_name = name;
    r->host_name = "alice";
    r->players = {"alice", "bob"};
    for (const char* n : {"alice", "bob"}) {
      r->seated_set.insert(n);
      r->finished_set.insert(n);
    }
    alice.info()->room_id = bob.info()->room_id = "room_3_7";
    r->state = RoomState::SOLVING;
    r->scramble = "R U R' U'";
    r->scramble_source = "Simple Random Move";
    r->battle_t0 = 1750000100.125;
    r->battle_events.add_phase(BattleEvents::Kind::COUNTDOWN_START, 0);
    r->battle_events.add_move("alice", WireNumber::of(Json(3500.5)), "R");
    r->battle_events.add_finish("alice", WireNumber(12000), WireNumber::of(Json(10000.5)));
    alice.info()->finish_time_ms = 10000.5;
    alice.info()->finish_move_count = 25;
    bob.info()->finish_time_ms = -1;
    h.clock().t = 1750000123.25;
  }
};

TEST(Replay, SafeNameKeepsLettersAndNumbersOfEveryScript) {
  struct Case {
    std::string name, safe;
  } cases[] = {
      {"Random Match #7", "Random_Match__7"},
      {"My Room (v2)", "My_Room__v2_"},
      {"under_score-dash", "under_score-dash"},
      {"../a/b\\c.d", "___a_b_c_d"},
      {"\u041a\u0443\u0431\u0438\u043a 3", "\u041a\u0443\u0431\u0438\u043a_3"},  // Cyrillic
      {"\u9b54\u65b9\u623f\u95f4", "\u9b54\u65b9\u623f\u95f4"},                  // CJK
      {"\u0663\u0664 \u0968", "\u0663\u0664_\u0968"},                              // Arabic-Indic and Devanagari digits
      {"\u216b\u00bd\u00b2", "\u216b\u00bd\u00b2"},                                // Roman numeral, fraction, superscript
      {"e\u0301\u02b0", "e_\u02b0"},                                               // a combining mark goes, a modifier letter stays
      {"dice \U0001F3B2\ttab", "dice___tab"},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(battle::replay_safe_name(k.name), k.safe) << k.name;
}

TEST(Replay, FileTextIsExact) {
  FinishedBattle b;
  b.h->_finalize_battle("room_3_7");
  const fs::path file =
      b.h.paths().REPLAY_DIR / "custom_room/spectators_on/3x3/battle_20250615_150843_Caf\u00e9_____1_.json";
  ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(files_under(b.h.paths().REPLAY_DIR));
  EXPECT_EQ(read_file(file), R"({
  "version": "6.0.0",
  "saved_at": "2025-06-15T15:08:43.250000",
  "room_name": "Café ☕ \"#1\"",
  "room_id": "room_3_7",
  "cube_size": 3,
  "cube_type": "3x3",
  "match_type": "custom_room",
  "spectators_enabled": true,
  "scramble": "R U R' U'",
  "scramble_source": "Simple Random Move",
  "results": [
    {
      "player": "alice",
      "time_ms": 10000.5,
      "move_count": 25,
      "dnf": false,
      "rank": 1,
      "status": "WIN"
    },
    {
      "player": "bob",
      "time_ms": -1,
      "move_count": 0,
      "dnf": true,
      "rank": 2,
      "status": "DNF"
    }
  ],
  "replay": {
    "scramble": "R U R' U'",
    "scramble_source": "Simple Random Move",
    "cube_size": 3,
    "players": [
      {
        "id": "alice",
        "name": "alice"
      },
      {
        "id": "bob",
        "name": "bob"
      }
    ],
    "events": [
      {
        "t": 0,
        "type": "COUNTDOWN_START"
      },
      {
        "t": 3500.5,
        "type": "MOVE",
        "player": "alice",
        "val": "R"
      },
      {
        "t": 12000,
        "type": "FINISH",
        "player": "alice",
        "time": 10000.5
      }
    ],
    "room_name": "Café ☕ \"#1\"",
    "battle_date": 1750000100.125,
    "mode": "online_battle"
  }
})");
  EXPECT_TRUE(b.h.logged(
      "INFO: Battle replay saved: custom_room/spectators_on/3x3/battle_20250615_150843_Caf\u00e9_____1_.json"));
  // The replay carried by BATTLE_RESULT is the one in the file.
  Json sent = b.alice.skip_to("BATTLE_RESULT")["payload"];
  Json saved = Json::parse(read_file(file));
  EXPECT_EQ(dump_line(sent["results"]), dump_line(saved["results"]));
  EXPECT_EQ(dump_line(sent["replay_data"]), dump_line(saved["replay"]));
}

TEST(Replay, FoldersByMatchTypeSpectatorsAndPuzzle) {
  struct Case {
    bool random_match, spectators;
    int cube_size;
    std::string folder;
  } cases[] = {
      {false, true, 3, "custom_room/spectators_on/3x3"},   {true, false, -3, "random_match/spectators_off/pyraminx"},
      {false, false, -1, "custom_room/spectators_off/square1"}, {true, true, -2, "random_match/spectators_on/skewb"},
      {false, true, 2, "custom_room/spectators_on/2x2"},   {false, true, 7, "custom_room/spectators_on/7x7"},
  };
  FinishedBattle b;
  b.h.clock().t = 1750000000.0;  // whole second: no fraction in saved_at
  for (const auto& k : cases) {
    RoomInfo room = *b.r;
    room.room_name = "Random Match #7";
    room.is_random_match = k.random_match;
    room.allow_spectators = k.spectators;
    room.cube_size = k.cube_size;
    auto path = b.h->save_battle_replay_file(room, Json::array(), Json::object());
    ASSERT_TRUE(path.has_value()) << k.folder;
    EXPECT_EQ(fs::relative(*path, b.h.paths().REPLAY_DIR).string(),
              k.folder + "/battle_20250615_150640_Random_Match__7.json");
    EXPECT_TRUE(b.h.logged("INFO: Battle replay saved: " + k.folder + "/battle_20250615_150640_Random_Match__7.json"));
    Json doc = Json::parse(read_file(*path));
    EXPECT_EQ(doc["saved_at"], "2025-06-15T15:06:40");
    EXPECT_EQ(doc["match_type"].get<std::string>() + "/" + (k.spectators ? "spectators_on" : "spectators_off") + "/" +
                  doc["cube_type"].get<std::string>(),
              k.folder);
    EXPECT_EQ(doc["spectators_enabled"], k.spectators);
  }
}

TEST(Replay, SecondFileOfTheSameSecondGetsASuffix) {
  FinishedBattle b({}, "Same");
  const fs::path dir = b.h.paths().REPLAY_DIR / "custom_room/spectators_on/3x3";
  for (int i = 1; i <= 3; ++i) {
    Json marker = Json::array({i});
    ASSERT_TRUE(b.h->save_battle_replay_file(*b.r, marker, Json::object()).has_value());
  }
  EXPECT_EQ(files_under(dir), (std::vector<std::string>{"battle_20250615_150843_Same.json",
                                                         "battle_20250615_150843_Same_2.json",
                                                         "battle_20250615_150843_Same_3.json"}));
  // The first file still holds the first battle.
  EXPECT_EQ(Json::parse(read_file(dir / "battle_20250615_150843_Same.json"))["results"], Json::array({1}));
  EXPECT_EQ(Json::parse(read_file(dir / "battle_20250615_150843_Same_3.json"))["results"], Json::array({3}));
  EXPECT_TRUE(b.h.logged("INFO: Battle replay saved: custom_room/spectators_on/3x3/battle_20250615_150843_Same_2.json"));
}

TEST(Replay, NoFileWhenDisabledOrRefused) {
  {
    ServerConfig off;
    off.replay_enabled = false;
    FinishedBattle b(off);
    b.h->_finalize_battle("room_3_7");
    b.alice.skip_to("BATTLE_RESULT");
    EXPECT_TRUE(files_under(b.h.paths().REPLAY_DIR).empty());
    for (const auto& line : b.h.logs()) EXPECT_EQ(line.find("Battle replay saved"), std::string::npos) << line;
  }
  {  // A folder the file system refuses: the failure is logged and the battle ends as usual.
    FinishedBattle b;
    fs::create_directories(b.h.paths().REPLAY_DIR);
    std::ofstream(b.h.paths().REPLAY_DIR / "custom_room") << "in the way";
    b.h->_finalize_battle("room_3_7");
    b.alice.skip_to("BATTLE_RESULT");
    const auto logs = b.h.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.rfind("ERROR: Failed to save replay: ", 0) == 0; }));
    EXPECT_EQ(files_under(b.h.paths().REPLAY_DIR), std::vector<std::string>{"custom_room"});
    b.h.advance(5.0);
    b.alice.expect("ROOM_UPDATE");
  }
}

// Room names too long for a file name: the stem is cut to fit at a character boundary, and
// rooms whose names differ only past the cut still get a file each.
TEST(Replay, LongRoomNamesStillGetTheirFiles) {
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\u00e9";  // 300 bytes of two-byte letters
  const std::vector<std::string> names = {std::string(300, 'a'), std::string(300, 'a') + "b", "b" + two_byte};
  ServerHarness h({}, /*start=*/false);
  h.clock().t = 1750000123.0;
  RoomInfo room;
  room.room_id = "room_1_1";
  std::vector<fs::path> saved;
  for (const std::string& name : names) {
    room.room_name = name;
    auto path = h->save_battle_replay_file(room, Json::array(), Json::object());
    ASSERT_TRUE(path) << name.size();
    saved.push_back(*path);
    const std::string file = path->filename().string();
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.rfind("battle_20250615_150843_", 0), 0u) << file;
    EXPECT_EQ(decode_utf8_lossy(file), file);  // whole characters only
    EXPECT_EQ(Json::parse(read_file(*path))["room_name"], name);
  }
  // The first two share their cut stem; the second got a numbered name beside the first.
  EXPECT_EQ(saved[1].stem().string(), saved[0].stem().string() + "_2");
  EXPECT_EQ(files_under(h.paths().REPLAY_DIR).size(), 3u);
}

}  // namespace
}  // namespace vq::test
