// Prints the cost of checking a finish on the server's puzzle models: replaying the scramble
// and the player's turns with a solved test after every turn (check_solve), per puzzle, with a
// realistic solve and a long one (the scramble's inverse after hundreds of random turns).
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "puzzles/puzzle.h"
#include "puzzles/solve_check.h"
#include "puzzles/square1.h"
#include "scramble/scramble.h"

using namespace vq;
using Clock = std::chrono::steady_clock;

namespace {

std::string inverse_of(const std::string& turn) {
  if (turn == "/") return turn;
  if (turn.front() == '(') {
    const auto comma = turn.find(',');
    return "(" + std::to_string(-std::stoi(turn.substr(1, comma - 1))) + "," +
           std::to_string(-std::stoi(turn.substr(comma + 1))) + ")";
  }
  if (turn.back() == '\'') return turn.substr(0, turn.size() - 1);
  return turn + "'";
}

// `extra` random turns that the puzzle knows, then the inverse of scramble and extra turns:
// a solve that ends solved on its last turn.
std::vector<puzzles::TimedTurn> solve_for(int code, const std::string& scramble, int extra, std::mt19937& rng) {
  std::vector<std::string> pool;
  if (code >= 2) {
    for (const char* f : {"R", "L", "U", "D", "F", "B"}) {
      pool.emplace_back(f);
      if (code >= 4) pool.push_back(std::string(f) + "w");
      if (code >= 6) pool.push_back(std::string("3") + f + "w");
    }
  } else {  // Skewb and Pyraminx
    pool = {"R", "L", "U", "B"};
  }
  std::vector<std::string> turns;
  if (code == -1) {
    puzzles::Square1 sq1;
    puzzles::apply_sequence(sq1, scramble);
    std::uniform_int_distribution<int> amount(-5, 6);
    while (static_cast<int>(turns.size()) < extra) {
      const int t = amount(rng);
      const int b = amount(rng);
      if (!sq1.slash_allowed_after(t, b)) continue;
      sq1.twist(t, b);
      sq1.slash();
      turns.push_back("(" + std::to_string(t) + "," + std::to_string(b) + ")");
      turns.emplace_back("/");
    }
  } else {
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    for (int i = 0; i < extra; ++i) turns.push_back(pool[pick(rng)] + (i % 3 == 0 ? "'" : ""));
  }
  std::vector<std::string> all = puzzles::split_turns(scramble);
  all.insert(all.end(), turns.begin(), turns.end());
  for (auto it = all.rbegin(); it != all.rend(); ++it) turns.push_back(inverse_of(*it));
  std::vector<puzzles::TimedTurn> out;
  out.reserve(turns.size());
  std::int64_t t = 1000;
  for (const auto& turn : turns) out.push_back({turn, t += 150});
  return out;
}

void measure(const char* label, int code, int extra, int rounds) {
  std::mt19937 rng(7);
  const std::string scramble =
      code > 0 ? scramble::generate_simple_scramble(code) : scramble::generate_special_scramble(code);
  puzzles::SolveInput input;
  input.code = code;
  input.scramble = scramble;
  input.turns = solve_for(code, scramble, extra, rng);
  input.inspection_end_ms = 1000;
  input.client_ms = input.turns.back().arrival_ms - input.turns.front().arrival_ms;
  const auto first = puzzles::check_solve(input);
  if (first.status != puzzles::SolveStatus::solved || *first.solved_at + 1 != input.turns.size()) {
    std::printf("  %-26s NOT SOLVED as expected\n", label);
    return;
  }
  const auto t0 = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) sink += puzzles::check_solve(input).solved_at.value_or(0);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
  std::printf("  %-26s %5zu turns  %9.2f us per check  (%.3f us per turn)%s\n", label, input.turns.size(), us,
              us / static_cast<double>(input.turns.size()), sink == 0 ? " " : "");
}

}  // namespace

int main() {
  std::printf("Checking a finish (check_solve: scramble, every turn, a solved test after each)\n");
  for (int code : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {  // the first model of a puzzle builds its tables
    const auto t0 = Clock::now();
    const auto model = puzzles::make_puzzle(code);
    std::printf("  %-26s %9.2f us (once per process)\n", ("first model, " + scramble::puzzle_name(code)).c_str(),
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  for (int code : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {
    const std::string label = scramble::puzzle_name(code) + ", typical solve";
    const int extra = code == -1 ? 20 : code <= 3 ? 40 : code * 25;
    measure(label.c_str(), code, extra, 2000);
  }
  measure("7x7x7, long solve", 7, 800, 500);
  measure("7x7x7, very long solve", 7, 3000, 100);
  return 0;
}
