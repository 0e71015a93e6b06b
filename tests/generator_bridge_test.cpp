// The bridge to the `cubing` worker: the real worker on Node.js, fake workers written as shell
// scripts (start-up failures, restarts with growing pauses, pools and time-outs), the runtime's
// version query and the packaged build's lookup.
#include "scramble/generator_bridge.h"
#include "support/node.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "scramble/node_runtime.h"
#include "scramble/scramble.h"

namespace vq::scramble {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
  // std::string.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velquar_gen_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes an executable file.
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is flushed before
    // the mode is set.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  fs::path path_;
};

// Polls every 10 ms until the deadline, then checks once more, so a condition that comes true
// right at the limit still counts.
bool wait_until(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

// Signal 0 only probes for the process, and ESRCH means none exists; a child that has ended but
// not been waited for still answers, so a pass also means it was reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Splits on whitespace, so padding and repeated blanks never produce empty tokens.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// The shell helpers of every fake worker: the id and the puzzle code of a request line.
const char* const FAKE_PRELUDE = R"(#!/bin/sh
id_of() { printf '%s\n' "$1" | sed -n 's/.*"id": *\([0-9-]*\).*/\1/p'; }
code_of() { printf '%s\n' "$1" | sed -n 's/.*"code": *\([0-9-]*\).*/\1/p'; }
echo $$ >> "$(dirname "$0")/pids"
)";

// A fake worker: answers the puzzle list with `puzzles`, then runs `on_scramble` (shell code
// with $id and $code set) for each scramble request.
std::string fake_worker(const std::string& puzzles, const std::string& on_scramble) {
  // The worker reads one request per line from standard input: any line mentioning puzzles is
  // answered with the list, every other line is handled as a scramble request, and each answer
  // repeats the request's id.
  return std::string(FAKE_PRELUDE) + R"(while IFS= read -r line; do
  id=$(id_of "$line")
  case "$line" in
    *puzzles*) printf '{"id":%s,"puzzles":)" +
         puzzles + R"(}\n' "$id" ;;
    *) code=$(code_of "$line"); )" +
         on_scramble + R"( ;;
  esac
done
)";
}

class GeneratorBridgeTest : public ::testing::Test {
 protected:
  // Switches logging to an in-memory capture and throws away whatever an earlier test left in it.
  void SetUp() override {
    log::init_in_memory();
    log::take_captured();
  }

  // Runs a fake worker script with /bin/sh, with short limits and pauses.
  GeneratorSetup fake_setup(const fs::path& script) const {
    // A first pause of 100 ms that doubles up to a cap of 400 ms gives restart pauses of 0.1, 0.2,
    // 0.4, 0.4 s, as the restart test expects.
    GeneratorSetup s;
    s.runtime = "/bin/sh";
    s.script = script;
    s.version_limit = milliseconds(2000);
    s.handshake_limit = milliseconds(3000);
    s.request_limit = milliseconds(3000);
    s.first_backoff = milliseconds(100);
    s.max_backoff = milliseconds(400);
    return s;
  }

  // One pid per started worker, appended by the prelude, in start order.
  std::vector<pid_t> started_pids() const {
    std::vector<pid_t> pids;
    std::istringstream in(dir.read("pids"));
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
  }

  // take_captured empties the capture, so lines are gathered in captured and each call filters
  // everything seen so far by its prefix.
  std::vector<std::string> captured_with(const std::string& prefix) {
    for (std::string& line : log::take_captured()) captured.push_back(std::move(line));
    std::vector<std::string> out;
    for (const std::string& line : captured)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  TempDir dir;
  std::vector<std::string> captured;
};

TEST_F(GeneratorBridgeTest, RealWorkerServesCubeScramblesFromItsPool) {
  // A non-empty reason from worker_skip_reason skips the test instead of failing it.
  if (const std::string why = vq::test::worker_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  GeneratorBridge bridge;
  // The nine puzzle codes the server offers: 2 to 7 and -1 to -3.
  EXPECT_EQ(load_generator_with(default_generator_setup(), bridge), (std::vector<int>{2, 3, 4, 5, 6, 7, -1, -2, -3}));

  // Nothing is ready yet: the call answers at once instead of waiting for the worker.
  EXPECT_EQ(bridge.take(2), std::nullopt);

  // The real worker may be slow to start and fill its first pool, hence the generous limit.
  ASSERT_TRUE(wait_until([&] { return bridge.pooled(2) > 0; }, milliseconds(60000)));
  const std::optional<std::string> scramble = bridge.take(2);
  ASSERT_TRUE(scramble.has_value());
  const auto moves = tokens(*scramble);
  EXPECT_GE(moves.size(), 4u) << *scramble;
  EXPECT_LE(moves.size(), 20u) << *scramble;
  // Each token is a face letter, optionally followed by a prime or a 2.
  const std::regex move("[RULFDB]['2]?");
  for (const std::string& m : moves) EXPECT_TRUE(std::regex_match(m, move)) << *scramble;
  // The take at start-up missed; the one after the pool filled hit.
  EXPECT_EQ(bridge.stats().hits, 1u);
  EXPECT_EQ(bridge.stats().misses, 1u);
  bridge.stop();
  // A run without trouble logs no warnings.
  for (const std::string& line : log::take_captured()) EXPECT_EQ(line.rfind("WARNING", 0), std::string::npos) << line;
}

TEST_F(GeneratorBridgeTest, LoadingFailsWithTheReason) {
  struct Case {
    std::string name;
    std::string worker;       // the fake worker script; empty: none is written
    std::string search_path;  // empty: the runtime is /bin/sh
    std::string error;
  };
  // An empty directory as the search path makes the runtime lookup find nothing.
  const fs::path no_node = dir.path() / "empty_bin";
  fs::create_directories(no_node);
  // A runtime that never answers its version query.
  dir.write("hanging_bin/node", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../hanging_pid\"\nexec sleep 30\n");
  // Each case breaks start-up at a different step; messages are matched as substrings, so the
  // script-not-found case checks only the message's fixed start.
  const std::vector<Case> cases = {
      {"no node", fake_worker("[2,3,4,5,6,7]", ""), no_node.string(), "node not found on the executable search path"},
      {"hanging node", fake_worker("[2,3,4,5,6,7]", ""), (dir.path() / "hanging_bin").string(),
       "node --version did not finish within 0.5 seconds"},
      {"no script", "", "", "worker script not found: "},
      {"a cube missing", fake_worker("[2,3,4,5,6,-1,-2,-3]", ""), "", "the worker offers no scrambler for 7x7x7"},
      {"package missing",
       std::string(FAKE_PRELUDE) +
           R"(read -r line; echo "{\"id\":$(id_of "$line"),\"error\":\"cannot use the cubing package: gone\"}")",
       "", "cannot use the cubing package: gone"},
      {"crash",
       std::string(FAKE_PRELUDE) +
           "echo 'some context' >&2\necho 'TypeError: boom' >&2\necho 'at line 3' >&2\nexit 1\n",
       "", "the worker stopped at start-up (exit status 1: TypeError: boom)"},
      {"silence", std::string(FAKE_PRELUDE) + "exec sleep 30\n", "", "the worker did not answer within 0.5 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script path is set for every case, but the "no script" case writes nothing there.
    GeneratorSetup setup = fake_setup(dir.path() / (c.name + ".sh"));
    if (!c.worker.empty()) dir.write(c.name + ".sh", c.worker);
    if (!c.search_path.empty()) {
      // Clearing the runtime makes the bridge look node up on the given search path.
      setup.runtime.clear();
      setup.search_path = c.search_path;
    }
    // These 500 ms limits are what the expected messages report as 0.5 seconds.
    setup.version_limit = milliseconds(500);
    setup.handshake_limit = milliseconds(500);
    GeneratorBridge bridge;
    try {
      load_generator_with(setup, bridge);
      // Reached only if loading succeeded, which every case must prevent.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Whatever was started for a failed attempt is gone.
  const pid_t hanging = std::stoi(dir.read("hanging_pid"));
  // The hanging runtime execs sleep, so the pid it wrote is the sleeping process; its end shows
  // the bridge killed it after the version limit.
  EXPECT_TRUE(wait_until([&] { return process_gone(hanging); }, milliseconds(2000)));
  for (pid_t pid : started_pids()) EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, milliseconds(2000)));
  // A failed load reports only through the exception and logs nothing.
  EXPECT_TRUE(log::take_captured().empty());
}

TEST_F(GeneratorBridgeTest, PoolsFillRoundRobinAndFailingPuzzlesAreHeldBack) {
  // Pads each answer with blanks; 5x5x5 always fails; Skewb answers blanks only.
  dir.write("worker.sh", fake_worker("[2,3,4,5,6,7,-2,-3,8]", R"(
    case "$code" in
      5) printf '{"id":%s,"error":"no luck"}\n' "$id" ;;
      -2) printf '{"id":%s,"scramble":"   "}\n' "$id" ;;
      *) printf '{"id":%s,"scramble":"  %s R U  "}\n' "$id" "$code" ;;
    esac)"));
  GeneratorBridge bridge;
  // 8x8x8 is not a puzzle of the server.
  EXPECT_EQ(load_generator_with(fake_setup(dir.path() / "worker.sh"), bridge),
            (std::vector<int>{2, 3, 4, 5, 6, 7, -2, -3}));

  // Codes 5 and -2 never yield a usable scramble, so only these six pools can reach their target.
  const std::vector<int> filled{2, 3, 4, 6, 7, -3};
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(filled.begin(), filled.end(),
                           [&](int c) { return bridge.pooled(c) == generator_pool_target(c); });
      },
      milliseconds(10000)));
  // The blank-only answers for -2 are not pooled.
  EXPECT_EQ(bridge.pooled(5), 0u);
  EXPECT_EQ(bridge.pooled(-2), 0u);
  EXPECT_EQ(bridge.take(5), std::nullopt);
  // Answers come out trimmed of their padding.
  EXPECT_EQ(bridge.take(4), "4 R U");
  EXPECT_EQ(bridge.take(-3), "-3 R U");
  // The pool that was taken from is topped up again.
  EXPECT_TRUE(wait_until([&] { return bridge.pooled(4) == generator_pool_target(4); }, milliseconds(5000)));
  bridge.stop();
  EXPECT_EQ(bridge.take(4), std::nullopt);  // a stopped generator hands out nothing

  // Every warning is about 5x5x5; the blank answers for -2 leave none.
  const auto failures = captured_with("WARNING");
  ASSERT_FALSE(failures.empty());
  for (const std::string& line : failures)
    EXPECT_EQ(line, "WARNING: cubing could not make a scramble for 5x5: no luck");
  // Held back by growing pauses instead of being asked again at once.
  EXPECT_LE(failures.size(), 12u);
  const auto pids = started_pids();
  // Failed requests never restart the worker: one process served the whole test and ended on stop.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_gone(pids[0]));
}

TEST_F(GeneratorBridgeTest, AStoppedWorkerIsRestartedWithGrowingPauses) {
  // The first worker makes one scramble and ends; every later one ends right after its puzzle list.
  dir.write("worker.sh", std::string(FAKE_PRELUDE) + R"(n=$(wc -l < "$(dirname "$0")/pids")
while IFS= read -r line; do
  id=$(id_of "$line")
  case "$line" in
    *puzzles*) printf '{"id":%s,"puzzles":[2,3,4,5,6,7]}\n' "$id"; [ "$n" -gt 1 ] && exit 3 ;;
    *) printf '{"id":%s,"scramble":"R U"}\n' "$id"; echo 'worker: done' >&2; exit 3 ;;
  esac
done
)");
  GeneratorBridge bridge;
  load_generator_with(fake_setup(dir.path() / "worker.sh"), bridge);
  const auto stopped = [&] { return captured_with("WARNING: cubing worker stopped"); };
  // Each stop is logged as a warning; five of them cover the pause's growth up to its cap.
  ASSERT_TRUE(wait_until([&] { return stopped().size() >= 5; }, milliseconds(10000)));
  // The first worker's single scramble is the only one ever pooled.
  EXPECT_EQ(bridge.take(2), "R U");
  EXPECT_EQ(bridge.take(2), std::nullopt);
  bridge.stop();
  const auto lines = stopped();
  // Only the first warning carries the worker's error output, since later workers write none; the
  // pause doubles from 0.1 s and stays at the 0.4 s cap.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 5),
      (std::vector<std::string>{"WARNING: cubing worker stopped (exit status 3: worker: done); restarting in 0.1 s",
                                "WARNING: cubing worker stopped (exit status 3); restarting in 0.2 s",
                                "WARNING: cubing worker stopped (exit status 3); restarting in 0.4 s",
                                "WARNING: cubing worker stopped (exit status 3); restarting in 0.4 s",
                                "WARNING: cubing worker stopped (exit status 3); restarting in 0.4 s"}));
  EXPECT_GE(captured_with("INFO: cubing worker restarted after a pause of ").size(), 4u);
  // The first start plus at least four restarts.
  EXPECT_GE(bridge.stats().starts, 5u);
  for (pid_t pid : started_pids()) EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, milliseconds(2000)));
}

TEST_F(GeneratorBridgeTest, ASilentWorkerLeavesThePoolsEmptyAndIsRestartedAfterTheRequestLimit) {
  // The shell no-op ":" as the scramble handler means requests are read but never answered.
  dir.write("worker.sh", fake_worker("[2,3,4,5,6,7]", ":"));
  GeneratorSetup setup = fake_setup(dir.path() / "worker.sh");
  // A short request limit so the silent worker is declared stopped quickly.
  setup.request_limit = milliseconds(300);
  GeneratorBridge bridge;
  load_generator_with(setup, bridge);
  // Empty pools answer at once with nothing, and each call counts as a miss.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bridge.take(2), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return !captured_with("WARNING: cubing worker stopped").empty(); }, milliseconds(5000)));
  bridge.stop();
  // Stopping a second time is allowed.
  bridge.stop();
  EXPECT_EQ(captured_with("WARNING: cubing worker stopped").front(),
            "WARNING: cubing worker stopped (no scramble for 2x2 within 0.3 s); restarting in 0.1 s");
  EXPECT_EQ(bridge.stats().misses, 3u);
  for (pid_t pid : started_pids()) EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, milliseconds(2000)));
}

TEST_F(GeneratorBridgeTest, VersionQueryCapturesTheOutputWhateverTheExitStatus) {
  const fs::path node = dir.write("bin/node", "#!/bin/sh\necho ' v99.1.0 '\necho 'note' >&2\nexit 4\n");
  // Standard output and error are both kept, outer whitespace is trimmed, and exit status 4 does
  // not make the query fail.
  EXPECT_EQ(query_runtime_version(node, milliseconds(2000)), "v99.1.0 \nnote");
  // Search path entries that do not exist are passed over.
  EXPECT_EQ(find_program("node", "/nonexistent:" + (dir.path() / "bin").string()), node);
  EXPECT_EQ(find_program("node", "/nonexistent"), std::nullopt);
  // A runtime that cannot be run throws instead of returning text.
  EXPECT_THROW(query_runtime_version(dir.path() / "bin" / "missing", milliseconds(2000)), std::runtime_error);
}

TEST_F(GeneratorBridgeTest, PackagedBuildLookup) {
  // Without a node directory the resource directory is not a packaged build and nothing is
  // reported.
  EXPECT_FALSE(inspect_bundle(dir.path()).packaged);
  EXPECT_TRUE(inspect_bundle(dir.path()).lines.empty());

  fs::create_directories(dir.path() / "node");
  BundleFindings empty = inspect_bundle(dir.path());
  // The node directory alone marks a packaged build, even with no runtime file inside it.
  EXPECT_TRUE(empty.packaged);
  EXPECT_TRUE(empty.runtime.empty());
  EXPECT_NE(std::find(empty.lines.begin(), empty.lines.end(),
                      "[BUNDLE] No Node.js runtime file in " + (dir.path() / "node").string()),
            empty.lines.end());

  const fs::path node = dir.write("node/node", "#!/bin/sh\necho v1.2.3\n");
  fs::create_directories(dir.path() / "node_modules" / "cubing");
  // The version line comes from running the runtime found in node/node.
  const BundleFindings found = inspect_bundle(dir.path());
  EXPECT_EQ(found.runtime, node);
  EXPECT_EQ(found.lines,
            (std::vector<std::string>{
                "[BUNDLE] Resource directory: " + dir.path().string(),
                "[BUNDLE] Node.js runtime: " + node.string(),
                "[BUNDLE] Node.js version: v1.2.3",
                "[BUNDLE] cubing package directory found: " + (dir.path() / "node_modules" / "cubing").string(),
                "[BUNDLE] kociemba solver: built into the executable, no directory needed",
            }));
}

}  // namespace
}  // namespace vq::scramble
