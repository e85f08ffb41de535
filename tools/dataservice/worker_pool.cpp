#include "tools/dataservice/worker_pool.h"

#include <system_error>

namespace z5::dataservice {

TWorkerPool::TWorkerPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

TWorkerPool::~TWorkerPool() { shutdown(); }

void TWorkerPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;  // the server stops accepting before it shuts its pool down
  jobs_.push_back(std::move(job));
  // A job queued while a thread is idle is that thread's; otherwise a new one starts if allowed.
  if (idle_ >= jobs_.size() || threads_.size() >= maxThreads_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No new thread to be had: the job waits for a running one, or runs here when there is none.
    if (!threads_.empty()) return;
    std::function<void()> mine = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    mine();
  }
}

void TWorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
}

std::size_t TWorkerPool::ThreadCount() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TWorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace z5::dataservice
