#include "platform/main_thread_queue.h"

#include <utility>

namespace z5::platform {

MainThreadQueue::MainThreadQueue(std::function<void()> wake)
    : mainThread_(std::this_thread::get_id()), wake_(std::move(wake)) {}

MainThreadQueue::~MainThreadQueue() { Shutdown(); }

bool MainThreadQueue::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return false;  // `task` is destroyed on return, releasing whoever waits on it
    tasks_.push_back(std::move(task));
  }
  queued_.notify_all();
  if (wake_) wake_();
  return true;
}

bool MainThreadQueue::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

void MainThreadQueue::Shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    dropped.swap(tasks_);
  }
  queued_.notify_all();
  // `dropped` is destroyed here, outside the lock: waiting Synchronize calls return false.
}

bool MainThreadQueue::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

bool MainThreadQueue::RunOne() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

std::size_t MainThreadQueue::RunPending() {
  std::size_t count = Pending();
  std::size_t ran = 0;
  while (ran < count && RunOne()) ++ran;
  return ran;
}

bool MainThreadQueue::WaitForTask(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
}

std::size_t MainThreadQueue::Pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace z5::platform
