/*
 * Tests the cube solver through its facelet-string interface. The suite builds the solver tables
 * once. Each test then scrambles the solved string with random turns and asks solve for an answer
 * within a move bound. It counts the answer's moves and replays them on a copy, which must come
 * back to the solved string. Other tests cover bounds that cannot be met, a tight time limit, a
 * cancel flag that is already set, and malformed strings that must throw InvalidCube.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scramble/facelet.h"
#include "scramble/kociemba.h"

namespace vq::scramble {
namespace {

const std::string kSolved(SOLVED_FACELETS);

// Counts whitespace-separated tokens, so "R2 U'" counts 2 and the empty answer for a solved cube
// counts 0.
int move_count(const std::string& moves) {
  std::istringstream in(moves);
  int n = 0;
  for (std::string token; in >> token;) ++n;
  return n;
}

// The tables are built once for the whole test binary.
class KociembaSolver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(kociemba::build_tables()); }

  // Generous limits: the answer must come whatever the build type.
  static std::string solved_by(const std::string& facelets, int max_length) {
    // The options are the move bound, the time limit and a cancel flag; nullptr means nothing can
    // cancel the search.
    const auto answer = kociemba::solve(facelets, {max_length, std::chrono::seconds(120), nullptr});
    EXPECT_TRUE(answer.has_value()) << facelets;
    // A failed solve yields "?", which no expected answer equals.
    return answer.value_or("?");
  }
};

TEST_F(KociembaSolver, SolvesRandomStatesWithinTwentyTwoMoves) {
  for (int i = 0; i < 12; ++i) {
    const std::string state = apply_turns(random_turns(60));
    const std::string solution = solved_by(state, 22);
    EXPECT_LE(move_count(solution), 22) << solution;
    std::string after = state;
    apply_moves(after, solution);
    EXPECT_EQ(after, kSolved) << state << " / " << solution;
  }
}

TEST_F(KociembaSolver, FindsShortSolutionsOfShortScrambles) {
  EXPECT_EQ(solved_by(kSolved, 22), "");
  std::string one = kSolved;
  apply_moves(one, "F");
  EXPECT_EQ(solved_by(one, 1), "F'");
  // A state made by n turns is at most n moves from solved, since reversing the turns solves it,
  // so a bound of n can always be met.
  for (int length = 2; length <= 6; ++length) {
    const std::string state = apply_turns(random_turns(length));
    const std::string solution = solved_by(state, length);
    EXPECT_LE(move_count(solution), length);
    std::string after = state;
    apply_moves(after, solution);
    EXPECT_EQ(after, kSolved) << state << " / " << solution;
  }
}

TEST_F(KociembaSolver, GivesNothingWhenTheBoundCannotBeMet) {
  std::string two = kSolved;
  apply_moves(two, "R U");
  // R U needs two moves. With ten seconds allowed, the one-move bound alone makes solve return
  // nothing.
  EXPECT_FALSE(kociemba::solve(two, {1, std::chrono::seconds(10), nullptr}).has_value());
  // No random state is twelve moves from solved; the short time limit ends the search.
  const std::string state = apply_turns(random_turns(60));
  EXPECT_FALSE(kociemba::solve(state, {12, std::chrono::milliseconds(50), nullptr}).has_value());
  // The flag is set before the call, so the search gives nothing despite its sixty-second limit.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(kociemba::solve(state, {12, std::chrono::seconds(60), &cancel}).has_value());
}

TEST_F(KociembaSolver, RefusesInvalidFacelets) {
  auto swapped = [](std::string s, int a, int b) {
    std::swap(s[a], s[b]);
    return s;
  };
  std::string twisted = kSolved;  // corner URF turned in place: U9 R1 F3 = 8 9 20
  twisted[8] = 'F', twisted[9] = 'U', twisted[20] = 'R';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"too short", kSolved.substr(0, 53)},
      {"too long", kSolved + "U"},
      {"unknown letter", "X" + kSolved.substr(1)},
      {"lower case", "u" + kSolved.substr(1)},
      {"ten of one letter", "R" + kSolved.substr(1)},
      {"centres swapped", swapped(kSolved, 4, 13)},
      {"flipped edge", swapped(kSolved, 5, 10)},  // UR edge: U6 R2
      {"twisted corner", twisted},
      {"two edges swapped", swapped(swapped(kSolved, 5, 7), 10, 19)},     // UR <-> UF
      {"two corners swapped", swapped(swapped(swapped(kSolved, 8, 6), 9, 18), 20, 38)},  // URF <-> UFL
      {"impossible corner", swapped(kSolved, 8, 35)},
  };
  for (const auto& [name, facelets] : cases) {
    // solve runs with its default options here, and every case must throw rather than return an
    // empty optional.
    EXPECT_THROW(kociemba::solve(facelets), kociemba::InvalidCube) << name;
  }
}

}  // namespace
}  // namespace vq::scramble
