#pragma once
// Puzzles modelled by their stickers: the cubes, Skewb and Pyraminx. Each sticker has the
// colour of the face it belongs to when solved; a turn is a precomputed permutation of sticker
// positions, so applying one costs a copy of the state and a pass over the moved stickers.
// "Solved" is "every face shows one colour", which ignores how the puzzle is held, how a solid
// centre is turned and which of a face's identical centres sits where.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "puzzles/puzzle.h"

namespace vq::puzzles {

// The turn tables of one puzzle, built once and shared by its models.
struct StickerTables {
  // One permutation of sticker positions: after it, position `first` holds what `second` held.
  using Permutation = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  struct BaseTurn {
    int order = 4;
    std::vector<Permutation> powers;  // powers[k] for k = 1 .. order-1 (powers[0] is empty)
  };
  int faces = 0;
  int per_face = 0;  // stickers of face f are [f * per_face, (f + 1) * per_face)
  std::vector<std::uint8_t> home;
  std::vector<BaseTurn> turns;
};

// A turn token resolved into base turns, each applied `amount` times (1 .. order-1). The base
// turns of one plan move disjoint sets of stickers (layers about one axis, or one turn).
struct TurnPlan {
  static constexpr int MAX_STEPS = 8;
  int count = 0;
  std::array<std::pair<std::uint16_t, std::uint8_t>, MAX_STEPS> steps{};
  void add(int turn, int amount) {
    if (amount != 0) steps[count++] = {static_cast<std::uint16_t>(turn), static_cast<std::uint8_t>(amount)};
  }
};

class StickerPuzzle : public Puzzle {
 public:
  // `parse` turns a token into a plan; it returns false for a token the puzzle does not know.
  using Parser = bool (*)(int code, const StickerTables& tables, std::string_view token, TurnPlan& plan);

  StickerPuzzle(int code, std::shared_ptr<const StickerTables> tables, Parser parse);

  int code() const override { return code_; }
  void reset() override;
  TurnStatus turn(std::string_view token) override;
  bool is_solved() const override;
  std::unique_ptr<Puzzle> clone() const override;

  // The colour of every sticker, face after face (for tests).
  const std::vector<std::uint8_t>& stickers() const { return state_; }

 private:
  void apply(const TurnPlan& plan);

  int code_;
  std::shared_ptr<const StickerTables> tables_;
  Parser parse_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> scratch_;
};

// The tables and the parser of each sticker puzzle (code 2..7, -2, -3); null for other codes.
std::unique_ptr<Puzzle> make_sticker_puzzle(int code);

}  // namespace vq::puzzles
