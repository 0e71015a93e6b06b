/*
 * Runs the compute pool and the storage thread declared in storage.h. Each worker waits on a
 * condition variable until its deque has work or it is told to stop, takes work under the mutex,
 * runs it outside the lock and hands the completion to post_to_loop. The storage thread takes
 * either one plain job or a run of consecutive grouped jobs; for a run it drives GroupCommit
 * through begin, a savepoint per job and one commit, and records in each job's CommitOutcome
 * whether its changes survived. drain waits on a second condition variable until the queue is
 * empty and no batch is in progress.
 */
#include "storage/storage.h"

#include <exception>

#include "base/log.h"

namespace vq {

// ---- compute pool -------------------------------------------------------------------------------

ComputePool::ComputePool(std::function<void(std::function<void()>)> post_to_loop, unsigned threads)
    : post_to_loop_(std::move(post_to_loop)) {
  // Zero threads is raised to one so submitted jobs always have a worker to run them.
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

ComputePool::~ComputePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the lock so a worker between checking its predicate and waiting
    // cannot miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void ComputePool::submit(std::function<void()> job, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.emplace_back(std::move(job), std::move(done));
  }
  wake_.notify_one();
}

void ComputePool::run() {
  for (;;) {
    std::pair<std::function<void()>, std::function<void()>> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A worker returns only when the queue is empty, so jobs queued before destruction still run
      // and their completions are posted.
      if (jobs_.empty()) return;
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      next.first();
    } catch (const std::exception& e) {
      log::error("Compute job failed: {}", e.what());
    }
    // The completion is posted even when the job threw a std::exception.
    post_to_loop_(std::move(next.second));
  }
}

// ---- storage thread -----------------------------------------------------------------------------

StorageThread::StorageThread(std::function<void(std::function<void()>)> post_to_loop,
                             std::unique_ptr<GroupCommit> group, unsigned compute_threads)
    : post_to_loop_(std::move(post_to_loop)),
      group_(std::move(group)),
      compute_(compute_threads > 0 ? std::make_unique<ComputePool>(post_to_loop_, compute_threads) : nullptr),
      worker_([this] { run(); }) {}

StorageThread::~StorageThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Compute jobs finish after the storage thread; their completions only go to the loop.
  compute_.reset();
}

void StorageThread::submit(std::function<void()> job, std::function<void()> done) {
  Entry e;
  // A plain job is wrapped to report success and entered ungrouped, so it always runs alone in
  // run.
  e.job = [job = std::move(job)] {
    job();
    return true;
  };
  e.done = [done = std::move(done)](const CommitOutcome&) { done(); };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(e));
  }
  wake_.notify_one();
}

void StorageThread::submit_grouped(std::function<bool()> job, std::function<void(const CommitOutcome&)> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Entry{std::move(job), std::move(done), group_ != nullptr});
  }
  wake_.notify_one();
}

void StorageThread::compute(std::function<void()> job, std::function<void()> done) {
  // Without a pool the base class runs the job and its completion at once on the caller's thread.
  if (!compute_) return Storage::compute(std::move(job), std::move(done));
  compute_->submit(std::move(job), std::move(done));
}

void StorageThread::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool StorageThread::run_job(Entry& e) {
  try {
    return e.job();
  } catch (const std::exception& ex) {
    log::error("Storage job failed: {}", ex.what());
    return false;
  }
}

void StorageThread::run() {
  for (;;) {
    std::vector<Entry> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and everything submitted has run
      // A single job, or the grouped jobs waiting at the front, up to the bound.
      do {
        // For a queue of grouped, grouped, plain, grouped, this takes the first two; the plain job
        // and the last grouped job wait for later turns. A plain job at the front always forms a
        // batch of one.
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      } while (batch.front().grouped && batch.size() < GROUP_COMMIT_MAX_JOBS && !jobs_.empty() &&
               jobs_.front().grouped);
      // busy_ is set under the same lock that removed the jobs, so drain never sees an empty queue
      // while a batch is still running.
      busy_ = true;
    }
    if (batch.front().grouped) {
      run_group(batch);
    } else {
      run_job(batch.front());
      // A plain job's completion always reports durable with one job; the result of run_job is not
      // passed on.
      post_to_loop_([done = std::move(batch.front().done)] { done(CommitOutcome{true, 1}); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

void StorageThread::run_group(std::vector<Entry>& batch) {
  std::vector<CommitOutcome> outcomes(batch.size());
  std::size_t from = 0;  // the first job of the open transaction
  bool open = group_->begin();
  // Closes the transaction that holds jobs [from, end): committed or lost.
  auto settle = [&](std::size_t end, bool durable) {
    // For from = 2 and end = 5, outcomes[2].jobs becomes 3, outcomes 2 to 4 get the durable flag
    // and from moves to 5.
    if (end > from) outcomes[from].jobs = end - from;
    for (std::size_t j = from; j < end; ++j) outcomes[j].durable = durable;
    from = end;
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!open) {
      // No transaction: the job commits on its own, as it would without grouping.
      run_job(batch[i]);
      outcomes[i] = CommitOutcome{true, 1};
      from = i + 1;
      // After a job ran on its own, a new transaction is tried only if jobs remain.
      open = i + 1 < batch.size() && group_->begin();
      continue;
    }
    group_->begin_job();
    const bool ok = run_job(batch[i]);
    // end_job runs only while the transaction still exists; a failure that ended it leaves no
    // savepoint to release.
    if (group_->in_transaction()) group_->end_job(ok);
    if (!group_->in_transaction()) {
      // The database rolled the whole transaction back: every job in it lost its changes.
      log::error("Storage transaction rolled back; {} jobs lost their changes", i + 1 - from);
      settle(i + 1, false);
      open = i + 1 < batch.size() && group_->begin();
    }
  }
  if (open && from < batch.size()) {
    // Commits the jobs since the start or since the last rollback; a failed commit marks all of
    // them as not durable.
    const bool committed = group_->commit();
    if (!committed) log::error("Storage commit failed; {} jobs lost their changes", batch.size() - from);
    settle(batch.size(), committed);
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Completions are posted only after the batch settled, in batch order, each with its own copy
    // of the outcome.
    post_to_loop_([done = std::move(batch[i].done), outcome = outcomes[i]] { done(outcome); });
  }
}

}  // namespace vq
