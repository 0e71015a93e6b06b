#pragma once
// The server's own check of one player's solve: replays the scramble and the player's turns on
// the puzzle model, finds the turn that solved it, measures the solve by the turns' arrival
// times, applies the inspection penalty and decides which time to keep. Pure; the battle code
// calls it with what it recorded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq::puzzles {

// Turning the first time past the end of the inspection, but within this window, costs two
// seconds; later is a DNF.
inline constexpr std::int64_t PLUS_TWO_WINDOW_MS = 2000;
inline constexpr std::int64_t PLUS_TWO_MS = 2000;
// The client's time is kept when it lies within this distance of the server's measure: one
// network round trip of jitter at each end, and 2 % of the measure for the clocks' drift.
inline constexpr std::int64_t BASE_TOLERANCE_MS = 250;
inline constexpr double RELATIVE_TOLERANCE = 0.02;

struct TimedTurn {
  std::string turn;         // as the player sent it
  std::int64_t arrival_ms;  // when it reached the server
};

struct SolveInput {
  int code = 3;  // the puzzle's size code
  std::string scramble;
  std::vector<TimedTurn> turns;
  std::int64_t inspection_end_ms = 0;     // on the clock of arrival_ms
  std::optional<std::int64_t> client_ms;  // the player's own time, if it sent one
};

enum class SolveStatus {
  solved,
  unsolved,        // the turns never solve the puzzle
  unknown_puzzle,  // no model for the size code
  bad_scramble,    // the scramble does not apply to the puzzle
  bad_turn,        // a turn the puzzle does not know, or a blocked Square-1 slash
};

enum class Penalty { none, plus_two, dnf };

struct SolveCheck {
  SolveStatus status = SolveStatus::unsolved;
  std::optional<std::size_t> solved_at;   // index of the turn after which the puzzle was solved
  std::optional<std::size_t> bad_turn;    // index of the turn that failed
  std::optional<std::size_t> first_turn;  // index of the first turn that is not a rotation
  std::int64_t server_ms = 0;             // first non-rotation turn to the solving turn, by arrival
  std::int64_t tolerance_ms = 0;          // how far the client's time may lie from server_ms
  Penalty penalty = Penalty::none;
  std::int64_t kept_ms = 0;  // the client's time if within tolerance, else server_ms
  bool adjusted = false;     // kept_ms is the server's measure because the client's was off or missing
  // kept_ms with the penalty: +2 s added; nothing for a DNF (check `penalty`).
  std::int64_t result_ms() const { return kept_ms + (penalty == Penalty::plus_two ? PLUS_TWO_MS : 0); }
};

// Checks one solve. Only a solved status fills the times; the penalty is set whenever a
// non-rotation turn exists.
SolveCheck check_solve(const SolveInput& input);

}  // namespace vq::puzzles
