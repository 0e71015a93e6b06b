#pragma once
// Square-1 as 24 wedges of 30 degrees (12 in the top layer, 12 in the bottom; a corner is two
// wedges, an edge one) and the middle layer's flip. The wedge numbering and the turn directions
// are those of the web client's puzzle model, so the two agree on every legal sequence. Unlike
// that model this one refuses a slash that would cut through a corner.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "puzzles/puzzle.h"

namespace vq::puzzles {

class Square1 final : public Puzzle {
 public:
  Square1() { reset(); }

  int code() const override { return -1; }
  void reset() override;
  // "(top,bottom)" with whole twelfths (blanks allowed around the numbers), or "/".
  TurnStatus turn(std::string_view token) override;
  bool is_solved() const override;
  std::unique_ptr<Puzzle> clone() const override { return std::make_unique<Square1>(*this); }

  // Turns the top and the bottom layer by whole twelfths (any sign and size).
  void twist(int top, int bottom);
  // True when no corner straddles the slash line in either layer.
  bool slash_allowed() const;
  // Applies the slash; false (and nothing changes) when it is blocked.
  bool slash();
  // True when the top and the bottom after twist(top, bottom) would let the slash through.
  bool slash_allowed_after(int top, int bottom) const;

 private:
  std::array<std::uint8_t, 24> wedges_{};
  bool middle_flipped_ = false;
};

}  // namespace vq::puzzles
