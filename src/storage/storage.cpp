#include "storage/storage.h"

#include <exception>

#include "base/log.h"

namespace vq {

StorageThread::StorageThread(std::function<void(std::function<void()>)> post_to_loop)
    : post_to_loop_(std::move(post_to_loop)), worker_([this] { run(); }) {}

StorageThread::~StorageThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void StorageThread::submit(std::function<void()> job, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.emplace_back(std::move(job), std::move(done));
  }
  wake_.notify_one();
}

void StorageThread::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void StorageThread::run() {
  for (;;) {
    std::pair<std::function<void()>, std::function<void()>> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and everything submitted has run
      next = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    try {
      next.first();
    } catch (const std::exception& e) {
      log::error("Storage job failed: {}", e.what());
    }
    post_to_loop_(std::move(next.second));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

}  // namespace vq
