#pragma once
// Slow work off the event loop: database operations and synced file writes run one at a time,
// in the order they were submitted, and each job's completion runs back on the loop.
//
// Account jobs may be grouped: consecutive grouped jobs run inside one database transaction,
// each in a savepoint of its own, and the transaction commits once for all of them; their
// completions are posted only after that commit. CPU-heavy work (password hashing) has a pool
// of its own beside the storage thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vq {

// What the commit of a grouped job came to, handed to its completion.
struct CommitOutcome {
  bool durable = true;   // false: the transaction that held the job's changes did not commit
  std::size_t jobs = 0;  // on the first completion of each commit: the jobs it carried; else 0
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Runs `job` away from the loop after every job submitted before it; then `done` runs on
  // the loop. A job must not touch the loop's state: it works on what it captured.
  virtual void submit(std::function<void()> job, std::function<void()> done) = 0;
  // The same for an account job, which may share its commit with the jobs around it. `job`
  // returns false when it failed; what it changed is then undone and the others' changes stay.
  // `done` runs on the loop once the job's changes are durable, or have been lost.
  virtual void submit_grouped(std::function<bool()> job, std::function<void(const CommitOutcome&)> done) {
    submit([job = std::move(job)] { job(); }, [done = std::move(done)] { done(CommitOutcome{true, 1}); });
  }
  // Whether compute() runs work on threads of its own. When it does not, the caller runs the
  // work itself, at once.
  virtual bool has_compute_pool() const { return false; }
  // Runs `job` on the compute pool, in no particular order with other compute jobs, then `done`
  // on the loop.
  virtual void compute(std::function<void()> job, std::function<void()> done) {
    job();
    done();
  }
};

// The database side of a group commit, driven by the storage thread only: one transaction
// around a batch of jobs, a savepoint around each job.
class GroupCommit {
 public:
  virtual ~GroupCommit() = default;
  // Starts the batch's transaction; false when it cannot (the jobs then run as single jobs,
  // each committing on its own as it would without grouping).
  virtual bool begin() = 0;
  virtual void begin_job() = 0;
  // Keeps the job's changes, or undoes them when `keep` is false.
  virtual void end_job(bool keep) = 0;
  // False when the transaction ended by itself (some failures roll it back whole).
  virtual bool in_transaction() = 0;
  // Commits the batch; false when the commit failed (the batch's changes are then lost).
  virtual bool commit() = 0;
};

// Runs jobs on a few threads and hands their completions to `post_to_loop`.
class ComputePool {
 public:
  ComputePool(std::function<void(std::function<void()>)> post_to_loop, unsigned threads);
  ~ComputePool();  // finishes the jobs already submitted, then joins
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;
  void submit(std::function<void()> job, std::function<void()> done);

 private:
  void run();
  std::function<void(std::function<void()>)> post_to_loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The most grouped jobs that share one commit.
inline constexpr std::size_t GROUP_COMMIT_MAX_JOBS = 256;

// The real storage: one worker thread. Completions are handed to `post_to_loop`, which must be
// safe to call from the worker thread. With `group`, grouped jobs share commits through it;
// without, every job runs alone. With `compute_threads` > 0, compute() runs on a pool of that
// many threads. Destroying it finishes the jobs already submitted (their completions are still
// posted) and joins the threads.
class StorageThread : public Storage {
 public:
  explicit StorageThread(std::function<void(std::function<void()>)> post_to_loop,
                         std::unique_ptr<GroupCommit> group = nullptr, unsigned compute_threads = 0);
  ~StorageThread() override;
  StorageThread(const StorageThread&) = delete;
  StorageThread& operator=(const StorageThread&) = delete;
  void submit(std::function<void()> job, std::function<void()> done) override;
  void submit_grouped(std::function<bool()> job, std::function<void(const CommitOutcome&)> done) override;
  bool has_compute_pool() const override { return compute_ != nullptr; }
  void compute(std::function<void()> job, std::function<void()> done) override;
  // Waits until every submitted job has run (their completions may still be on their way).
  void drain();

 private:
  struct Entry {
    std::function<bool()> job;
    std::function<void(const CommitOutcome&)> done;
    bool grouped = false;
  };
  void run();
  // Runs a batch of grouped jobs in one transaction and posts their completions after it.
  void run_group(std::vector<Entry>& batch);
  static bool run_job(Entry& e);
  std::function<void(std::function<void()>)> post_to_loop_;
  std::unique_ptr<GroupCommit> group_;  // storage thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Entry> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::unique_ptr<ComputePool> compute_;
  std::thread worker_;  // last: it starts once everything above is ready
};

// Runs each job at once on the caller's thread and hands its completion to `post_to_loop`
// (tests, tools and the fuzzer: no thread, same order).
class InlineStorage : public Storage {
 public:
  explicit InlineStorage(std::function<void(std::function<void()>)> post_to_loop)
      : post_to_loop_(std::move(post_to_loop)) {}
  void submit(std::function<void()> job, std::function<void()> done) override {
    job();
    post_to_loop_(std::move(done));
  }

 private:
  std::function<void(std::function<void()>)> post_to_loop_;
};

}  // namespace vq
