// The server's puzzle models against the shared table of cases that the web client's model
// answers alike (tests/web/puzzle_cases_test.mjs), and their own properties: random scrambles
// undone, refused turns and blocked Square-1 slashes.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "puzzles/puzzle.h"
#include "puzzles/square1.h"
#include "scramble/scramble.h"

namespace vq::puzzles {
namespace {

nlohmann::json load_table() {
  std::ifstream in(std::string(VELQUAR_SOURCE_DIR) + "/tests/data/puzzle_cases.json");
  return nlohmann::json::parse(in);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

TEST(PuzzleCases, EveryCaseIsSolvedOrNotAsTheTableSays) {
  const auto table = load_table();
  ASSERT_GT(table["cases"].size(), 100u);
  for (const auto& c : table["cases"]) {
    const int code = c["code"];
    const auto moves = c["moves"].get<std::vector<std::string>>();
    const std::string what = std::to_string(code) + " " + c["note"].get<std::string>() + ": " +
                             c["scramble"].get<std::string>() + " | " + join(moves);
    auto puzzle = make_puzzle(code);
    ASSERT_NE(puzzle, nullptr) << what;
    auto result = apply_sequence(*puzzle, c["scramble"].get<std::string>());
    for (std::size_t i = 0; i < moves.size() && result.ok(); ++i) result = apply_sequence(*puzzle, moves[i]);
    if (!result.ok()) {
      ADD_FAILURE() << what << " fails at " << result.failed;
      continue;
    }
    EXPECT_EQ(puzzle->is_solved(), c["solved"].get<bool>()) << what;
  }
}

TEST(PuzzleCases, TheModelsAcceptAndRefuseTheSameTurns) {
  const auto table = load_table();
  for (const auto& [key, lists] : table["tokens"].items()) {
    const int code = std::stoi(key);
    auto puzzle = make_puzzle(code);
    for (const auto& t : lists["accepted"]) {
      EXPECT_TRUE(apply_sequence(*puzzle, t.get<std::string>()).ok()) << code << " accepts " << t;
      puzzle->reset();
    }
    for (const auto& t : lists["rejected"]) {
      const std::string token = t;
      EXPECT_EQ(puzzle->turn(token), TurnStatus::unknown) << code << " refuses " << token;
      EXPECT_TRUE(puzzle->is_solved()) << code << " refused " << token << " but changed";
    }
  }
}

TEST(PuzzleModels, UnknownCodesHaveNoModel) {
  for (int code : {0, 1, 8, -4, 3000}) EXPECT_EQ(make_puzzle(code), nullptr) << code;
}

// A random sequence of turns the puzzle knows, in the notation of its scramblers; for
// Square-1 only legal slashes.
std::vector<std::string> random_turns(int code, std::mt19937& rng, int count) {
  std::vector<std::string> pool;
  if (code >= 2) {
    for (const char* f : {"R", "L", "U", "D", "F", "B"}) {
      pool.emplace_back(f);
      if (code >= 3) pool.push_back(std::string(f) + "w");
      for (int layer = 3; layer <= code / 2; ++layer) pool.push_back(std::to_string(layer) + f + "w");
    }
    if (code % 2 == 1 && code >= 3) pool.insert(pool.end(), {"M", "E", "S"});
    pool.insert(pool.end(), {"x", "y", "z"});
  } else if (code == -2) {
    pool = {"R", "L", "U", "B", "x", "y", "z"};
  } else if (code == -3) {
    pool = {"U", "L", "R", "B", "u", "l", "r", "b", "y"};
  }
  std::vector<std::string> out;
  if (code == -1) {
    Square1 sq1;
    std::uniform_int_distribution<int> amount(-5, 6);
    while (static_cast<int>(out.size()) < count) {
      const int top = amount(rng);
      const int bottom = amount(rng);
      if (!sq1.slash_allowed_after(top, bottom)) continue;
      out.push_back("(" + std::to_string(top) + "," + std::to_string(bottom) + ")");
      out.emplace_back("/");
      sq1.twist(top, bottom);
      sq1.slash();
    }
    return out;
  }
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> suffix(0, 2);
  for (int i = 0; i < count; ++i)
    out.push_back(pool[pick(rng)] + (suffix(rng) == 0 ? "" : suffix(rng) == 1 ? "'" : "2"));
  return out;
}

std::string inverse_of(const std::string& turn) {
  if (turn == "/") return turn;
  if (turn.front() == '(') {
    const auto comma = turn.find(',');
    const int top = std::stoi(turn.substr(1, comma - 1));
    const int bottom = std::stoi(turn.substr(comma + 1));
    return "(" + std::to_string(-top) + "," + std::to_string(-bottom) + ")";
  }
  if (turn.back() == '\'') return turn.substr(0, turn.size() - 1);
  return turn + "'";  // "R2'" undoes "R2" also where three turns make a whole one
}

std::vector<std::string> undo(const std::vector<std::string>& turns) {
  std::vector<std::string> out;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) out.push_back(inverse_of(*it));
  return out;
}

TEST(PuzzleModels, RandomScramblesAreUnsolvedAndTheirInversesSolveThem) {
  std::mt19937 rng(20261215);
  for (int code : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {
    for (int round = 0; round < 40; ++round) {
      // The server's own scramblers half of the time, random turns (rotations included) else.
      std::vector<std::string> scramble;
      if (round % 2 == 0) {
        scramble = split_turns(code > 0 ? scramble::generate_simple_scramble(code)
                                        : scramble::generate_special_scramble(code));
      } else {
        scramble = random_turns(code, rng, code == -1 ? 12 : 30);
      }
      auto puzzle = make_puzzle(code);
      for (const auto& t : scramble) ASSERT_EQ(puzzle->turn(t), TurnStatus::ok) << code << " " << join(scramble);
      // A Pyraminx scramble of tips alone or a short one may be solved by chance; the
      // built-in scramblers never produce one, random turns seldom.
      if (round % 2 == 0) {
        EXPECT_FALSE(puzzle->is_solved()) << code << " " << join(scramble);
      }
      for (const auto& t : undo(scramble)) ASSERT_EQ(puzzle->turn(t), TurnStatus::ok) << t;
      EXPECT_TRUE(puzzle->is_solved()) << code << " " << join(scramble);
    }
  }
}

TEST(PuzzleModels, ACloneGoesOnFromTheSameState) {
  auto puzzle = make_puzzle(5);
  ASSERT_TRUE(apply_sequence(*puzzle, "Rw U 3Fw'").ok());
  auto copy = puzzle->clone();
  ASSERT_TRUE(apply_sequence(*copy, "3Fw U' Rw'").ok());
  EXPECT_TRUE(copy->is_solved());
  EXPECT_FALSE(puzzle->is_solved());
}

TEST(Square1Model, ASlashThroughACornerIsRefusedAndChangesNothing) {
  Square1 sq1;
  ASSERT_EQ(sq1.turn("(-1,0)"), TurnStatus::ok);  // a top corner now straddles the slash line
  EXPECT_FALSE(sq1.slash_allowed());
  EXPECT_EQ(sq1.turn("/"), TurnStatus::blocked);
  EXPECT_EQ(sq1.turn("(1,0)"), TurnStatus::ok);
  EXPECT_TRUE(sq1.is_solved());
  EXPECT_TRUE(sq1.slash_allowed_after(1, 0));
  EXPECT_FALSE(sq1.slash_allowed_after(0, 1));  // the bottom layer is laid out the other way
  EXPECT_TRUE(sq1.slash_allowed_after(0, -1));
  EXPECT_TRUE(sq1.slash_allowed_after(3, 6));

  // The web client's model lets every slash through; on a real puzzle the fifth slash of this
  // sequence cuts a corner.
  Square1 other;
  const auto r = apply_sequence(other, "(1,0) / (-3,3) / (2,-1) / (0,-3) / (-1,2) /");
  EXPECT_EQ(r.status, TurnStatus::blocked);
  EXPECT_EQ(r.applied, 9u);
  EXPECT_EQ(r.failed, "/");
}

TEST(PuzzleModels, SplitTurnsCutsPairsAndSlashesWithOrWithoutBlanks) {
  EXPECT_EQ(split_turns("(1, 0)/( -3,3 ) /(2,-1)"), (std::vector<std::string>{"(1,0)", "/", "(-3,3)", "/", "(2,-1)"}));
  EXPECT_EQ(split_turns("  R  U'\t3Rw2 \n"), (std::vector<std::string>{"R", "U'", "3Rw2"}));
  EXPECT_TRUE(split_turns("").empty());
}

TEST(PuzzleModels, RotationsAreXYZWithApostrophesAndTwos) {
  for (const char* t : {"x", "X", "y'", "z2", "x2'", "x''"}) EXPECT_TRUE(is_rotation(t)) << t;
  for (const char* t : {"R", "Rw", "M", "2x", "x3", "", "/", "(1,0)", "u", "Uv"}) EXPECT_FALSE(is_rotation(t)) << t;
}

}  // namespace
}  // namespace vq::puzzles
