/*
 * Tests the facelet cube model, in which a cube is a 54-character string, nine per face in the
 * order U, R, F, D, L, B, with each centre at the face's FACE_START plus 4. turn_face turns one
 * face in place, apply_moves parses move notation onto a state, and random_turns with apply_turns
 * build a scrambled state from a turn list. A labelled state of 54 distinct characters makes every
 * facelet traceable, so group properties can be checked: each turn is a permutation of order four
 * that keeps centres, opposite faces commute, neighbours do not, and malformed input throws
 * std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "scramble/facelet.h"

namespace vq::scramble {
namespace {

const std::string kSolved(SOLVED_FACELETS);
const std::string kFaces = "URFDLB";

// Counts each character in the state, letting a test check that every face letter occurs nine
// times.
std::map<char, int> letter_counts(const std::string& s) {
  std::map<char, int> counts;
  for (char c : s) ++counts[c];
  return counts;
}

// 54 distinct symbols, so that every facelet can be followed.
std::string labelled_state() {
  std::string s;
  // Characters with codes 40 to 93: all 54 differ, so a lost or doubled facelet shows up after
  // sorting.
  for (int i = 0; i < 54; ++i) s += static_cast<char>(40 + i);
  return s;
}

TEST(FaceletModel, QuarterTurnsOfTheSolvedCube) {
  std::string u = kSolved;
  turn_face(u, 'U', 1);
  // A U turn cycles the top rows of the side faces: the R face's top row now holds B stickers.
  EXPECT_EQ(u, "UUUUUUUUUBBBRRRRRRRRRFFFFFFDDDDDDDDDFFFLLLLLLLLLBBBBBB");
  std::string r = kSolved;
  turn_face(r, 'R', 1);
  EXPECT_EQ(r, "UUFUUFUUFRRRRRRRRRFFDFFDFFDDDBDDBDDBLLLLLLLLLUBBUBBUBB");
}

TEST(FaceletModel, EveryTurnIsAPermutationThatKeepsCentresAndIsUndone) {
  const std::string start = labelled_state();
  for (char face : kFaces) {
    SCOPED_TRACE(std::string(1, face));
    std::string once = start;
    turn_face(once, face, 1);
    std::string sorted_once = once, sorted_start = start;
    std::sort(sorted_once.begin(), sorted_once.end());
    std::sort(sorted_start.begin(), sorted_start.end());
    EXPECT_EQ(sorted_once, sorted_start) << "a facelet was lost or doubled";
    EXPECT_NE(once, start);
    // 9 face facelets minus the centre plus 12 strip facelets move; nothing else does.
    int moved = 0;
    for (int i = 0; i < 54; ++i) moved += once[i] != start[i];
    // Eight face facelets plus twelve on the adjoining strip give 20 moved positions.
    EXPECT_EQ(moved, 20);
    // FACE_START holds each face's first index, so +4 is the middle of its 3×3 block.
    for (int centre : FACE_START) EXPECT_EQ(once[centre + 4], start[centre + 4]);

    std::string four = start;
    for (int i = 0; i < 4; ++i) turn_face(four, face, 1);
    EXPECT_EQ(four, start);
    std::string there_and_back = start;
    turn_face(there_and_back, face, 1);
    turn_face(there_and_back, face, 3);
    EXPECT_EQ(there_and_back, start);
    std::string half = start, two_quarters = start;
    turn_face(half, face, 2);
    turn_face(two_quarters, face, 1);
    turn_face(two_quarters, face, 1);
    EXPECT_EQ(half, two_quarters);
  }
}

TEST(FaceletModel, OppositeFacesCommuteAndNeighboursDoNot) {
  const std::string start = labelled_state();
  auto turned = [&](char a, char b) {
    std::string s = start;
    turn_face(s, a, 1);
    turn_face(s, b, 1);
    return s;
  };
  // U/D, R/L and F/B share an axis and commute; every listed neighbouring pair gives a different
  // state depending on order.
  for (auto [a, b] : {std::pair{'U', 'D'}, {'R', 'L'}, {'F', 'B'}}) EXPECT_EQ(turned(a, b), turned(b, a)) << a << b;
  for (auto [a, b] : {std::pair{'U', 'R'}, {'R', 'F'}, {'F', 'D'}, {'D', 'L'}, {'L', 'B'}, {'B', 'U'}})
    EXPECT_NE(turned(a, b), turned(b, a)) << a << b;
  // The sexy move six times is the identity.
  std::string s = kSolved;
  // R U R' U' has order six: six repeats restore the solved cube, a seventh does not.
  for (int i = 0; i < 6; ++i) apply_moves(s, "R U R' U'");
  EXPECT_EQ(s, kSolved);
  apply_moves(s, "R U R' U'");
  EXPECT_NE(s, kSolved);
}

TEST(FaceletModel, RandomTurnsFollowTheAxisRuleAndKeepNineOfEachLetter) {
  // U and D sit at 0 and 1, R and L at 2 and 3, F and B at 4 and 5, so dividing the index by 2
  // gives the axis; consecutive turns must never share one.
  const std::string axis_of = "UDRLFB";  // index / 2 is the axis
  std::map<char, int> faces_seen;
  std::map<int, int> counts_seen;
  for (int round = 0; round < 300; ++round) {
    const std::vector<Turn> turns = random_turns(60);
    ASSERT_EQ(turns.size(), 60u);
    for (std::size_t i = 0; i < turns.size(); ++i) {
      ASSERT_NE(axis_of.find(turns[i].face), std::string::npos);
      ASSERT_TRUE(turns[i].count >= 1 && turns[i].count <= 3);
      ++faces_seen[turns[i].face];
      ++counts_seen[turns[i].count];
      if (i > 0) { ASSERT_NE(axis_of.find(turns[i].face) / 2, axis_of.find(turns[i - 1].face) / 2) << "turn " << i; }
    }
    const std::string state = apply_turns(turns);
    // Any scramble keeps nine stickers of each colour and every centre in place.
    for (char face : kFaces) ASSERT_EQ(letter_counts(state)[face], 9);
    for (int f = 0; f < 6; ++f) ASSERT_EQ(state[FACE_START[f] + 4], kFaces[f]);
  }
  // Over 300 rounds of 60 turns every face and every count from 1 to 3 must turn up at least once.
  EXPECT_EQ(faces_seen.size(), 6u);
  EXPECT_EQ(counts_seen.size(), 3u);
}

TEST(FaceletModel, RefusesWhatIsNotATurn) {
  std::string s = kSolved;
  // X is not a face, 3 is not a valid suffix and wide turns are refused; a state shorter than 54
  // characters is refused too.
  EXPECT_THROW(apply_moves(s, "R X"), std::invalid_argument);
  EXPECT_THROW(apply_moves(s, "R3"), std::invalid_argument);
  EXPECT_THROW(apply_moves(s, "Rw"), std::invalid_argument);
  std::string short_state = "UUU";
  EXPECT_THROW(turn_face(short_state, 'U', 1), std::invalid_argument);
}

}  // namespace
}  // namespace vq::scramble
