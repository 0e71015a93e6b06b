/*
 * Tests check_solve, which plays a scramble and then timed turns on the puzzle its code names. It
 * reports a status and the index of the first turn that leaves the puzzle solved. Server time runs
 * from the first real turn, not a rotation, to that solving turn. The penalty depends on how late
 * the first turn comes after the inspection ends: up to 2000 ms late gives +2 and more gives DNF.
 * The client's time is kept if it lies within 250 ms plus 2 % of the server time; otherwise the
 * server time is kept and `adjusted` is set.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "puzzles/solve_check.h"

namespace vq::puzzles {
namespace {

// "R@1000 U@1500": turns with their arrival times.
std::vector<TimedTurn> turns(const std::string& text) {
  // Splits on single blanks and cuts each item at its last '@', so "(-3,-3)@300" becomes the turn
  // "(-3,-3)" at 300.
  std::vector<TimedTurn> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = std::min(text.find(' ', pos), text.size());
    const std::string item = text.substr(pos, end - pos);
    const auto at = item.rfind('@');
    out.push_back({item.substr(0, at), std::stoll(item.substr(at + 1))});
    pos = end + 1;
  }
  return out;
}

// `solved_at` is the index into the turns of the solving turn. `kept_ms` is the time retained
// after the tolerance check.
struct Case {
  const char* name;
  int code;
  const char* scramble;
  const char* turns;
  std::int64_t inspection_end;
  std::optional<std::int64_t> client;
  SolveStatus status;
  std::optional<std::size_t> solved_at;
  std::int64_t server_ms;
  Penalty penalty;
  std::int64_t kept_ms;
  bool adjusted;
};

TEST(SolveCheck, Table) {
  // For "clean solve": the first real turn is at 1000, so server time is 3000 − 1000 = 2000. The
  // tolerance is 250 + 40 = 290, and the client's 2100 differs by 100, so 2100 is kept. In the
  // edge cases, a server time of 10000 gives a tolerance of 450, so 10450 is kept and 10451 is
  // not.
  const Case cases[] = {
      // The rotation before the first turn does not start the clock; the client is believed
      // within 250 ms + 2 %.
      {"clean solve", 3, "R U", "y@900 y'@950 U'@1000 R'@3000", 1000, 2100, SolveStatus::solved, 3, 2000, Penalty::none,
       2100, false},
      {"client at the edge of the tolerance", 3, "R U", "U'@0 R'@10000", 500, 10450, SolveStatus::solved, 1, 10000,
       Penalty::none, 10450, false},
      {"client beyond the tolerance", 3, "R U", "U'@0 R'@10000", 500, 10451, SolveStatus::solved, 1, 10000,
       Penalty::none, 10000, true},
      {"client far too fast", 3, "R U", "U'@0 R'@10000", 500, 4000, SolveStatus::solved, 1, 10000, Penalty::none, 10000,
       true},
      {"no client time", 3, "R U", "U'@0 R'@800", 500, std::nullopt, SolveStatus::solved, 1, 800, Penalty::none, 800,
       true},
      {"a one-turn solve measures zero", 2, "R", "R'@5000", 5000, 120, SolveStatus::solved, 0, 0, Penalty::none, 120,
       false},
      {"first turn just after the inspection: +2", 3, "R U", "U'@17000 R'@18000", 15000, 1000, SolveStatus::solved, 1,
       1000, Penalty::plus_two, 1000, false},
      {"first turn more than 2 s after the inspection: DNF", 3, "R U", "U'@17001 R'@18000", 15000, 1000,
       SolveStatus::solved, 1, 999, Penalty::dnf, 1000, false},
      {"late rotations cost nothing", 3, "R U", "x@16500 x'@16600 U'@16900 R'@17500", 17000, 600, SolveStatus::solved,
       3, 600, Penalty::none, 600, false},
      // The first solved state counts, however the puzzle is held.
      {"turns after the solve are ignored", 3, "R", "R'@100 y@200 U@300", 100, 0, SolveStatus::solved, 0, 0,
       Penalty::none, 0, false},
      {"solved in another orientation", 4, "Rw", "Lw'@100 x'@150 R@300 R'@400", 100, 0, SolveStatus::solved, 0, 0,
       Penalty::none, 0, false},
      {"never solved", 3, "R U", "U'@100 R@200", 100, 100, SolveStatus::unsolved, std::nullopt, 0, Penalty::none, 0,
       false},
      {"an unknown turn", 3, "R U", "U'@100 Q@150 R'@200", 100, 100, SolveStatus::bad_turn, std::nullopt, 0,
       Penalty::none, 0, false},
      {"a blocked slash", -1, "(3,0)", "(-4,0)@100 /@200", 100, 100, SolveStatus::bad_turn, std::nullopt, 0,
       Penalty::none, 0, false},
      {"Square-1 back home", -1, "(1,0) / (3,3) /", "/@100 (-3,-3)@300 /@500 (-1,0)@900", 0, 1000, SolveStatus::solved,
       3, 800, Penalty::plus_two, 1000, false},
      {"Pyraminx with tips", -3, "U l' b", "b'@10 l@20 U'@30", 0, 0, SolveStatus::solved, 2, 20, Penalty::plus_two, 0,
       false},
      {"a scramble the puzzle cannot take", -2, "Rw", "R@0", 0, 0, SolveStatus::bad_scramble, std::nullopt, 0,
       Penalty::none, 0, false},
      {"a size code without puzzle", 9, "R", "R'@0", 0, 0, SolveStatus::unknown_puzzle, std::nullopt, 0, Penalty::none,
       0, false},
  };
  for (const auto& c : cases) {
    SolveInput input;
    input.code = c.code;
    input.scramble = c.scramble;
    input.turns = turns(c.turns);
    input.inspection_end_ms = c.inspection_end;
    input.client_ms = c.client;
    const SolveCheck r = check_solve(input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.solved_at, c.solved_at) << c.name;
    // For other statuses, only the status and the solving index are checked.
    if (c.status != SolveStatus::solved) continue;
    EXPECT_EQ(r.server_ms, c.server_ms) << c.name;
    EXPECT_EQ(r.penalty, c.penalty) << c.name;
    EXPECT_EQ(r.kept_ms, c.kept_ms) << c.name;
    EXPECT_EQ(r.adjusted, c.adjusted) << c.name;
  }
}

TEST(SolveCheck, ReportsWhichTurnFailedAndTheResultWithPenalty) {
  // The fields are given in the table's order: code, scramble, turns, inspection end, client time.
  SolveInput input{3, "R U", turns("U'@100 Q@150"), 0, 0};
  EXPECT_EQ(check_solve(input).bad_turn, std::optional<std::size_t>(1));
  input = SolveInput{-1, "(3,0)", turns("(-4,0)@100 /@200"), 0, 0};
  EXPECT_EQ(check_solve(input).bad_turn, std::optional<std::size_t>(1));

  // Server time is 20000 − 16000 = 4000, so the tolerance is 250 + 80. The first turn comes 1000
  // ms after inspection, which is +2, so the result is the kept 4100 plus 2000.
  input = SolveInput{3, "R U", turns("U'@16000 R'@20000"), 15000, 4100};
  const SolveCheck r = check_solve(input);
  EXPECT_EQ(r.tolerance_ms, 250 + 80);
  EXPECT_EQ(r.result_ms(), 4100 + 2000);
}

}  // namespace
}  // namespace vq::puzzles
