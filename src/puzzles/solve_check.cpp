/*
 * Replays the scramble and then each recorded turn on a fresh model, stopping at the first turn
 * that fails or at the turn that solves it. Only a solve that gets there has its time measured
 * from arrival times and compared with the client's claim.
 */
#include "puzzles/solve_check.h"

#include <cmath>
#include <cstdlib>

#include "puzzles/puzzle.h"

namespace vq::puzzles {

SolveCheck check_solve(const SolveInput& input) {
  SolveCheck out;
  auto puzzle = make_puzzle(input.code);
  if (!puzzle) {
    out.status = SolveStatus::unknown_puzzle;
    return out;
  }
  if (!apply_sequence(*puzzle, input.scramble).ok()) {
    out.status = SolveStatus::bad_scramble;
    return out;
  }
  for (std::size_t i = 0; i < input.turns.size(); ++i) {
    const auto& turn = input.turns[i];
    if (!apply_sequence(*puzzle, turn.turn).ok()) {
      out.status = SolveStatus::bad_turn;
      out.bad_turn = i;
      return out;
    }
    // Leading rotations start neither the timer nor the penalty. The solved test waits for the
    // first real turn, so rotations alone never count as a solve.
    if (!out.first_turn && !is_rotation(turn.turn)) {
      out.first_turn = i;
      const std::int64_t late = turn.arrival_ms - input.inspection_end_ms;
      // A first turn 1500 ms past inspection lies within the window and gets plus two. 2500 ms
      // past is a DNF.
      out.penalty = late <= 0 ? Penalty::none : late <= PLUS_TWO_WINDOW_MS ? Penalty::plus_two : Penalty::dnf;
    }
    if (out.first_turn && puzzle->is_solved()) {
      out.status = SolveStatus::solved;
      out.solved_at = i;
      break;
    }
  }
  if (out.status != SolveStatus::solved) return out;

  out.server_ms = input.turns[*out.solved_at].arrival_ms - input.turns[*out.first_turn].arrival_ms;
  // A 30000 ms solve gets a tolerance of 250 + round(0.02 * 30000) = 850 ms.
  out.tolerance_ms = BASE_TOLERANCE_MS + static_cast<std::int64_t>(std::llround(RELATIVE_TOLERANCE * out.server_ms));
  // A missing or negative client time falls back to the server's measure and sets adjusted.
  if (input.client_ms && *input.client_ms >= 0 && std::llabs(*input.client_ms - out.server_ms) <= out.tolerance_ms) {
    out.kept_ms = *input.client_ms;
  } else {
    out.kept_ms = out.server_ms;
    out.adjusted = true;
  }
  return out;
}

}  // namespace vq::puzzles
