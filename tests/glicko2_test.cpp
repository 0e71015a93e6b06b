/*
 * Checks the Glicko-2 update for one rating period and the battle form that rates several players
 * at once. update takes a rating and a list of opponent ratings with scores of 1, 0.5 or 0;
 * rate_battle takes ratings with places, scores every pair as one game from their places, and
 * answers in input order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ratings/glicko2.h"

namespace vq::ratings {
namespace {

TEST(Glicko2, GlickmansWorkedExample) {
  const Rating player{1500, 200, 0.06};
  const Rating after = update(player, {{{1400, 30, 0.06}, 1.0}, {{1550, 100, 0.06}, 0.0}, {{1700, 300, 0.06}, 0.0}});
  EXPECT_NEAR(after.rating, 1464.06, 0.01);
  EXPECT_NEAR(after.deviation, 151.52, 0.01);
  EXPECT_NEAR(after.volatility, 0.05999, 0.00001);
}

TEST(Glicko2, APeriodWithoutGamesOnlyWidensTheDeviation) {
  const Rating after = update({1720, 80, 0.06}, {});
  EXPECT_DOUBLE_EQ(after.rating, 1720);
  // Without games only the volatility widens the deviation: on the Glicko-2 scale, converted by
  // the factor 173.7178, it becomes sqrt(80² + (0.06·173.7178)²), about 80.68.
  EXPECT_NEAR(after.deviation, std::sqrt(80.0 * 80.0 + 0.06 * 0.06 * 173.7178 * 173.7178), 1e-9);
  EXPECT_DOUBLE_EQ(after.volatility, 0.06);
}

TEST(Glicko2, ANewPlayerStartsAtTheDefaults) {
  const Rating fresh;
  EXPECT_EQ(fresh.rating, 1500);
  EXPECT_EQ(fresh.deviation, 350);
  EXPECT_EQ(fresh.volatility, 0.06);
}

TEST(Glicko2Battle, TheWinnerGainsWhatTheLoserLosesInDirection) {
  const Rating a{1500, 350, 0.06};
  const Rating b{1600, 120, 0.06};
  // A lower place wins: b, placed 1, beats a, placed 2.
  const auto after = rate_battle({{a, 2}, {b, 1}});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_LT(after[0].rating, a.rating);
  EXPECT_GT(after[1].rating, b.rating);
  // The uncertain newcomer moves much further than the established player.
  EXPECT_GT(a.rating - after[0].rating, after[1].rating - b.rating);
  EXPECT_LT(after[0].deviation, a.deviation);
}

TEST(Glicko2Battle, ADrawBetweenEqualsLeavesThemEqual) {
  const Rating r{1550, 90, 0.06};
  const auto after = rate_battle({{r, 1}, {r, 1}});
  EXPECT_NEAR(after[0].rating, 1550, 1e-9);
  EXPECT_NEAR(after[1].rating, 1550, 1e-9);
  EXPECT_DOUBLE_EQ(after[0].deviation, after[1].deviation);
}

TEST(Glicko2Battle, EveryPairIsOneGameFromTheRatingsBeforeTheBattle) {
  const Rating a{1500, 200, 0.06};
  const Rating b{1400, 30, 0.06};
  const Rating c{1550, 100, 0.06};
  const Rating d{1700, 300, 0.06};
  // a beats b and loses to c and d: the worked example again, inside a four-player battle.
  const auto after = rate_battle({{c, 1}, {d, 1}, {a, 3}, {b, 4}});
  EXPECT_NEAR(after[2].rating, 1464.06, 0.01);
  EXPECT_NEAR(after[2].deviation, 151.52, 0.01);
  // c and d drew with each other and beat a and b.
  const Rating c_alone = update(c, {{d, 0.5}, {a, 1.0}, {b, 1.0}});
  // Exact equality: the battle applies the same update, with scores from the ratings before the
  // battle.
  EXPECT_DOUBLE_EQ(after[0].rating, c_alone.rating);
  EXPECT_GT(after[3].rating, 0);
  // b loses to all three and drops, but stays positive.
  EXPECT_LT(after[3].rating, b.rating);
}

TEST(Glicko2Battle, ALonePlayerIsNotRated) {
  const Rating r{1480, 60, 0.05};
  // With no one else in the battle there are no games, and the rating comes back unchanged.
  const auto after = rate_battle({{r, 1}});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].rating, r.rating);
  EXPECT_EQ(after[0].deviation, r.deviation);
}

}  // namespace
}  // namespace vq::ratings
