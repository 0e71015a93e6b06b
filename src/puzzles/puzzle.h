#pragma once
// Server-side models of the puzzles a room can hold, by size code: 2 to 7 are the N x N x N
// cubes, -1 Square-1, -2 Skewb, -3 Pyraminx. A model starts solved, applies turns written in the
// notation of the scramblers and of the web client, and tells whether the puzzle is solved
// however it is held. The solved test matches the web client's: the identical centres of a big
// cube may swap within their face and how a solid centre is turned does not count; Pyraminx
// tips and centres count; Square-1 must be back in its home shape, middle layer included.
//
// Pure and single-threaded: an object is used by one thread at a time; the tables behind the
// models are built once per puzzle (thread-safe) and shared.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq::puzzles {

enum class TurnStatus {
  ok,
  unknown,  // not a turn of this puzzle; nothing changed
  blocked,  // a Square-1 slash that a piece straddles; nothing changed
};

class Puzzle {
 public:
  virtual ~Puzzle() = default;
  virtual int code() const = 0;
  // Back to the solved state.
  virtual void reset() = 0;
  // Applies one turn ("R", "3Rw2'", "u'", "(1,-2)", "/"); the state changes only on ok.
  virtual TurnStatus turn(std::string_view token) = 0;
  virtual bool is_solved() const = 0;
  virtual std::unique_ptr<Puzzle> clone() const = 0;
};

// A solved model of the puzzle, or null for a size code that no room holds.
std::unique_ptr<Puzzle> make_puzzle(int code);

// The turns of a text: blank-separated tokens; "/" and a parenthesised pair "( a , b )" are
// tokens of their own even without blanks around them.
std::vector<std::string> split_turns(std::string_view text);

struct SequenceResult {
  TurnStatus status = TurnStatus::ok;
  std::size_t applied = 0;  // turns applied before the one that failed
  std::string failed;       // the token that failed
  bool ok() const { return status == TurnStatus::ok; }
};

// Applies every turn of the text in order and stops at the first one that fails.
SequenceResult apply_sequence(Puzzle& puzzle, std::string_view text);

// A whole-puzzle rotation as the web client tells them apart: lower-cased, without trailing
// apostrophes and 2s, exactly x, y or z.
bool is_rotation(std::string_view token);

}  // namespace vq::puzzles
