#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace z5::dataservice {

// The HTTP server's workers: a pool that starts a thread only when a job finds none idle, and never
// more than `maxThreads`; further jobs wait in order for a thread to come free. The server hands it
// one job per connection, which holds its thread while the connection stays open, so the bound is
// also how many clients are served at once. Threads live until Shutdown, which lets queued jobs
// finish and joins them all.
//
//   server.new_task_queue = [] { return new TWorkerPool(256); };
//
// Thread-safe; the server owns the pool and calls Shutdown before deleting it.
class TWorkerPool : public httplib::TaskQueue {
 public:
  explicit TWorkerPool(std::size_t maxThreads);
  ~TWorkerPool() override;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

  std::size_t ThreadCount();

 private:
  void Work();

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace z5::dataservice
