// The pairing step of a matchmaking pass, on its own: time-outs, who pairs with whom and in
// which order, and when the players still waiting hear their queue's length.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "models/match_pairing.h"
#include "models/match_queue.h"

namespace vq {
namespace {

constexpr double NOW = 1750000000.0;
// Stages with which a player accepts nobody, so that only the other side of a pair decides.
const Json PICKY = Json::parse(R"([{"until_sec": -1, "manual_min": 0.001, "manual_max": 0.001}])");

// A queued player: descriptor, average in ms, seconds waited, stages, mutual acceptance.
struct Waiting {
  int fd;
  Json avg;
  double waited;
  Json stages = nullptr;
  bool mutual = false;
};

// Keeps the vector order, which stands for arrival order, and sets each join time to NOW minus the
// wait.
std::vector<MatchmakingEntry> queue_of(const std::vector<Waiting>& players) {
  std::vector<MatchmakingEntry> queue;
  for (const auto& p : players) queue.push_back(MatchmakingEntry{p.fd, p.avg, NOW - p.waited, p.stages, p.mutual});
  return queue;
}

std::vector<int> fds(const std::vector<MatchmakingEntry>& entries) {
  std::vector<int> out;
  for (const auto& e : entries) out.push_back(e.fd);
  return out;
}

// Reduces pairs to descriptors so expectations can compare plain ints.
std::vector<std::pair<int, int>> fds(const std::vector<std::pair<MatchmakingEntry, MatchmakingEntry>>& pairs) {
  std::vector<std::pair<int, int>> out;
  for (const auto& [a, b] : pairs) out.emplace_back(a.fd, b.fd);
  return out;
}

// Each case runs one pass on a size-4 queue, where announced is the length last told to those
// waiting. In every case announce is true exactly when the number remaining differs from
// announced. So a queue that told 1 and has nobody left announces, while one that told 0 does not.
// A wait of 60 s times out, and 59.9 s does not.
TEST(MatchmakingPairing, OnePassOverOneQueue) {
  struct Case {
    const char* what;
    std::vector<Waiting> queue;  // in order of arrival
    std::size_t announced;
    std::vector<int> timed_out;
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> remaining;
    bool announce;
  } cases[] = {
      {"alone and not yet told", {{1, 20000, 5}}, 0, {}, {}, {1}, true},
      {"alone and already told", {{1, 20000, 5}}, 1, {}, {}, {1}, false},
      {"nobody left, the last told length was 1", {}, 1, {}, {}, {}, true},
      {"nobody left and nobody told", {}, 0, {}, {}, {}, false},
      {"too far apart, length unchanged", {{1, 20000, 5}, {2, 40000, 4}}, 2, {}, {}, {1, 2}, false},
      {"too far apart, somebody left since", {{1, 20000, 5}, {2, 40000, 4}}, 3, {}, {}, {1, 2}, true},
      {"a minute of waiting times out, a little less does not",
       {{1, 20000, 60}, {2, 90000, 59.9}},
       2,
       {1},
       {},
       {2},
       true},
      {"timed-out players are not paired", {{1, 20000, 61}, {2, 20000, 1}}, 2, {1}, {}, {2}, true},
      {"the longer waiting of a pair comes first", {{2, 20000, 5}, {1, 21000, 1}}, 2, {}, {{2, 1}}, {}, true},
      {"the closest acceptable average wins over a longer wait",
       {{1, 20000, 9}, {2, 23000, 8}, {3, 21000, 7}},
       3,
       {},
       {{1, 3}},
       {2},
       true},
      {"among equally close averages the longest waiting wins",
       {{1, 20000, 9}, {3, 18000, 8}, {2, 22000, 7}},
       3,
       {},
       {{1, 3}},
       {2},
       true},
      {"a player without an average is at no distance from anyone",
       {{1, 20000, 9}, {2, 21000, 8}, {3, 0, 7}},
       3,
       {},
       {{1, 3}},
       {2},
       true},
      {"the longest waiting picks first, then the next",
       {{1, 20000, 10}, {2, 40000, 9}, {3, 20500, 8}, {4, 41000, 7}, {5, 60000, 6}},
       5,
       {},
       {{1, 3}, {2, 4}},
       {5},
       true},
      {"far apart after 49.9 s: not yet", {{1, 10000, 49.9}, {2, 100000, 39.9}}, 2, {}, {}, {1, 2}, false},
      {"far apart after 50 s: anyone will do", {{1, 10000, 50}, {2, 100000, 40}}, 2, {}, {{1, 2}}, {}, true},
      {"one side accepts: enough", {{1, 20000, 40}, {2, 30000, 0}}, 2, {}, {{1, 2}}, {}, true},
      {"one side accepts but the other asks for both",
       {{1, 20000, 40}, {2, 30000, 0, nullptr, true}},
       2,
       {},
       {},
       {1, 2},
       false},
      {"a manual range outweighs closeness",
       {{1, 20000, 5, Json::parse(R"([{"manual_min": 30, "manual_max": 40}])")},
        {2, 35000, 4, PICKY},
        {3, 21000, 3, PICKY}},
       3,
       {},
       {{1, 2}},
       {3},
       true},
  };
  // In "the longest waiting picks first", fd 1 (20000 ms, 10 s, tolerance 0.35, range
  // 13000..27000) takes 20500. Then fd 2 (40000 ms, 9 s, tolerance 0.2, range 32000..48000) takes
  // 41000, and 60000 is left over. In "a manual range outweighs closeness", fd 1 accepts only
  // 30000..40000, so it takes 35000 over the nearer 21000.
  for (const auto& c : cases) {
    // The arguments are the cube size, the entries in arrival order, the last announced length and
    // the time. Each pair lists the longer-waiting player first.
    const QueueOutcome o = pair_queue(4, queue_of(c.queue), c.announced, NOW);
    EXPECT_EQ(o.cube_size, 4) << c.what;
    EXPECT_EQ(fds(o.timed_out), c.timed_out) << c.what;
    EXPECT_EQ(fds(o.pairs), c.pairs) << c.what;
    EXPECT_EQ(fds(o.remaining), c.remaining) << c.what;
    EXPECT_EQ(o.announce, c.announce) << c.what;
    EXPECT_FALSE(o.error) << c.what;
  }
}

// fd 9 waited 70 s and times out. The unreadable stage comes back as text in error instead of
// escaping pair_queue, and the pair made before it is kept.
TEST(MatchmakingPairing, AFailingJudgementKeepsThePairsMadeBeforeIt) {
  const Json broken = Json::parse(R"([{"until_sec": "soon"}])");
  // 1 has no average and takes 2; 3's stages cannot be read when it looks at 4.
  const QueueOutcome o =
      pair_queue(3, queue_of({{9, 20000, 70}, {1, 0, 9}, {2, 20000, 8}, {3, 20000, 7, broken}, {4, 20000, 6}}), 5, NOW);
  EXPECT_EQ(fds(o.timed_out), std::vector<int>{9});
  EXPECT_EQ(fds(o.pairs), (std::vector<std::pair<int, int>>{{1, 2}}));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, "stage member 'until_sec' is not a number");
}

// Outcomes follow the order the queues were inserted (4, 3, -1), not sorted order. A size missing
// from announced counts as 0, so the lone 4x4 player is told. Size 5 has no queue and yields no
// outcome. Size -1 has told 1 and still holds one player, so it stays silent.
TEST(MatchmakingPairing, EveryQueueInTheOrderItWasMade) {
  MatchmakingQueueMap queues;
  queues[4] = queue_of({{1, 20000, 5}});
  queues[3] = queue_of({{2, 20000, 5}, {3, 20000, 4}});
  queues[-1] = queue_of({{4, 20000, 5}});
  const std::map<int, std::size_t> announced{{3, 2}, {-1, 1}, {5, 7}};
  const auto outcomes = pair_queues(queues, announced, NOW);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].cube_size, 4);
  EXPECT_TRUE(outcomes[0].announce);  // never told: 0
  EXPECT_EQ(outcomes[1].cube_size, 3);
  EXPECT_EQ(fds(outcomes[1].pairs), (std::vector<std::pair<int, int>>{{2, 3}}));
  EXPECT_EQ(outcomes[2].cube_size, -1);
  EXPECT_FALSE(outcomes[2].announce);
}

std::vector<std::pair<int, std::vector<int>>> contents(const Matchmaking& m) {
  std::vector<std::pair<int, std::vector<int>>> out;
  for (const auto& [size, queue] : m.queues()) out.emplace_back(size, fds(queue));
  return out;
}

using Contents = std::vector<std::pair<int, std::vector<int>>>;

// join returns the queue's length after the join. It returns nullopt when the connection already
// waits in that size's queue, and that queue then stays as it was.
TEST(Matchmaking, QueuesKeepOneEntryPerConnectionAndNoEmptyQueue) {
  Matchmaking m;
  EXPECT_EQ(m.join(3, queue_of({{1, 20000, 0}})[0]), 1u);
  EXPECT_EQ(m.join(4, queue_of({{2, 20000, 0}})[0]), 1u);
  EXPECT_EQ(m.join(3, queue_of({{1, 9000, 0}})[0]), std::nullopt);  // already there: unchanged
  EXPECT_EQ(m.join(4, queue_of({{1, 20000, 0}})[0]), 2u);           // moved; the 3x3 queue goes
  // The moved entry goes to the back, after 2. The emptied 3x3 queue is dropped.
  EXPECT_EQ(contents(m), (Contents{{4, {2, 1}}}));
  EXPECT_FALSE(m.remove(7));
  EXPECT_TRUE(m.remove(2));
  EXPECT_EQ(contents(m), (Contents{{4, {1}}}));
  EXPECT_TRUE(m.remove(1));
  EXPECT_TRUE(m.queues().empty());
}

TEST(Matchmaking, APassLeavesThePairedQueuedUntilItsOutcomeIsSettled) {
  const Json broken = Json::parse(R"([{"until_sec": "soon"}])");
  Matchmaking m;
  for (const auto& e :
       queue_of({{9, 20000, 70}, {8, 20000, 5}, {1, 0, 9}, {2, 20000, 8}, {3, 20000, 7, broken}, {4, 20000, 6}})) {
    m.join(3, e);
  }
  m.join(4, queue_of({{5, 20000, 5}})[0]);
  m.join(4, queue_of({{6, 20500, 4}})[0]);
  // The predicate tells which descriptors can still be matched, and 8 fails it. The 3x3 pass stops
  // at 3's unreadable stages after pairing 1 with 2. In the 4x4 queue, 5 (20000 ms) takes 6 (20500
  // ms).
  auto outcomes = m.begin_pass(NOW, [](int fd) { return fd != 8; });  // 8 has gone
  ASSERT_EQ(outcomes.size(), 2u);
  // Those who left and the timed-out are gone at once; the paired wait for settling.
  EXPECT_EQ(contents(m), (Contents{{3, {1, 2, 3, 4}}, {4, {5, 6}}}));
  ASSERT_TRUE(outcomes[0].error);
  EXPECT_EQ(fds(outcomes[1].pairs), (std::vector<std::pair<int, int>>{{5, 6}}));
  // Settling the 4x4 outcome removes 5 and 6, and with them the now empty 4x4 queue.
  m.settle(outcomes[1]);
  EXPECT_EQ(contents(m), (Contents{{3, {1, 2, 3, 4}}}));
  // The next pass finds the pair of the failed queue in their room.
  outcomes = m.begin_pass(NOW, [](int fd) { return fd != 1 && fd != 2; });
  EXPECT_EQ(contents(m), (Contents{{3, {3, 4}}}));
}

}  // namespace
}  // namespace vq
