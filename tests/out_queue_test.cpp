// The output queue of a connection: order, partial writes and the snapshot rule.
#include <gtest/gtest.h>

#include "net/out_queue.h"

namespace vq::net {
namespace {

// Tests OutQueue through helpers that wrap text in shared immutable strings and read back the
// unwritten bytes through gather with a 1000-byte limit, above any test's total. The first test
// pushes messages of three kinds, consuming written bytes first where a step asks. A newer
// snapshot replaces an unwritten one of its kind and goes to the end; a partly written one stays.
// The second test takes whole messages with take_front and counts replaced snapshots as dropped.
std::shared_ptr<const std::string> bytes(const std::string& s) { return std::make_shared<const std::string>(s); }

std::string unwritten(const OutQueue& q) {
  std::string out;
  q.gather(1000, [&](const char* d, std::size_t n) { out.append(d, n); });
  return out;
}

TEST(OutQueue, ANewerSnapshotReplacesAnUnwrittenOneAndGoesToTheEnd) {
  const SendKind R = SendKind::room_list_snapshot, L = SendKind::lobby_snapshot, O = SendKind::ordinary;
  struct Step {
    const char* text;
    SendKind kind;
    std::size_t written_before = 0;  // bytes written before this push
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ordinary messages keep their order", {{"a", O}, {"b", O}, {"c", O}}, "abc"},
      {"a newer list drops the unwritten one", {{"R1", R}, {"x", O}, {"R2", R}}, "xR2"},
      {"kinds are apart", {{"R1", R}, {"L1", L}, {"R2", R}, {"L2", L}}, "R2L2"},
      {"a list partly written is kept", {{"R1", R}, {"x", O}, {"R2", R, 1}}, "1xR2"},
      {"a list written whole is gone already", {{"R1", R}, {"R2", R, 2}, {"R3", R}}, "R3"},
  };
  for (const Case& c : cases) {
    OutQueue q;
    for (const Step& s : c.steps) {
      // Example: after "R1" and "x", consume(1) writes "R", leaving "1x"; R1 is partly written, so
      // R2 is appended behind it, giving "1xR2".
      if (s.written_before) q.consume(s.written_before);
      q.push(bytes(s.text), s.kind);
    }
    EXPECT_EQ(unwritten(q), c.expected) << c.what;
    EXPECT_EQ(q.queued(), c.expected.size()) << c.what;
  }
}

TEST(OutQueue, WholeMessagesComeOutInOrderWithoutDroppedOnes) {
  OutQueue q;
  q.push(bytes("L1"), SendKind::lobby_snapshot);
  q.push(bytes("a"), SendKind::ordinary);
  q.push(bytes("L2"), SendKind::lobby_snapshot);
  EXPECT_EQ(*q.take_front(), "a");
  q.push(bytes("L3"), SendKind::lobby_snapshot);
  EXPECT_EQ(*q.take_front(), "L3");
  EXPECT_EQ(q.take_front(), nullptr);
  EXPECT_EQ(q.queued(), 0u);
  // L2 replaced L1, and later L3 replaced L2: two drops.
  EXPECT_EQ(q.dropped(), 2u);
}

}  // namespace
}  // namespace vq::net
