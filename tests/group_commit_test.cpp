// Account jobs that wait together share one commit: each job's failure undoes only its own
// changes, nothing is answered before the commit that holds it, a failed commit is answered as a
// failure, and a commit carries at most the bound of jobs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "storage/storage.h"
#include "storage/user_store.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

// What happened, in order, across the storage thread and the loop.
class EventLog {
 public:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A database side that only records the batch's steps.
class RecordingGroup : public GroupCommit {
 public:
  RecordingGroup(EventLog& log, bool commit_ok) : log_(log), commit_ok_(commit_ok) {}
  bool begin() override {
    log_.add("begin");
    return true;
  }
  void begin_job() override {}
  void end_job(bool keep) override { log_.add(keep ? "keep" : "undo"); }
  bool in_transaction() override { return true; }
  bool commit() override {
    log_.add("commit");
    return commit_ok_;
  }

 private:
  EventLog& log_;
  bool commit_ok_;
};

// A storage thread whose completions are recorded when posted and kept to run later.
struct RecordedThread {
  explicit RecordedThread(std::unique_ptr<GroupCommit> group)
      : thread(
            [this](std::function<void()> done) {
              log.add("posted");
              std::lock_guard<std::mutex> lock(mutex);
              completions.push_back(std::move(done));
            },
            std::move(group)) {}
  // Holds the worker on a plain job until `release` is set, so that what is submitted meanwhile waits together.
  void hold() {
    thread.submit([f = gate.get_future().share()] { f.wait(); }, [] {});
  }
  void release_and_drain() {
    gate.set_value();
    thread.drain();
  }
  void run_completions() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& c : completions) c();
    completions.clear();
  }
  EventLog log;
  std::mutex mutex;
  std::vector<std::function<void()>> completions;
  std::promise<void> gate;
  StorageThread thread;  // last: destroyed first
};

TEST(GroupCommit, AnswersFollowTheirCommitAndACommitCarriesAtMostTheBound) {
  auto group_log = std::make_unique<EventLog>();
  RecordedThread t(std::make_unique<RecordingGroup>(*group_log, true));
  t.hold();
  const std::size_t n = 2 * GROUP_COMMIT_MAX_JOBS + 88;
  std::vector<CommitOutcome> outcomes(n);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    t.thread.submit_grouped(
        [i, &order] {
          order.push_back(i);
          return i % 7 != 3;  // some jobs fail
        },
        [i, &outcomes](const CommitOutcome& o) { outcomes[i] = o; });
  }
  t.release_and_drain();
  t.run_completions();

  // Jobs run in submission order.
  ASSERT_EQ(order.size(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);

  // Three commits of 256, 256 and 88 jobs; no job's completion is posted before its commit
  // (the posts of the held plain job and of each batch come after that batch's commit).
  const auto group_events = group_log->events();
  std::vector<std::size_t> batch_sizes;
  std::size_t jobs = 0;
  for (const auto& e : group_events) {
    if (e == "keep" || e == "undo") ++jobs;
    if (e == "commit") {
      batch_sizes.push_back(jobs);
      jobs = 0;
    }
  }
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{GROUP_COMMIT_MAX_JOBS, GROUP_COMMIT_MAX_JOBS, 88}));
  const auto posts = t.log.events();
  EXPECT_EQ(posts.size(), n + 1);

  // Every job is answered durable, the first of each commit with the commit's size.
  std::size_t counted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(outcomes[i].durable);
    counted += outcomes[i].jobs;
  }
  EXPECT_EQ(counted, n);
  EXPECT_EQ(outcomes[0].jobs, GROUP_COMMIT_MAX_JOBS);
  EXPECT_EQ(outcomes[GROUP_COMMIT_MAX_JOBS].jobs, GROUP_COMMIT_MAX_JOBS);
  EXPECT_EQ(outcomes[2 * GROUP_COMMIT_MAX_JOBS].jobs, 88U);
}

// The loop's view of one commit: the posts are recorded in the same log as the commit itself.
TEST(GroupCommit, NothingIsPostedBeforeTheCommitAndAFailedCommitFailsEveryJob) {
  for (const bool commit_ok : {true, false}) {
    SCOPED_TRACE(commit_ok);
    auto shared = std::make_shared<EventLog>();
    struct Group : RecordingGroup {
      Group(std::shared_ptr<EventLog> l, bool ok) : RecordingGroup(*l, ok), keep(std::move(l)) {}
      std::shared_ptr<EventLog> keep;
    };
    StorageThread thread(
        [shared](std::function<void()> done) {
          shared->add("posted");
          done();
        },
        std::make_unique<Group>(shared, commit_ok));
    std::promise<void> gate;
    thread.submit([f = gate.get_future().share()] { f.wait(); }, [] {});
    std::vector<bool> durable;
    std::mutex m;
    for (int i = 0; i < 5; ++i) {
      thread.submit_grouped([] { return true; },
                            [&](const CommitOutcome& o) {
                              std::lock_guard<std::mutex> lock(m);
                              durable.push_back(o.durable);
                            });
    }
    gate.set_value();
    thread.drain();
    const auto events = shared->events();
    // The held job's post, then the batch: begin, five jobs, commit, and only then five posts.
    const std::vector<std::string> expected = {"posted", "begin",  "keep",   "keep",   "keep",   "keep",  "keep",
                                               "commit", "posted", "posted", "posted", "posted", "posted"};
    EXPECT_EQ(events, expected);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(durable, std::vector<bool>(5, commit_ok));
  }
}

bool has_user(const std::filesystem::path& db, const std::string& user_id) {
  UserStore store(db);
  return store.get_password_hash(user_id).has_value();
}

TEST(GroupCommit, AFailingJobUndoesOnlyItsOwnChangesInTheSharedCommit) {
  TempDir dir;
  const auto db = dir.path() / "users.db";
  auto store = std::make_shared<UserStore>(db);
  store->init_users_db();
  vq::log::init_in_memory();

  std::vector<std::function<void()>> completions;
  std::mutex m;
  std::vector<CommitOutcome> outcomes(5);
  {
    StorageThread thread(
        [&](std::function<void()> done) {
          std::lock_guard<std::mutex> lock(m);
          completions.push_back(std::move(done));
        },
        make_users_db_group_commit(db));
    std::promise<void> gate;
    thread.submit([f = gate.get_future().share()] { f.wait(); }, [] {});
    auto reg = [&](const std::string& id) { return store->register_user(id, "secret", id, false).ok; };
    const std::vector<std::function<bool()>> jobs = {
        [&] { return reg("alice"); },
        // Stored, then the job fails with an exception.
        [&] {
          reg("bobby");
          throw std::runtime_error("after the insert");
          return true;
        },
        // Stored, then the job reports a failure.
        [&] { return !reg("carol"); },
        // Stored, then a statement of the job fails (a row without its required columns).
        [&] {
          reg("dave1");
          DbConnection conn = store->get_users_db();
          return sqlite3_exec(conn.get(), "INSERT INTO users (user_id) VALUES ('frank')", nullptr, nullptr, nullptr) ==
                 SQLITE_OK;
        },
        [&] { return reg("erin1"); },
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      thread.submit_grouped(jobs[i], [&outcomes, i](const CommitOutcome& o) { outcomes[i] = o; });
    }
    gate.set_value();
    thread.drain();
  }
  for (auto& c : completions) c();
  EXPECT_TRUE(has_user(db, "alice"));
  EXPECT_FALSE(has_user(db, "bobby"));
  EXPECT_FALSE(has_user(db, "carol"));
  EXPECT_FALSE(has_user(db, "dave1"));
  EXPECT_TRUE(has_user(db, "erin1"));
  EXPECT_EQ(outcomes[0].jobs, 5U);  // one commit for all five
  for (const auto& o : outcomes) EXPECT_TRUE(o.durable);
  // The file is the same users.db as before: its journal mode is untouched.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), "delete");
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST(GroupCommit, ARequestWhoseCommitFailedIsAnsweredAsAFailure) {
  ServerHarness h;
  h.storage().fail_commits = true;
  FakeClient c = h.connect();
  c.send("REGISTER", Json{{"user_id", "alice"}, {"password", "secret"}, {"protocol_version", 1}});
  h.advance(0.01);
  const Json error = c.expect("ERROR");
  EXPECT_EQ(error["payload"]["message"], "Server error: REGISTER");
  EXPECT_TRUE(c.take().empty());
}

}  // namespace
}  // namespace vq::test
