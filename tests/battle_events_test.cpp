// The compact battle event list: it renders exactly the JSON the replay has always carried,
// follows renames, and stops recording a player's moves at its bound.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "models/battle_events.h"

namespace vq::test {
namespace {

// Each kind renders as t first, then type, then player, then val for moves or time for finishes.
// Numbers keep the text they were parsed from: 4100.0 keeps its fraction, and 18446744073709551615
// stays exact rather than becoming a floating value.
TEST(BattleEvents, RendersEveryKindWithNumbersAsTheyCame) {
  BattleEvents ev;
  ev.add_phase(BattleEvents::Kind::COUNTDOWN_START, 0);
  ev.add_phase(BattleEvents::Kind::INSPECTION_START, 3000);
  ev.add_solve_start("alice", WireNumber::of(Json::parse("4000")));
  ev.add_move("alice", WireNumber::of(Json::parse("4100.0")), "R");
  ev.add_move("alice", WireNumber::of(Json::parse("18446744073709551615")), "U'");
  ev.add_move("Zo\xc3\xab", WireNumber::of(Json::parse("-12")), "12345678");   // fills the record
  ev.add_move("Zo\xc3\xab", WireNumber::of(Json::parse("1e-7")), "123456789");  // kept beside it
  ev.add_move("Zo\xc3\xab", WireNumber(7), "");
  ev.add_move("alice", WireNumber(8), std::string("a\"\\\n\0b", 6));
  ev.add_finish("alice", WireNumber::of(Json::parse("16000.25")), WireNumber::of(Json::parse("12000")));
  ev.add_finish("Zo\xc3\xab", WireNumber(17000), WireNumber::of(Json::parse("-1.5")));
  ev.add_dnf("bob", 603000);
  // Two phases, one solve start, six moves, two finishes and one DNF make 12.
  EXPECT_EQ(ev.size(), 12u);
  // The finish's second argument appears under time. For alice: t 16000.25, time 12000.
  EXPECT_EQ(dump_line(ev.to_json()),
            "[{\"t\": 0, \"type\": \"COUNTDOWN_START\"}, {\"t\": 3000, \"type\": \"INSPECTION_START\"}, "
            "{\"t\": 4000, \"type\": \"SOLVE_START\", \"player\": \"alice\"}, "
            "{\"t\": 4100.0, \"type\": \"MOVE\", \"player\": \"alice\", \"val\": \"R\"}, "
            "{\"t\": 18446744073709551615, \"type\": \"MOVE\", \"player\": \"alice\", \"val\": \"U'\"}, "
            "{\"t\": -12, \"type\": \"MOVE\", \"player\": \"Zo\xc3\xab\", \"val\": \"12345678\"}, "
            "{\"t\": 1e-07, \"type\": \"MOVE\", \"player\": \"Zo\xc3\xab\", \"val\": \"123456789\"}, "
            "{\"t\": 7, \"type\": \"MOVE\", \"player\": \"Zo\xc3\xab\", \"val\": \"\"}, "
            "{\"t\": 8, \"type\": \"MOVE\", \"player\": \"alice\", \"val\": \"a\\\"\\\\\\n\\u0000b\"}, "
            "{\"t\": 16000.25, \"type\": \"FINISH\", \"player\": \"alice\", \"time\": 12000}, "
            "{\"t\": 17000, \"type\": \"FINISH\", \"player\": \"Zo\xc3\xab\", \"time\": -1.5}, "
            "{\"t\": 603000, \"type\": \"DNF\", \"player\": \"bob\"}]");
  // No move here reaches either bound, so nothing is counted as left out.
  EXPECT_TRUE(ev.unrecorded_moves().empty());

  // After clear the list renders as an empty array, not as null.
  ev.clear();
  EXPECT_TRUE(ev.empty());
  EXPECT_EQ(ev.to_json(), Json::array());
}

TEST(BattleEvents, RenameFollowsThePlayerAcrossItsEvents) {
  BattleEvents ev;
  ev.add_solve_start("Alice", WireNumber(0));
  ev.add_move("Bob", WireNumber(5), "R");
  ev.add_move("Alice", WireNumber(6), "U");
  // The rename rewrites the events already stored under Alice, so the SOLVE_START and the move at
  // 6 both render as Alicia.
  ev.rename_player("Alice", "Alicia");
  ev.add_move("Alicia", WireNumber(7), "F");  // the new name continues the same player
  // Renaming a name that no event carries leaves every event as it was, even though the new name
  // is already in use.
  ev.rename_player("Nobody", "Bob");
  EXPECT_EQ(dump_line(ev.to_json()),
            "[{\"t\": 0, \"type\": \"SOLVE_START\", \"player\": \"Alicia\"}, "
            "{\"t\": 5, \"type\": \"MOVE\", \"player\": \"Bob\", \"val\": \"R\"}, "
            "{\"t\": 6, \"type\": \"MOVE\", \"player\": \"Alicia\", \"val\": \"U\"}, "
            "{\"t\": 7, \"type\": \"MOVE\", \"player\": \"Alicia\", \"val\": \"F\"}]");
}

TEST(BattleEvents, RecordingOfAPlayerStopsAtItsBound) {
  BattleEvents ev;
  // Every move up to the bound is accepted.
  for (std::uint32_t i = 0; i < BattleEvents::MAX_MOVES_PER_PLAYER; ++i) {
    ASSERT_TRUE(ev.add_move("alice", WireNumber(i), "R"));
  }
  // Past the bound add_move returns false. The move is counted, not stored.
  EXPECT_FALSE(ev.add_move("alice", WireNumber(1), "R"));
  EXPECT_FALSE(ev.add_move("alice", WireNumber(2), "R"));
  EXPECT_TRUE(ev.add_move("bob", WireNumber(3), "R"));  // the bound is per player
  ev.add_finish("alice", WireNumber(4), WireNumber(4));  // outcomes are still recorded
  // Alice's full bound plus bob's one move plus alice's finish.
  EXPECT_EQ(ev.size(), BattleEvents::MAX_MOVES_PER_PLAYER + 2);
  EXPECT_EQ(ev.to_json().back()["type"], "FINISH");
  ev.rename_player("alice", "Alicia");
  // The two refused moves are reported under the new name after the rename.
  EXPECT_EQ(ev.unrecorded_moves(), Json({{"Alicia", 2}}));

  // Long move texts have their own bound; once cut, a player's recording stays cut.
  BattleEvents text;
  const std::string long_action(64 * 1024, 'R');
  // Four 64 KiB texts fit, while a fifth move of only nine bytes is refused.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(text.add_move("carol", WireNumber(i), long_action));
  EXPECT_FALSE(text.add_move("carol", WireNumber(5), "123456789"));
  EXPECT_FALSE(text.add_move("carol", WireNumber(6), "R"));
  EXPECT_EQ(text.size(), 4u);
  EXPECT_EQ(text.unrecorded_moves(), Json({{"carol", 2}}));
  // Accepted texts are kept whole, not shortened.
  EXPECT_EQ(text.to_json()[3]["val"], long_action);
}

}  // namespace
}  // namespace vq::test
