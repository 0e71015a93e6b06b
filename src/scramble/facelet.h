#pragma once
// A small facelet model of the 3x3x3 cube: 54 letters U, R, F, D, L, B in the face order
// U R F D L B, nine per face, each face read row by row from the top left as seen from
// outside. This is the facelet-string format that the two-phase solver reads.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vq::scramble {

inline constexpr std::string_view SOLVED_FACELETS =
    "UUUUUUUUURRRRRRRRRFFFFFFFFFDDDDDDDDDLLLLLLLLLBBBBBBBBB";
inline constexpr std::string_view FACE_ORDER = "URFDLB";

// First facelet of each face, in the order U R F D L B.
inline constexpr std::array<int, 6> FACE_START = {0, 9, 18, 27, 36, 45};
// A clockwise quarter turn moves the facelet at face position FACE_CW[i] to position i.
inline constexpr std::array<int, 9> FACE_CW = {6, 3, 0, 7, 4, 1, 8, 5, 2};
// The four strips of three facelets around each face (order U R F D L B); a clockwise quarter
// turn gives strip 0 the facelets of strip 1, strip 1 those of strip 2, strip 2 those of
// strip 3 and strip 3 the former facelets of strip 0.
inline constexpr std::array<std::array<std::array<int, 3>, 4>, 6> FACE_STRIPS = {{
    {{{18, 19, 20}, {9, 10, 11}, {45, 46, 47}, {36, 37, 38}}},  // U
    {{{2, 5, 8}, {20, 23, 26}, {29, 32, 35}, {51, 48, 45}}},    // R
    {{{6, 7, 8}, {44, 41, 38}, {29, 28, 27}, {9, 12, 15}}},     // F
    {{{24, 25, 26}, {42, 43, 44}, {51, 52, 53}, {15, 16, 17}}}, // D
    {{{0, 3, 6}, {53, 50, 47}, {27, 30, 33}, {18, 21, 24}}},    // L
    {{{2, 1, 0}, {17, 14, 11}, {33, 34, 35}, {36, 39, 42}}},    // B
}};

// Index 0..5 of a face letter in the order U R F D L B; -1 for anything else.
int face_index(char face);

// Turns `face` clockwise `count` quarter turns (1 plain, 2 half, 3 counter-clockwise).
// Throws std::invalid_argument for a state that is not 54 facelets or an unknown face.
void turn_face(std::string& state, char face, int count);

struct Turn {
  char face;  // one of U R F D L B
  int count;  // 1, 2 or 3 quarter turns
};

// `n` random turns: each face drawn uniformly, drawn again while it lies on the axis of the
// turn before (U/D, R/L, F/B), then 1, 2 or 3 quarter turns drawn uniformly.
std::vector<Turn> random_turns(int n = 60);
// The solved state with the turns applied.
std::string apply_turns(const std::vector<Turn>& turns, std::string state = std::string(SOLVED_FACELETS));
// Applies a move sequence in the usual notation ("R U2 F' ..."). Throws std::invalid_argument
// for a token that is not a face turn.
void apply_moves(std::string& state, std::string_view moves);

}  // namespace vq::scramble
