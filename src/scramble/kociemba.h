#pragma once
// A 3x3x3 solver by Kociemba's two-phase algorithm. Phase 1 brings the cube into the group
// <U, D, R2, L2, F2, B2> (corner twist, edge flip and UD-slice position all solved); phase 2
// solves it within that group (corner permutation, UD-edge permutation, slice permutation).
// Both phases are iterative-deepening searches guided by pruning tables.
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vq::scramble::kociemba {

// A facelet string that is not a cube state.
class InvalidCube : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Builds the move and pruning tables once (a second or so); later calls return at once, and
// concurrent callers wait for the first. Returns false when `cancel` was raised before the build
// finished (nothing is kept then).
bool build_tables(const std::atomic<bool>* cancel = nullptr);
bool tables_ready();

struct SolveLimits {
  int max_length = 22;
  std::chrono::milliseconds time_limit{2000};
  const std::atomic<bool>* cancel = nullptr;
};

// Solves a 54-letter facelet string (faces U R F D L B, centres in place): the solving move
// sequence in the usual notation ("R2 U' F ..."), empty for the solved cube. Builds the tables
// first when needed. Throws InvalidCube for a string that is not a reachable cube state; gives
// nothing when no sequence within `max_length` moves was found in time or `cancel` was raised.
std::optional<std::string> solve(std::string_view facelets, const SolveLimits& limits = {});

}  // namespace vq::scramble::kociemba
