// The name registry's rules: a name shows the connection that claimed it last, and only the
// connection it shows can give it up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/name_registry.h"

namespace vq::test {
namespace {

// Table-driven test of NameRegistry: each case replays claim, release and rename steps on a fresh
// registry, then checks its whole contents by iteration, by find and by size. A Step holds the
// kind, the name, the connection's fd and, for renames only, the target name. Cases cover a later
// claim taking a name over, releases from a stale or unknown holder doing nothing, and renames
// that keep a name, move it, or leave a name held by another connection.
struct Step {
  enum Kind { claim, release, rename } kind;
  std::string name;
  int fd;
  std::string to{};  // rename only
};

// Copying into a std::map orders the pairs for comparison, but a name yielded twice would collapse
// into one entry; the size check below catches that.
std::map<std::string, int> contents(const NameRegistry& names) {
  std::map<std::string, int> out;
  for (const auto& [name, fd] : names) out[name] = fd;
  return out;
}

TEST(NameRegistry, ClaimReleaseAndRenameFollowTheHolder) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::map<std::string, int> expected;
  } cases[] = {
      {"a claim registers the name", {{Step::claim, "alice", 5}}, {{"alice", 5}}},
      {"a later claim takes the name over", {{Step::claim, "alice", 5}, {Step::claim, "alice", 7}}, {{"alice", 7}}},
      {"the holder releases its name", {{Step::claim, "alice", 5}, {Step::release, "alice", 5}}, {}},
      {"a stale connection's release does nothing",
       {{Step::claim, "alice", 5}, {Step::claim, "alice", 7}, {Step::release, "alice", 5}},
       {{"alice", 7}}},
      {"releasing an unknown name does nothing",
       {{Step::claim, "alice", 5}, {Step::release, "bob", 5}},
       {{"alice", 5}}},
      {"a rename moves the holder's name",
       {{Step::claim, "alice", 5}, {Step::claim, "bob", 6}, {Step::rename, "alice", 5, "carol"}},
       {{"bob", 6}, {"carol", 5}}},
      {"a rename to the same name keeps it",
       {{Step::claim, "alice", 5}, {Step::rename, "alice", 5, "alice"}},
       {{"alice", 5}}},
      {"a rename leaves a name held by another connection",
       {{Step::claim, "alice", 7}, {Step::rename, "alice", 5, "alice#5"}},
       {{"alice", 7}, {"alice#5", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameRegistry names;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::claim:
          names.claim(s.name, s.fd);
          break;
        case Step::release:
          names.release(s.name, s.fd);
          break;
        case Step::rename:
          // The call order differs from Step: old name, new name, then the fd that must hold the
          // old name; in the last case fd 5 does not hold alice, so alice stays with 7 and alice#5
          // is added for 5.
          names.rename(s.name, s.to, s.fd);
          break;
      }
    }
    EXPECT_EQ(contents(names), c.expected);
    for (const auto& [name, fd] : c.expected) {
      // Checks that lookup agrees with iteration for every expected name.
      auto it = names.find(name);
      ASSERT_NE(it, names.end());
      EXPECT_EQ(it->second, fd);
    }
    EXPECT_EQ(names.size(), c.expected.size());
  }
}

}  // namespace
}  // namespace vq::test
