// Acceptance criteria of two waiting players.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/match_criteria.h"

namespace vq {
namespace {

// Entries join at NOW minus their wait, so can_match evaluated at NOW sees exactly that wait in
// seconds.
constexpr double NOW = 1750000000.0;
constexpr double INF = std::numeric_limits<double>::infinity();

// Null stages select the default curve, and mutual makes the entry demand acceptance from both
// sides.
MatchmakingEntry entry(double avg, double waited, Json stages = nullptr, bool mutual = false) {
  return MatchmakingEntry{1, avg, NOW - waited, std::move(stages), mutual};
}

// An opponent whose own side accepts nobody, so that only the other side decides.
MatchmakingEntry picky(double avg) {
  // Manual bounds are given in seconds, so 0.001 is 1 ms. until_sec -1 makes this stage apply to
  // every wait.
  return entry(avg, 0, Json::parse(R"([{"until_sec": -1, "manual_min": 0.001, "manual_max": 0.001}])"));
}

TEST(MatchmakingCriteria, DefaultCurveAtEveryBoundary) {
  struct Case {
    double wait;
    double tolerance;
    double lowest_in, highest_in;  // accepted opponent averages for an own average of 20000 ms
    // NaN marks waits with no limit, where no average lies outside.
    double below, above;           // just outside
  } cases[] = {
      {0, 0.2, 16000, 24000, 15999.9, 24000.1},
      {9.9, 0.2, 16000, 24000, 15999.9, 24000.1},
      {10, 0.35, 13000, 27000, 12999.9, 27000.1},
      {19.9, 0.35, 13000, 27000, 12999.9, 27000.1},
      {20, 0.5, 10000, 30000, 9999.9, 30000.1},
      {29.9, 0.5, 10000, 30000, 9999.9, 30000.1},
      {30, 0.6499999999999999, 7000.01, 33000, 7000, 33000.1},
      {39.9, 0.6499999999999999, 7000.01, 33000, 7000, 33000.1},
      {40, 0.8, 4000, 36000, 3999.9, 36000.1},
      {49.9, 0.8, 4000, 36000, 3999.9, 36000.1},
      {50, INF, 1, 1e12, NAN, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    EXPECT_EQ(get_matchmaking_tolerance(c.wait, nullptr), c.tolerance);
    // An empty stage array behaves like null and gives the default curve.
    EXPECT_EQ(get_matchmaking_tolerance(c.wait, Json::array()), c.tolerance);
    EXPECT_FALSE(get_manual_range(c.wait, nullptr));
    const auto me = entry(20000, c.wait);
    // picky refuses 20000, so these results come from me's range alone.
    EXPECT_TRUE(can_match(me, picky(c.lowest_in), NOW));
    EXPECT_TRUE(can_match(me, picky(c.highest_in), NOW));
    if (!std::isnan(c.below)) {
      EXPECT_FALSE(can_match(me, picky(c.below), NOW));
      EXPECT_FALSE(can_match(me, picky(c.above), NOW));
    }
  }
}

// A waits 5 s with tolerance 0.2 and accepts 16000..24000. B waits 12 s with tolerance 0.35, so
// 25000 times 0.65 and 1.35 gives 16250..33750. One accepting side is enough unless either side
// demands mutual acceptance, and swapping the arguments must not change the answer.
TEST(MatchmakingCriteria, WorkedDecisionOneSideSufficesUnlessMutualDemanded) {
  // A accepts 16000..24000 and rejects B; B accepts 16250..33750 and takes A.
  struct Case {
    bool a_mutual, b_mutual, expected;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const auto& c : cases) {
    const auto a = entry(20000, 5, nullptr, c.a_mutual);
    const auto b = entry(25000, 12, nullptr, c.b_mutual);
    EXPECT_EQ(can_match(a, b, NOW), c.expected) << c.a_mutual << c.b_mutual;
    EXPECT_EQ(can_match(b, a, NOW), c.expected) << c.a_mutual << c.b_mutual;
  }
}

// A timed stage holds while the wait is below its until_sec, so at exactly 15 s the manual stage
// applies. tolerance_pct 10 gives 15000 ± 1500, and tolerance_pct -1 in the final stage means no
// limit.
TEST(MatchmakingCriteria, StagesChooseTheCriterionByWait) {
  const Json stages = Json::parse(R"([{"until_sec": 15, "tolerance_pct": 10},
                                      {"until_sec": 30, "manual_min": 12, "manual_max": 20},
                                      {"until_sec": -1, "tolerance_pct": -1}])");
  struct Case {
    double wait;
    double tolerance;
    double lowest_in, highest_in, below, above;  // for an own average of 15000 ms
  } cases[] = {
      {0, 0.1, 13500, 16500, 13499, 16501},
      {14.9, 0.1, 13500, 16500, 13499, 16501},
      {15, MANUAL_RANGE_MARKER, 12000, 20000, 11999, 20001},
      {29.9, MANUAL_RANGE_MARKER, 12000, 20000, 11999, 20001},
      {30, INF, 1, 1e12, NAN, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    // A manual stage reports MANUAL_RANGE_MARKER instead of a tolerance, and only then does
    // get_manual_range return bounds.
    EXPECT_EQ(get_matchmaking_tolerance(c.wait, stages), c.tolerance);
    const auto range = get_manual_range(c.wait, stages);
    EXPECT_EQ(range.has_value(), c.tolerance == MANUAL_RANGE_MARKER);
    // The bounds of 12 and 20 seconds come back in milliseconds.
    if (range) { EXPECT_EQ(*range, std::make_pair(12000.0, 20000.0)); }
    const auto me = entry(15000, c.wait, stages);
    EXPECT_TRUE(can_match(me, picky(c.lowest_in), NOW));
    EXPECT_TRUE(can_match(me, picky(c.highest_in), NOW));
    if (!std::isnan(c.below)) {
      EXPECT_FALSE(can_match(me, picky(c.below), NOW));
      EXPECT_FALSE(can_match(me, picky(c.above), NOW));
    }
  }
}

TEST(MatchmakingCriteria, StageChoiceEdges) {
  struct Case {
    const char* stages;
    double wait;
    double tolerance;
  } cases[] = {
      // Nothing timed above 0 and no final stage: anyone.
      {R"([{"until_sec": 0, "tolerance_pct": 5}, {"until_sec": -3, "tolerance_pct": 5}])", 0, INF},
      // Past the last timed stage with no final stage: anyone.
      {R"([{"until_sec": 20, "tolerance_pct": 10}])", 19.99, 0.1},
      {R"([{"until_sec": 20, "tolerance_pct": 10}])", 20, INF},
      // Timed stages apply in ascending order whatever the client's order; ties keep client order.
      {R"([{"until_sec": 30, "tolerance_pct": 30}, {"until_sec": 10, "tolerance_pct": 10}])", 5, 0.1},
      {R"([{"until_sec": 30, "tolerance_pct": 30}, {"until_sec": 10, "tolerance_pct": 10}])", 10, 0.3},
      {R"([{"until_sec": 10, "tolerance_pct": 1}, {"until_sec": 10, "tolerance_pct": 2}])", 0, 0.01},
      // The final stage is the first one without a time limit, absent or -1.
      {R"([{"tolerance_pct": 40}, {"until_sec": -1, "tolerance_pct": 50}])", 99, 0.4},
      {R"([{"until_sec": -1.0, "tolerance_pct": 50}, {"tolerance_pct": 40}])", 99, 0.5},
      // A tolerance stage without a tolerance sets no limit.
      {R"([{"until_sec": -1}])", 0, INF},
      {R"([{"until_sec": -1, "tolerance_pct": -1}])", 0, INF},
      // A manual stage ignores its tolerance.
      {R"([{"until_sec": -1, "tolerance_pct": 10, "manual_max": 15}])", 0, MANUAL_RANGE_MARKER},
  };
  for (const auto& c : cases) {
    // tolerance_pct is a percentage, so 10 reads as 0.1.
    EXPECT_EQ(get_matchmaking_tolerance(c.wait, Json::parse(c.stages)), c.tolerance) << c.stages << " @" << c.wait;
  }
}

// An absent manual bound reads as 0. With a maximum of 0 nobody fits, not even 12000, which is
// above the 10000 minimum. With a minimum of 0, everyone from 1 up to 15000 inclusive fits.
TEST(MatchmakingCriteria, ManualBoundWithOneSideAbsent) {
  const Json min_only = Json::parse(R"([{"manual_min": 10}])");
  const Json max_only = Json::parse(R"([{"manual_max": 15}])");
  EXPECT_EQ(get_manual_range(0, min_only), std::make_pair(10000.0, 0.0));
  EXPECT_EQ(get_manual_range(0, max_only), std::make_pair(0.0, 15000.0));
  for (double other : {1.0, 10000.0, 12000.0}) {
    EXPECT_FALSE(can_match(entry(11000, 0, min_only), picky(other), NOW)) << other;
  }
  EXPECT_TRUE(can_match(entry(11000, 0, max_only), picky(1), NOW));
  EXPECT_TRUE(can_match(entry(11000, 0, max_only), picky(15000), NOW));
  EXPECT_FALSE(can_match(entry(11000, 0, max_only), picky(15000.5), NOW));
}

// An average of 0 or below counts as none and matches in both directions. This holds even against
// a mutual entry whose manual range accepts only 1000 ms.
TEST(MatchmakingCriteria, PlayerWithoutAverageFitsAnyone) {
  const auto strict = entry(20000, 0, Json::parse(R"([{"manual_min": 1, "manual_max": 1}])"), true);
  for (double none : {0.0, -5.0}) {
    EXPECT_TRUE(can_match(strict, entry(none, 0, nullptr, true), NOW)) << none;
    EXPECT_TRUE(can_match(entry(none, 0, nullptr, true), strict, NOW)) << none;
  }
}

// Covers 3 × 3 stage pairs × 25 average pairs × 4 waits × 2 mutual flags = 1800 combinations. b
// always waits 7 s and never demands mutual acceptance.
TEST(MatchmakingCriteria, DecisionIsSymmetric) {
  const Json stage_sets[] = {
      nullptr,
      Json::parse(R"([{"until_sec": 15, "tolerance_pct": 10}, {"until_sec": -1, "manual_min": 12, "manual_max": 20}])"),
      Json::parse(R"([{"until_sec": 20, "tolerance_pct": 30}])"),
  };
  const double averages[] = {0, 9000, 15000, 20000, 26000};
  const double waits[] = {0, 12, 25, 55};
  int checked = 0;
  for (const auto& sa : stage_sets)
    for (const auto& sb : stage_sets)
      for (double aa : averages)
        for (double ab : averages)
          for (double wa : waits)
            for (bool mutual : {false, true}) {
              const auto a = entry(aa, wa, sa, mutual);
              const auto b = entry(ab, 7, sb);
              // ASSERT stops at the first asymmetric combination and reports its averages and
              // wait.
              ASSERT_EQ(can_match(a, b, NOW), can_match(b, a, NOW)) << aa << " " << ab << " " << wa;
              ++checked;
            }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace vq
