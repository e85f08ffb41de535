#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread_dispatcher.h"

namespace z5::platform {

// A dispatcher whose main thread is the thread that constructs it and which runs queued tasks when
// that thread pumps it. An event loop pumps it from its wake-up call (the Qt programs); tests pump
// it by hand (ManualDispatcher).
class MainThreadQueue : public IMainThreadDispatcher {
 public:
  // `wake` is called, on the posting thread and without any lock held, after each task was queued.
  explicit MainThreadQueue(std::function<void()> wake = {});
  ~MainThreadQueue() override;

  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  bool Post(Task task) override;
  bool IsMainThread() const override;
  void Shutdown() override;
  bool IsShutDown() const override;

  // Main thread: runs the oldest queued task and answers whether there was one. An exception thrown
  // by the task leaves through here, after the task was removed from the queue.
  bool RunOne();
  // Main thread: runs the tasks queued before the call (not those they queue) and answers how many.
  std::size_t RunPending();
  // Waits until a task is queued or the timeout passes; answers whether a task is waiting.
  bool WaitForTask(std::chrono::milliseconds timeout);

  std::size_t Pending() const;

 private:
  const std::thread::id mainThread_;
  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task> tasks_;
  bool shutDown_ = false;
};

}  // namespace z5::platform
