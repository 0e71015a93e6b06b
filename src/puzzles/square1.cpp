/*
 * Models Square-1 as 24 slots, 0-11 for the top and 12-23 for the bottom, where each slot holds
 * the wedge now in it, together with the middle layer's flip. A twist rotates each layer's slots;
 * a slash swaps slots 6-11 with 12-17 and is refused when a corner's two wedges lie on either side
 * of a cut. The puzzle is solved only when every wedge is back in its home slot and the middle is
 * unflipped.
 */
#include "puzzles/square1.h"

#include <charconv>
#include <string>

namespace vq::puzzles {
namespace {

// The other wedge of the same corner, or -1 for an edge. Home layout: the top is corner, edge
// in the order (0,1) 2 (3,4) 5 ...; the bottom is edge, corner: 12 (13,14) 15 (16,17) ...
constexpr std::array<int, 24> kPartner = [] {
  // Top corners start at 0, 3, 6 and 9; bottom corners start at 13, 16, 19 and 22, because the
  // bottom begins with an edge.
  std::array<int, 24> p{};
  for (int& v : p) v = -1;
  for (int a : {0, 3, 6, 9, 13, 16, 19, 22}) {
    p[a] = a + 1;
    p[a + 1] = a;
  }
  return p;
}();

// Handles negatives: mod12(-3) is 9 and mod12(13) is 1.
int mod12(long v) { return static_cast<int>(((v % 12) + 12) % 12); }

bool same_corner(int a, int b) { return kPartner[a] == b; }

// "  -3 " -> -3; false for anything but an optional sign and digits between blanks.
bool parse_amount(std::string_view s, int& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // A cap of six characters keeps the value well inside int.
  if (s.empty() || s.size() > 6) return false;
  if (s.front() == '+') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

void Square1::reset() {
  for (std::size_t i = 0; i < wedges_.size(); ++i) wedges_[i] = static_cast<std::uint8_t>(i);
  middle_flipped_ = false;
}

void Square1::twist(int top, int bottom) {
  const int t = mod12(top);
  const int b = mod12(bottom);
  if (t == 0 && b == 0) return;
  const auto old = wedges_;
  for (int i = 0; i < 12; ++i) {
    // Slot i takes the wedge from slot i - t, so twist(1, 0) moves the wedge in slot 11 into slot
    // 0.
    wedges_[i] = old[mod12(i - t)];
    wedges_[12 + i] = old[12 + mod12(i - b)];
  }
}

bool Square1::slash_allowed() const {
  // The cut falls between slots 5|6 and 11|0 on top and between 17|18 and 23|12 below. A corner
  // pair across any one of them blocks the slash.
  return !same_corner(wedges_[5], wedges_[6]) && !same_corner(wedges_[11], wedges_[0]) &&
         !same_corner(wedges_[17], wedges_[18]) && !same_corner(wedges_[23], wedges_[12]);
}

bool Square1::slash_allowed_after(int top, int bottom) const {
  // The twist is tried on a copy, so this model stays unchanged.
  Square1 next = *this;
  next.twist(top, bottom);
  return next.slash_allowed();
}

bool Square1::slash() {
  if (!slash_allowed()) return false;
  // Exchanges the six slots past the top's cut with the first six of the bottom.
  for (int i = 0; i < 6; ++i) std::swap(wedges_[6 + i], wedges_[12 + i]);
  middle_flipped_ = !middle_flipped_;
  return true;
}

TurnStatus Square1::turn(std::string_view token) {
  if (token == "/") return slash() ? TurnStatus::ok : TurnStatus::blocked;
  if (token.size() < 5 || token.front() != '(' || token.back() != ')') return TurnStatus::unknown;
  const std::string_view inner = token.substr(1, token.size() - 2);
  const auto comma = inner.find(',');
  if (comma == std::string_view::npos) return TurnStatus::unknown;
  int top = 0;
  int bottom = 0;
  if (!parse_amount(inner.substr(0, comma), top) || !parse_amount(inner.substr(comma + 1), bottom))
    return TurnStatus::unknown;
  twist(top, bottom);
  return TurnStatus::ok;
}

bool Square1::is_solved() const {
  if (middle_flipped_) return false;
  for (std::size_t i = 0; i < wedges_.size(); ++i)
    if (wedges_[i] != i) return false;
  return true;
}

}  // namespace vq::puzzles
