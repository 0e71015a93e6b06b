// The built-in random-move scramblers, always available and the last fallback.
#include <array>
#include <random>
#include <string>
#include <vector>

#include "puzzles/square1.h"
#include "scramble/scramble.h"

namespace vq::scramble {
namespace {

// Face tokens, each drawn uniformly and drawn again while it equals the previous one.
std::vector<std::string> random_faces(const std::vector<std::string>& faces, int count) {
  auto& rng = random_engine();
  std::uniform_int_distribution<std::size_t> pick(0, faces.size() - 1);
  std::vector<std::string> out;
  out.reserve(count);
  std::size_t last = faces.size();
  for (int i = 0; i < count; ++i) {
    std::size_t f = pick(rng);
    while (f == last) f = pick(rng);
    last = f;
    out.push_back(faces[f]);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Moves over `faces`, each with a modifier drawn uniformly from `modifiers`.
std::vector<std::string> random_moves(const std::vector<std::string>& faces, int count,
                                      const std::vector<const char*>& modifiers) {
  auto& rng = random_engine();
  std::uniform_int_distribution<std::size_t> pick(0, modifiers.size() - 1);
  std::vector<std::string> moves = random_faces(faces, count);
  for (auto& m : moves) m += modifiers[pick(rng)];
  return moves;
}

int simple_length(int n) {
  switch (n) {
    case 2: return 9;
    case 3: return 21;
    case 4: return 40;
    case 5: return 60;
    case 6: return 80;
    case 7: return 100;
    default: return 21;
  }
}

}  // namespace

std::mt19937_64& random_engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  return engine;
}

std::string puzzle_name(int cube_size) {
  const auto it = CUBE_SIZE_TO_PUZZLE.find(cube_size);
  if (it != CUBE_SIZE_TO_PUZZLE.end()) return it->second;
  return std::to_string(cube_size) + "x" + std::to_string(cube_size);
}

bool is_known_puzzle(int cube_size) {
  return (cube_size >= 2 && cube_size <= 7) || CUBE_SIZE_TO_PUZZLE.count(cube_size) != 0;
}

std::string generate_simple_scramble(int cube_size) {
  std::vector<std::string> faces = {"R", "L", "U", "D", "F", "B"};
  if (cube_size >= 4) {
    for (const char* wide : {"Rw", "Lw", "Uw", "Dw", "Fw", "Bw"}) faces.emplace_back(wide);
  }
  return join(random_moves(faces, simple_length(cube_size), {"", "'", "2"}), " ");
}

std::string generate_special_scramble(int cube_size) {
  auto& rng = random_engine();
  switch (cube_size) {
    case -1: {  // Square-1: twelve (top,bottom) pairs
      // A pair followed by a slash is drawn again while that slash would cut through a corner,
      // so that every scramble can be played on a real puzzle.
      std::uniform_int_distribution<int> amount(-5, 6);
      std::vector<std::string> pairs;
      puzzles::Square1 puzzle;
      for (int i = 0; i < 12; ++i) {
        int top = amount(rng);
        int bottom = amount(rng);
        if (i + 1 < 12) {
          while (!puzzle.slash_allowed_after(top, bottom)) {
            top = amount(rng);
            bottom = amount(rng);
          }
          puzzle.twist(top, bottom);
          puzzle.slash();
        }
        std::string pair = "(";
        pair += std::to_string(top);
        pair += ',';
        pair += std::to_string(bottom);
        pair += ')';
        pairs.push_back(std::move(pair));
      }
      return join(pairs, " / ");
    }
    case -2:  // Skewb
      return join(random_moves({"R", "L", "U", "B"}, 9, {"", "'"}), " ");
    case -3: {  // Pyraminx: eight moves, then each tip with probability one half, in order
      std::vector<std::string> moves = random_moves({"U", "L", "R", "B"}, 8, {"", "'"});
      std::uniform_real_distribution<double> coin(0.0, 1.0);
      std::uniform_int_distribution<int> prime(0, 1);
      for (const char* tip : {"u", "l", "r", "b"}) {
        if (coin(rng) > 0.5) moves.push_back(std::string(tip) + (prime(rng) ? "'" : ""));
      }
      return join(moves, " ");
    }
    default:
      return generate_simple_scramble(3);
  }
}

}  // namespace vq::scramble
