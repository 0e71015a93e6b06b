#pragma once
// Glicko-2 ratings (Glickman's system): a rating, its deviation (RD) and a volatility per player.
// One battle is one rating period. Pure functions; the callers keep and store the ratings.
#include <cstddef>
#include <vector>

namespace vq::ratings {

inline constexpr double DEFAULT_RATING = 1500.0;
inline constexpr double DEFAULT_DEVIATION = 350.0;
inline constexpr double DEFAULT_VOLATILITY = 0.06;
// The system constant: how much the volatility may change in one period.
inline constexpr double TAU = 0.5;

struct Rating {
  double rating = DEFAULT_RATING;
  double deviation = DEFAULT_DEVIATION;
  double volatility = DEFAULT_VOLATILITY;
};

struct Game {
  Rating opponent;  // the opponent's rating before the period (its volatility is not used)
  double score;     // 1 win, 0.5 draw, 0 loss
};

// The player's rating after one rating period with these games. Without games only the
// deviation grows: RD' = sqrt(RD^2 + volatility^2) on the Glicko-2 scale.
Rating update(const Rating& player, const std::vector<Game>& games, double tau = TAU);

struct Placing {
  Rating before;
  int rank;  // 1 is best; equal ranks draw
};

// New ratings after one battle, in the order of `placings`: every pair of players counts as one
// game (the better rank wins, equal ranks draw), all from the ratings before the battle. A
// battle with fewer than two players changes nothing.
std::vector<Rating> rate_battle(const std::vector<Placing>& placings, double tau = TAU);

}  // namespace vq::ratings
