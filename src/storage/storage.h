#pragma once
// Slow work off the event loop: database operations and synced file writes run one at a time,
// in the order they were submitted, and each job's completion runs back on the loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vq {

class Storage {
 public:
  virtual ~Storage() = default;
  // Runs `job` away from the loop after every job submitted before it; then `done` runs on
  // the loop. A job must not touch the loop's state: it works on what it captured.
  virtual void submit(std::function<void()> job, std::function<void()> done) = 0;
};

// The real storage: one worker thread. Completions are handed to `post_to_loop`, which must be
// safe to call from the worker thread. Destroying it finishes the jobs already submitted (their
// completions are still posted) and joins the thread.
class StorageThread : public Storage {
 public:
  explicit StorageThread(std::function<void(std::function<void()>)> post_to_loop);
  ~StorageThread() override;
  StorageThread(const StorageThread&) = delete;
  StorageThread& operator=(const StorageThread&) = delete;
  void submit(std::function<void()> job, std::function<void()> done) override;
  // Waits until every submitted job has run (their completions may still be on their way).
  void drain();

 private:
  void run();
  std::function<void(std::function<void()>)> post_to_loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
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
