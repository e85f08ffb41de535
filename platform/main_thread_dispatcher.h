#pragma once

#include <functional>

namespace z5::platform {

// Runs work on the program's main thread, where everything but the workers lives.
//
// Shutdown rule: before the program waits for a worker to end, the main thread calls Shutdown().
// From then on nothing runs on the main thread any more: tasks already queued are dropped without
// running, later posts are refused, and every Synchronize, pending or new, returns false at once. A
// worker blocked in Synchronize is therefore released and can run to its end, so a main thread that
// waits for it never deadlocks.
class IMainThreadDispatcher {
 public:
  using Task = std::function<void()>;

  virtual ~IMainThreadDispatcher() = default;

  // Queues `task` to run later on the main thread, in posting order. Any thread. Answers false when
  // the dispatcher is shut down; the task is then destroyed without running.
  virtual bool Post(Task task) = 0;

  virtual bool IsMainThread() const = 0;

  // Main thread. Idempotent.
  virtual void Shutdown() = 0;
  virtual bool IsShutDown() const = 0;

  // Runs `task` on the main thread and waits until it has run: at once when called there, otherwise
  // through Post. Answers true when the task ran and false when it was dropped by Shutdown. An
  // exception thrown by the task is rethrown here, in the waiting thread.
  bool Synchronize(Task task);
};

}  // namespace z5::platform
