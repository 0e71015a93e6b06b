// Replay files: the safe room name, the folders, the exact document and names that never collide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "protocol/framing.h"
#include "scramble/scramble.h"
#include "services/replay_file.h"
#include "support/battle_room.h"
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

// Always the same 3x3 scramble, so that a replay's text is known in advance.
class FixedScrambles : public scramble::ScramblePool {
 public:
  std::optional<std::string> take(int) override { return "R U R' U'"; }
  std::size_t pooled(int) const override { return 1; }
};

ServerConfig fixed_scrambles(ServerConfig c) {
  c.scrambler_mode = scramble::KOCIEMBA_MODE;
  return c;
}

// alice and bob battle in a room of this name: the countdown begins at 1750000100.125, alice
// starts at 3400 ms with R at 3500.5 and finishes in 10000.5 ms with 25 moves. end() lets bob
// give up at 1750000123.25, which ends the battle.
struct FinishedBattle {
  FixedScrambles pool;
  ServerHarness h;
  BattleRoom room;

  explicit FinishedBattle(ServerConfig config = {}, const std::string& name = "Caf\u00e9 \u2615 \"#1\"")
      : h(fixed_scrambles(config), /*start=*/false, 0.0, scramble::Sources(&pool, nullptr)),
        room(h, {"alice", "bob"}, {}, {{"room_name", name}}) {
    h.clock().t = 1750000100.125;
    room.start();
    h.advance(3.0);
    room["alice"].send("MOVE", {{"action", "R"}, {"solve_start_timestamp", 3400}, {"timestamp", 3500.5}}, room.id());
    room["alice"].send("FINISH", {{"time_ms", 10000.5}, {"move_count", 25}, {"local_timestamp", 12000}}, room.id());
  }
  void end() {
    h.advance(20.125);
    room["bob"].send("DNF", Json::object(), room.id());
  }
};

// Two players battle in a room with these settings and give up at once; the room is made by
// ROOM_CREATE, or by the matchmaking queue for a random match.
void give_up_battle(ServerHarness& h, const std::string& first, const std::string& second, bool random_match,
                    Json create) {
  if (!random_match) {
    BattleRoom room(h, {first, second}, {}, std::move(create));
    room.start();
    room.everybody_gives_up();
    return;
  }
  FakeClient a = h.connect();
  FakeClient b = h.connect();
  h.log_in(a, first);
  h.log_in(b, second);
  a.send("MATCHMAKING_JOIN", {{"cube_size", create.value("cube_size", 3)}});
  b.send("MATCHMAKING_JOIN", {{"cube_size", create.value("cube_size", 3)}});
  const std::string id = b.skip_to("MATCHMAKING_FOUND")["payload"].value("room_id", "");
  for (FakeClient* c : {&a, &b}) c->send("READY", Json::object(), id);
  for (FakeClient* c : {&a, &b}) c->send("DNF", Json::object(), id);
  EXPECT_FALSE(b.skip_to("BATTLE_RESULT").is_null());
}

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
  b.end();
  const fs::path file =
      b.h.paths().replay_dir / "custom_room/spectators_on/3x3/battle_20250615_150843_Caf\u00e9_____1_.json";
  ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(files_under(b.h.paths().replay_dir));
  EXPECT_EQ(read_file(file), R"({
  "version": "6.0.0",
  "saved_at": "2025-06-15T15:08:43.250000",
  "room_name": "Café ☕ \"#1\"",
  "room_id": "room_1_1750000000",
  "cube_size": 3,
  "cube_type": "3x3",
  "match_type": "custom_room",
  "spectators_enabled": true,
  "scramble": "R U R' U'",
  "scramble_source": "kociemba",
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
    "scramble_source": "kociemba",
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
        "t": 3000,
        "type": "INSPECTION_START"
      },
      {
        "t": 3400,
        "type": "SOLVE_START",
        "player": "alice"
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
      },
      {
        "t": 23125,
        "type": "DNF",
        "player": "bob"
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
  Json sent = b.room["alice"].skip_to("BATTLE_RESULT")["payload"];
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
      {false, true, 3, "custom_room/spectators_on/3x3"},
      {true, false, -3, "random_match/spectators_off/pyraminx"},
      {false, false, -1, "custom_room/spectators_off/square1"},
      {true, false, -2, "random_match/spectators_off/skewb"},
      {false, true, 2, "custom_room/spectators_on/2x2"},
      {false, true, 7, "custom_room/spectators_on/7x7"},
  };
  for (const auto& k : cases) {
    ServerConfig config;
    config.scrambler_mode = scramble::RANDOM_MODE;
    ServerHarness h(config, /*start=*/false);  // its clock stands on a whole second: no fraction in saved_at
    give_up_battle(h, "alice", "bob", k.random_match,
                   {{"room_name", "Duel"}, {"cube_size", k.cube_size}, {"allow_spectators", k.spectators}});
    const std::string file =
        k.folder + "/battle_20250615_150640_" + (k.random_match ? "Random_Match__1" : "Duel") + ".json";
    EXPECT_EQ(files_under(h.paths().replay_dir), std::vector<std::string>{file});
    EXPECT_TRUE(h.logged("INFO: Battle replay saved: " + file));
    Json doc = Json::parse(read_file(h.paths().replay_dir / file));
    EXPECT_EQ(doc["saved_at"], "2025-06-15T15:06:40");
    EXPECT_EQ(doc["match_type"].get<std::string>() + "/" + (k.spectators ? "spectators_on" : "spectators_off") + "/" +
                  doc["cube_type"].get<std::string>(),
              k.folder);
    EXPECT_EQ(doc["spectators_enabled"], k.spectators);
    EXPECT_EQ(doc["cube_size"], k.cube_size);
  }
}

TEST(Replay, SecondFileOfTheSameSecondGetsASuffix) {
  ServerConfig config;
  config.scrambler_mode = scramble::RANDOM_MODE;
  ServerHarness h(config, /*start=*/false);
  h.clock().t = 1750000123.0;
  // Three rooms of one name whose battles end within the same second.
  for (const char* pair : {"ab", "cd", "ef"}) {
    give_up_battle(h, std::string(1, pair[0]), std::string(1, pair[1]), false, {{"room_name", "Same"}});
    if (pair[0] == 'c') {
      EXPECT_TRUE(
          h.logged("INFO: Battle replay saved: custom_room/spectators_on/3x3/battle_20250615_150843_Same_2.json"));
    }
  }
  const fs::path dir = h.paths().replay_dir / "custom_room/spectators_on/3x3";
  EXPECT_EQ(files_under(dir), (std::vector<std::string>{"battle_20250615_150843_Same.json",
                                                         "battle_20250615_150843_Same_2.json",
                                                         "battle_20250615_150843_Same_3.json"}));
  // The first file still holds the first battle.
  EXPECT_EQ(Json::parse(read_file(dir / "battle_20250615_150843_Same.json"))["results"][0]["player"], "a");
  EXPECT_EQ(Json::parse(read_file(dir / "battle_20250615_150843_Same_3.json"))["results"][0]["player"], "e");
}

TEST(Replay, NoFileWhenDisabledOrRefused) {
  {
    ServerConfig off;
    off.replay_enabled = false;
    FinishedBattle b(off);
    b.end();
    b.room["alice"].skip_to("BATTLE_RESULT");
    EXPECT_TRUE(files_under(b.h.paths().replay_dir).empty());
    for (const auto& line : b.h.logs()) EXPECT_EQ(line.find("Battle replay saved"), std::string::npos) << line;
  }
  {  // A folder the file system refuses: the failure is logged and the battle ends as usual.
    FinishedBattle b;
    fs::create_directories(b.h.paths().replay_dir);
    std::ofstream(b.h.paths().replay_dir / "custom_room") << "in the way";
    b.end();
    b.room["alice"].skip_to("BATTLE_RESULT");
    const auto logs = b.h.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.rfind("ERROR: Failed to save replay: ", 0) == 0; }));
    EXPECT_EQ(files_under(b.h.paths().replay_dir), std::vector<std::string>{"custom_room"});
    // The players hear that their replay is not saved yet (the server keeps trying).
    EXPECT_EQ(b.room["alice"].expect("CHAT")["payload"]["message"],
              "\u26A0\uFE0F The replay of this battle could not be saved yet. The server keeps trying.");
    b.h.advance(5.0);
    b.room["alice"].expect("ROOM_UPDATE");
  }
}

// Room names too long for a file name: the stem is cut to fit at a character boundary, and
// rooms whose names differ only past the cut still get a file each.
TEST(Replay, LongRoomNamesStillGetTheirFiles) {
  std::string three_byte, four_byte;
  for (int i = 0; i < 99; ++i) {
    three_byte += "\u9b54";     // a CJK letter
    four_byte += "\U00020000";  // a CJK letter beyond the basic plane
  }
  const std::vector<std::string> names = {three_byte + "\u9b54", three_byte + "b", "b" + four_byte};
  ServerConfig config;
  config.scrambler_mode = scramble::RANDOM_MODE;
  ServerHarness h(config, /*start=*/false);
  h.clock().t = 1750000123.0;
  std::vector<std::string> players = {"p1", "p2", "p3", "p4", "p5", "p6"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    give_up_battle(h, players[2 * i], players[2 * i + 1], false, {{"room_name", names[i]}});
  }
  const fs::path dir = h.paths().replay_dir / "custom_room/spectators_on/3x3";
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(dir)) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), names.size()) << ::testing::PrintToString(files_under(h.paths().replay_dir));
  std::sort(saved.begin(), saved.end(), [](const fs::path& a, const fs::path& b) {
    return Json::parse(read_file(a))["room_id"].get<std::string>() <
           Json::parse(read_file(b))["room_id"].get<std::string>();
  });
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const std::string file = saved[i].filename().string();
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.rfind("battle_20250615_150843_", 0), 0u) << file;
    EXPECT_EQ(decode_utf8_lossy(file), file);  // whole characters only
    EXPECT_EQ(Json::parse(read_file(saved[i]))["room_name"], names[i]);
  }
  // The first two share their cut stem; the second got a numbered name beside the first.
  EXPECT_EQ(saved[1].stem().string(), saved[0].stem().string() + "_2");
}

}  // namespace
}  // namespace vq::test
