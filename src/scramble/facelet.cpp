/*
 * Turns faces of a 54-letter facelet string and makes random scrambles. `turn_face` does each
 * quarter turn from a snapshot of the state: it rotates the face's nine facelets through FACE_CW
 * and cycles the four strips around the face through FACE_STRIPS. `random_turns` draws faces so
 * that no two turns in a row share an axis. `apply_turns` and `apply_moves` both go through
 * `turn_face`, the latter after parsing tokens of move notation.
 */
#include "scramble/facelet.h"

#include <random>
#include <stdexcept>

#include "scramble/scramble.h"

namespace vq::scramble {

int face_index(char face) {
  const auto pos = FACE_ORDER.find(face);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

void turn_face(std::string& state, char face, int count) {
  const int f = face_index(face);
  if (f < 0) throw std::invalid_argument(std::string("unknown face: ") + face);
  if (state.size() != 54) throw std::invalid_argument("a cube state has 54 facelets");
  const int start = FACE_START[f];
  const auto& strips = FACE_STRIPS[f];
  // The count is taken modulo 4: -1 gives 3, 4 gives 0 and 5 gives 1.
  for (int turn = 0; turn < ((count % 4) + 4) % 4; ++turn) {
    // Each write reads the snapshot, since reading the state being written would pick up facelets
    // already moved.
    const std::string before = state;
    // Position 0 takes the facelet from 6, so the bottom-left facelet moves to the top left.
    for (int i = 0; i < 9; ++i) state[start + i] = before[start + FACE_CW[i]];
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 3; ++k) state[strips[s][k]] = before[strips[(s + 1) % 4][k]];
  }
}

std::vector<Turn> random_turns(int n) {
  auto& rng = random_engine();
  std::uniform_int_distribution<int> face_dist(0, 5);
  std::uniform_int_distribution<int> count_dist(0, 2);
  // Opposite faces sit next to each other here, unlike in FACE_ORDER, so f / 2 gives the axis: 0
  // for U and D, 1 for R and L, 2 for F and B.
  static constexpr char kFaces[] = {'U', 'D', 'R', 'L', 'F', 'B'};  // axis = index / 2
  static constexpr int kCounts[] = {1, 3, 2};                        // plain, "'", "2"
  std::vector<Turn> turns;
  turns.reserve(n);
  int last_axis = -1;
  for (int i = 0; i < n; ++i) {
    int f = face_dist(rng);
    while (f / 2 == last_axis) f = face_dist(rng);
    last_axis = f / 2;
    turns.push_back({kFaces[f], kCounts[count_dist(rng)]});
  }
  return turns;
}

std::string apply_turns(const std::vector<Turn>& turns, std::string state) {
  for (const auto& t : turns) turn_face(state, t.face, t.count);
  return state;
}

void apply_moves(std::string& state, std::string_view moves) {
  std::size_t i = 0;
  while (i < moves.size()) {
    // Only spaces separate tokens, and a run of spaces counts as one separator.
    if (moves[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = moves.find(' ', i);
    if (j == std::string_view::npos) j = moves.size();
    const std::string_view token = moves.substr(i, j - i);
    int count = 0;
    // "R" gives 1, "R2" gives 2 and "R'" gives 3; tokens such as "R3" or "Rw" throw. Tokens before
    // a bad one have already turned `state`.
    if (token.size() == 1) count = 1;
    else if (token.size() == 2 && token[1] == '2') count = 2;
    else if (token.size() == 2 && token[1] == '\'') count = 3;
    if (count == 0 || face_index(token[0]) < 0)
      throw std::invalid_argument("not a face turn: " + std::string(token));
    turn_face(state, token[0], count);
    i = j;
  }
}

}  // namespace vq::scramble
